#pragma once
// How the editor reaches the server: one call that logs in with an init
// string and lists the databases. Tests hand the editor a fake.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace orvandel::datalink {

// A request to stop one probe: made on the window's thread, carried out on
// the probe's worker by the stopper the probe installs.
class ProbeStop {
public:
    // Any thread. Runs the stopper now, or as soon as one is installed.
    void Stop();
    bool Stopped() const;
    // The probe's way to end its work at once, or none (empty). Runs at once
    // when Stop came first. Never runs after it has been replaced.
    void SetStopper(std::function<void()> stopper);

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::function<void()> stopper_;
};

class DatabaseProbe {
public:
    virtual ~DatabaseProbe() = default;
    // Connects with the init string and returns the server's database names
    // in its order. Throws orvandel::DataAccessError with what the server or
    // the driver said, or that it was cancelled when stopped. Runs on a
    // worker thread of the editor and blocks until the login time-out at
    // most; a stop ends a login at once. It touches no widget.
    virtual QStringList ListDatabases(const QString& initString, ProbeStop& stop) = 0;
};

// The connect command's listing (commands/listing.h) on a query
// component of its own, one fresh connection per call.
std::unique_ptr<DatabaseProbe> MakeQueryProbe();

} // namespace orvandel::datalink
