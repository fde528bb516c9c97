#pragma once
// The one way a maintenance batch is run.

#include "dataaccess/query.h"

#include <QString>

namespace orvandel {

// Replaces the query's text by the batch and runs it once as a command that
// returns no rows, to the end of the batch, on the query's connection.
// Maintenance batches run without a command time-out: a real backup takes far
// longer than the listing's 30 seconds. Failures pass out unchanged.
// onMessage receives the server's informational messages as they arrive, on
// the thread that runs the batch.
void ExecuteBatch(AdoQuery& query, const QString& batch, MessageHandler onMessage = {});

} // namespace orvandel
