#pragma once
// Which of a server's listed databases a command takes, as the check list
// the window would have: the listing's names in its order, the chosen ones
// checked. Names the listing does not hold are never sent.

#include "batches/name_list.h"
#include "cli/options.h"
#include "commands/listing.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel::cli {

// master, model, msdb, tempdb, by the server's case-insensitive names.
bool IsSystemDatabase(const QString& name);

// A shell glob: '*' any run of characters, '?' one, "[...]" one of a set
// ("[!...]" none of it), '\' takes the next character as it is. Database
// names are not paths: '*' matches '/' too.
bool GlobMatches(const QString& pattern, const QString& name);

struct ChosenDatabases {
    std::vector<CheckListItem> items; // the listing, chosen names checked
    QStringList notFound;             // --database names the listing does not hold
    QStringList unreadable;           // chosen names the client library could not read whole
};

ChosenDatabases ChooseDatabases(const DatabaseListing& listing, const Choice& choice);

// --print-batch has no listing: the named databases, all checked.
std::vector<CheckListItem> NamedItems(const Choice& choice);

} // namespace orvandel::cli
