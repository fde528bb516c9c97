#pragma once
// The connect command: the server's databases, listed on the connection that
// the run keeps.

#include "dataaccess/query.h"
#include "dataaccess/text_list.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel {

inline constexpr const char* kCatalogueQuery = "select name from master..sysdatabases order by name";

struct DatabaseListing {
    TextList names; // in the server's order
    // Indexes into names of those the client library could not convert whole:
    // shown as it gave them, never sent, since they may name another database.
    std::vector<qsizetype> unconvertible;
};

// Clears the statement, sets the connection string, opens the catalogue query
// once and returns every name in the server's order. Runs on the thread that
// owns the query. Throws CommandFailure in the user's words.
DatabaseListing ListDatabases(AdoQuery& query, const QString& connectionString);

// The same listing, its failure left as the data layer reported it, for a
// front end that tells a refused login from a failed query by kind().
DatabaseListing ReadDatabaseList(AdoQuery& query, const QString& connectionString);

} // namespace orvandel
