#pragma once
// Which of a server's listed databases a command takes, as the check list
// the window would have: the listing's names in its order, the chosen ones
// checked. Names the listing does not hold are never sent.

#include "cli/options.h"
#include "connection/database_list.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace orvandel::cli {

// How the server tells two names apart. Under its default collations
// (…_CI_AS) "Sales" and "sales" are one database; a _CS_ or binary
// collation keeps them apart.
enum class NameComparison { CaseInsensitive, CaseSensitive };

// The comparison of a collation's name as SERVERPROPERTY('Collation') gives
// it. An empty or unknown name is taken as case-insensitive, as the server's
// defaults are.
NameComparison ComparisonOfCollation(const QString& collation);

// master, model, msdb, tempdb, by the server's case-insensitive names.
bool IsSystemDatabase(const QString& name);

// A shell glob, compiled once for many names, over code points (a character
// outside the BMP is one character): '*' any run of characters, '?' one,
// "[...]" one of a set with ranges "a-z" and the classes "[:alpha:]",
// "[:digit:]", "[:alnum:]", "[:upper:]", "[:lower:]", "[:space:]", "[:blank:]",
// "[:punct:]", "[:xdigit:]", "[:cntrl:]", "[:print:]", "[:graph:]"; "[!...]"
// or "[^...]" none of it; '\' takes the next character as it is. A '[' without
// its ']' is itself; a class of another name matches nothing. Database names
// are not paths: '*' matches '/' too.
class GlobPattern {
public:
    explicit GlobPattern(const QString& pattern, NameComparison comparison = NameComparison::CaseSensitive);
    ~GlobPattern();
    GlobPattern(GlobPattern&&) noexcept;
    GlobPattern& operator=(GlobPattern&&) noexcept;
    bool Matches(const QString& name) const;

    struct Token;

private:
    std::vector<Token> tokens_;
    NameComparison comparison_;
};

bool GlobMatches(const QString& pattern, const QString& name,
                 NameComparison comparison = NameComparison::CaseSensitive);

struct ChosenDatabases {
    DatabaseList databases;           // the listing, chosen names checked
    QStringList notFound;             // --database names the listing does not hold
    QStringList unreadable;           // chosen names the client library could not read whole
};

// --database and --exclude compare as the server does.
ChosenDatabases ChooseDatabases(DatabaseList listing, const Choice& choice,
                                NameComparison comparison = NameComparison::CaseInsensitive);

// --print-batch without a listing: the named databases, all checked.
DatabaseList NamedDatabases(const Choice& choice);

} // namespace orvandel::cli
