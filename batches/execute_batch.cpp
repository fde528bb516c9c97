#include "batches/execute_batch.h"

namespace orvandel {

namespace {

class CommandTimeoutScope {
public:
    CommandTimeoutScope(AdoQuery& query, int seconds) : query_(query), previous_(query.CommandTimeout())
    {
        query_.SetCommandTimeout(seconds);
    }
    ~CommandTimeoutScope() { query_.SetCommandTimeout(previous_); }
    CommandTimeoutScope(const CommandTimeoutScope&) = delete;
    CommandTimeoutScope& operator=(const CommandTimeoutScope&) = delete;

private:
    AdoQuery& query_;
    int previous_;
};

} // namespace

void ExecuteBatch(AdoQuery& query, const QString& batch)
{
    query.SqlClear();
    query.SqlAdd(batch);
    const CommandTimeoutScope noLimit(query, 0);
    query.ExecSQL();
}

} // namespace orvandel
