#include "commands/listing.h"

#include "commands/outcome.h"

namespace orvandel {

DatabaseListing ListDatabases(AdoQuery& query, const QString& connectionString)
{
    return Worded([&] { return ReadDatabaseList(query, connectionString); });
}

DatabaseListing ReadDatabaseList(AdoQuery& query, const QString& connectionString)
{
    // The connection string may only change while the query is closed, and
    // clearing the statement is what closes it.
    query.SqlClear();
    query.SetConnectionString(connectionString);
    query.SqlAdd(QString::fromLatin1(kCatalogueQuery));
    query.Open();
    DatabaseListing listing;
    // The names column at once: a one-column listing's names are the row
    // set's own strings, with no second list of 32,767 made of them. An empty
    // row set's columns are not looked at, as reading it row by row would not.
    if (query.RecordCount() == 0)
        return listing;
    AdoQuery::ColumnValues names = query.ValuesByName(QStringLiteral("name"));
    listing.names = std::move(names.values);
    listing.unconvertible = std::move(names.unconvertible);
    return listing;
}

} // namespace orvandel
