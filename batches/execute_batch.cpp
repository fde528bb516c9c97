#include "batches/execute_batch.h"

namespace orvandel {

void ExecuteBatch(AdoQuery& query, const QString& batch, const MessageHandler& onMessage)
{
    query.SqlClear();
    query.SqlAdd(batch);
    query.ExecuteSql(0, onMessage);
}

} // namespace orvandel
