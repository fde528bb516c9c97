#include "connection/database_list.h"

namespace orvandel {

void ListDatabases(AdoQuery& query, const QString& connectionString, DatabaseListSink& list)
{
    // The connection string may only change while the query is closed, and
    // clearing the statement is what closes it.
    query.SqlClear();
    list.Clear();
    query.SetConnectionString(connectionString);
    query.SqlAdd(QString::fromLatin1(kCatalogueQuery));
    query.Open();
    query.First();
    while (!query.Eof()) {
        list.Add(query.FieldByName(QStringLiteral("name")).AsString());
        query.Next();
    }
}

} // namespace orvandel
