#include "datalink/database_probe.h"

#include "connection/database_list.h"
#include "dataaccess/query.h"

namespace orvandel::datalink {

namespace {

class NameList final : public orvandel::DatabaseListSink {
public:
    void Clear() override { names.clear(); }
    void Add(QString name) override { names << std::move(name); }
    QStringList names;
};

class QueryProbe final : public DatabaseProbe {
public:
    QStringList ListDatabases(const QString& initString) override
    {
        // A component per call, made on the calling thread that it then
        // belongs to: a test must not reuse the connection of settings tested before.
        orvandel::AdoQuery query;
        NameList list;
        orvandel::ListDatabases(query, initString, list);
        return list.names;
    }
};

} // namespace

std::unique_ptr<DatabaseProbe> MakeQueryProbe()
{
    return std::make_unique<QueryProbe>();
}

} // namespace orvandel::datalink
