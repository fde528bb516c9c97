#include "datalink/database_probe.h"

#include "dataaccess/query.h"

namespace orvandel::datalink {

namespace {

class QueryProbe final : public DatabaseProbe {
public:
    QStringList ListDatabases(const QString& initString) override
    {
        // A component per call: a test must not reuse the connection of the settings it tested before.
        orvandel::AdoQuery query;
        query.SetConnectionString(initString);
        query.SqlAdd(QStringLiteral("select name from master..sysdatabases order by name"));
        query.Open();
        QStringList names;
        for (query.First(); !query.Eof(); query.Next())
            names << query.FieldByName(QStringLiteral("name")).AsString();
        return names;
    }
};

} // namespace

std::unique_ptr<DatabaseProbe> MakeQueryProbe()
{
    return std::make_unique<QueryProbe>();
}

} // namespace orvandel::datalink
