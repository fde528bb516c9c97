#pragma once
// The log shrink batch: for each checked database, in name order on the
// server, switch to SIMPLE, shrink the log file (file_id 2) with TRUNCATEONLY,
// and switch to FULL.

#include <QString>

namespace orvandel {

// A list passed as a temporary becomes the batch in its own storage.
QString BuildLogShrinkBatch(QString quotedNameList);

} // namespace orvandel
