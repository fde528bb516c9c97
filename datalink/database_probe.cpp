#include "datalink/database_probe.h"

#include "commands/listing.h"
#include "dataaccess/query.h"

namespace orvandel::datalink {

namespace {

class QueryProbe final : public DatabaseProbe {
public:
    QStringList ListDatabases(const QString& initString, ProbeStop& stop) override
    {
        // A component per call, made on the calling thread that it then
        // belongs to: a test must not reuse the connection of settings tested before.
        orvandel::AdoQuery query;
        // Abandon reaches db-lib's login watch, which ends the login at once.
        stop.SetStopper([&query] { query.Abandon(); });
        struct Uninstall {
            ProbeStop& stop;
            ~Uninstall() { stop.SetStopper({}); }
        } uninstall{stop};
        return orvandel::ListDatabases(query, initString).Names().ToStringList();
    }
};

} // namespace

void ProbeStop::Stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (stopper_)
        stopper_();
}

bool ProbeStop::Stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

void ProbeStop::SetStopper(std::function<void()> stopper)
{
    // Under the lock, so that a stopper being replaced is never running.
    std::lock_guard lock(mutex_);
    stopper_ = std::move(stopper);
    if (stopped_ && stopper_)
        stopper_();
}

std::unique_ptr<DatabaseProbe> MakeQueryProbe()
{
    return std::make_unique<QueryProbe>();
}

} // namespace orvandel::datalink
