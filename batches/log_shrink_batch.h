#pragma once
// The log shrink batch: for each checked database, in name order on the
// server, switch to SIMPLE, shrink the log file (file_id 2) with TRUNCATEONLY,
// and switch to FULL. A database whose log file's name cannot be read is left
// as it is, with the server's error for it.

#include "batches/name_list.h"

#include <QString>

namespace orvandel {

// Names passed as a temporary become the batch in their own storage.
QString BuildLogShrinkBatch(NameFilter names);
// The same for a list of literals as BuildQuotedNameList makes it.
QString BuildLogShrinkBatch(QString quotedNameList);

} // namespace orvandel
