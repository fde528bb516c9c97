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

class MessageHandlerScope {
public:
    MessageHandlerScope(AdoQuery& query, MessageHandler handler) : query_(query)
    {
        query_.SetMessageHandler(std::move(handler));
    }
    ~MessageHandlerScope() { query_.SetMessageHandler({}); }
    MessageHandlerScope(const MessageHandlerScope&) = delete;
    MessageHandlerScope& operator=(const MessageHandlerScope&) = delete;

private:
    AdoQuery& query_;
};

} // namespace

void ExecuteBatch(AdoQuery& query, const QString& batch, MessageHandler onMessage)
{
    query.SqlClear();
    query.SqlAdd(batch);
    const CommandTimeoutScope noLimit(query, 0);
    const MessageHandlerScope messages(query, std::move(onMessage));
    query.ExecSQL();
}

} // namespace orvandel
