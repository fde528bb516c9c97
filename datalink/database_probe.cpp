#include "datalink/database_probe.h"

#include "commands/listing.h"
#include "dataaccess/query.h"

namespace orvandel::datalink {

namespace {

class QueryProbe final : public DatabaseProbe {
public:
    QStringList ListDatabases(const QString& initString) override
    {
        // A component per call, made on the calling thread that it then
        // belongs to: a test must not reuse the connection of settings tested before.
        orvandel::AdoQuery query;
        return orvandel::ListDatabases(query, initString).names;
    }
};

} // namespace

std::unique_ptr<DatabaseProbe> MakeQueryProbe()
{
    return std::make_unique<QueryProbe>();
}

} // namespace orvandel::datalink
