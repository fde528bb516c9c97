#pragma once
// The connect command: the server's databases, listed on the connection that
// the run keeps, and the list as the batches take it.

#include "batches/name_list.h"
#include "connection/database_list.h"
#include "dataaccess/query.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel {

// ReadDatabaseList, its failure thrown as CommandFailure in the user's words.
DatabaseList ListDatabases(AdoQuery& query, const DataLinkPath& dataLink);
DatabaseList ListDatabases(AdoQuery& query, const QString& initString);

// Every row with its mark, in the list's order. Made on the thread that sends
// them: a whole instance's 32,767 strings are not the window's to make.
std::vector<CheckListItem> CheckListItems(const DatabaseList& list);

// The checked names in the list's order, as the batches walk them.
QStringList CheckedNames(const DatabaseList& list);

} // namespace orvandel
