#pragma once
// The server's databases as one value: the names in the server's order, those
// the client library could not read whole, and which are checked. The listing
// makes it, the window's check list toggles its checks, and the commands take
// it whole, making the strings they send on their own thread.

#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "dataaccess/text_list.h"

#include <QString>
#include <vector>

namespace orvandel {

inline constexpr const char* kCatalogueQuery = "select name from master..sysdatabases order by name";

class DatabaseList {
public:
    DatabaseList() = default;
    // Every name unchecked. unconvertible: indexes into names, in any order;
    // those outside it are dropped.
    explicit DatabaseList(TextList names, std::vector<qsizetype> unconvertible = {});

    qsizetype size() const { return names_.size(); }
    bool isEmpty() const { return names_.isEmpty(); }
    const TextList& Names() const { return names_; }
    QString Name(qsizetype row) const { return names_.at(row); }

    // The client library could not convert the server's name whole: Name()
    // is what it made of it, which may be another database's name. Shown as
    // it is, never sent.
    bool Unconvertible(qsizetype row) const;
    const std::vector<qsizetype>& UnconvertibleRows() const { return unconvertible_; } // ascending

    bool Checked(qsizetype row) const { return checked_.at(std::size_t(row)); }
    void SetChecked(qsizetype row, bool checked) { checked_.at(std::size_t(row)) = checked; }
    void SetAllChecked(bool checked);
    qsizetype CheckedCount() const;

    friend bool operator==(const DatabaseList& a, const DatabaseList& b) = default;

private:
    TextList names_;
    std::vector<qsizetype> unconvertible_;
    std::vector<bool> checked_;
};

// Clears the statement, sets the connection string of the data link file,
// opens the catalogue query once and returns every name in the server's
// order, none checked. Runs on the thread that owns the query. Throws what the
// data layer throws, for a front end that tells a refused login from a failed
// query by kind().
DatabaseList ReadDatabaseList(AdoQuery& query, const DataLinkPath& dataLink);

// The same over a connection string that names no file: the data link
// editor's test of properties it has not saved.
DatabaseList ReadDatabaseList(AdoQuery& query, const QString& initString);

} // namespace orvandel
