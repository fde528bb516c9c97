#include "commands/listing.h"

#include "commands/outcome.h"

namespace orvandel {

QStringList ListDatabases(AdoQuery& query, const QString& connectionString)
{
    return Worded([&] {
        // The connection string may only change while the query is closed, and
        // clearing the statement is what closes it.
        query.SqlClear();
        query.SetConnectionString(connectionString);
        query.SqlAdd(QString::fromLatin1(kCatalogueQuery));
        query.Open();
        QStringList names;
        names.reserve(qsizetype(query.RecordCount()));
        for (query.First(); !query.Eof(); query.Next())
            names << query.FieldByName(QStringLiteral("name")).AsString();
        return names;
    });
}

} // namespace orvandel
