#pragma once
// The connect command: the server's databases, listed on the connection that
// the run keeps.

#include "dataaccess/query.h"

#include <QString>
#include <QStringList>

namespace orvandel {

inline constexpr const char* kCatalogueQuery = "select name from master..sysdatabases order by name";

// Clears the statement, sets the connection string, opens the catalogue query
// once and returns every name in the server's order. Runs on the thread that
// owns the query. Throws CommandFailure in the user's words.
QStringList ListDatabases(AdoQuery& query, const QString& connectionString);

} // namespace orvandel
