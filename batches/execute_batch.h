#pragma once
// The one way a maintenance batch is run.

#include "dataaccess/query.h"

#include <QString>

namespace orvandel {

// Replaces the query's text by the batch and runs it once as a command that
// returns no rows, to the end of the batch, on the query's connection.
// Maintenance batches run without a time-out: a real backup takes far longer
// than the listing's 30 seconds, which stays the query's own. onMessage hears
// every message and error of the server as it arrives, in its order, on the
// thread that runs the batch. Failures pass out unchanged.
// The query's text is let go once sent (AdoQuery::ExecuteSql); a batch
// handed over as a temporary is then held nowhere.
void ExecuteBatch(AdoQuery& query, QString batch, const MessageHandler& onMessage = {});

} // namespace orvandel
