#pragma once
// The connect command's listing of the server's databases.

#include "dataaccess/query.h"

#include <QString>

namespace orvandel {

inline constexpr const char* kCatalogueQuery = "select name from master..sysdatabases order by name";

// Where the names go: the window's check list, or a test's recorder.
class DatabaseListSink {
public:
    virtual ~DatabaseListSink() = default;
    virtual void Clear() = 0;
    // One unchecked item. By value: the name the listing read is handed over,
    // not shared once more.
    virtual void Add(QString name) = 0;
};

// Clears the statement, clears the list, sets the connection string, adds the
// catalogue query, opens once and appends every name. Catches nothing: a
// failure leaves the list empty, or with the names read so far.
void ListDatabases(AdoQuery& query, const QString& connectionString, DatabaseListSink& list);

} // namespace orvandel
