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
    listing.names.reserve(qsizetype(query.RecordCount()));
    for (query.First(); !query.Eof(); query.Next()) {
        const Field name = query.FieldByName(QStringLiteral("name"));
        if (name.Unconvertible())
            listing.unconvertible.push_back(listing.names.size());
        listing.names << name.AsString();
    }
    return listing;
}

} // namespace orvandel
