#include "batches/execute_batch.h"

namespace orvandel {

void ExecuteBatch(AdoQuery& query, QString batch, const MessageHandler& onMessage)
{
    query.SqlClear();
    query.SqlAdd(batch);
    batch = QString();
    query.ExecuteSql(0, onMessage);
}

} // namespace orvandel
