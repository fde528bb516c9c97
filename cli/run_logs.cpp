#include "cli/run_logs.h"

#include <QCoreApplication>
#include <algorithm>

namespace orvandel::cli {

namespace {

struct Logs {
    Q_DECLARE_TR_FUNCTIONS(Logs)
};

// Owns what it shows through, so that the worker holds one listener.
class LoggedListener final : public CommandListener {
public:
    LoggedListener(std::unique_ptr<CommandListener> shown, std::shared_ptr<RunLog> log)
        : shown_(shown ? std::move(shown) : std::make_unique<SilentListener>()), log_(std::move(log)),
          logging_(*shown_, *log_) {}
    void Line(const DiagRecord& record) override { logging_.Line(record); }
    void Status(const ProgressStatus& status) override { logging_.Status(status); }
    QString LogFile() const override { return logging_.LogFile(); }

private:
    std::unique_ptr<CommandListener> shown_;
    std::shared_ptr<RunLog> log_; // outlives logging_, which flushes into it at its end
    LoggingListener logging_;
};

class ShownOnly final : public CommandListener {
public:
    explicit ShownOnly(std::unique_ptr<CommandListener> shown) : shown_(std::move(shown)) {}
    void Line(const DiagRecord& record) override
    {
        if (shown_)
            shown_->Line(record);
    }
    void Status(const ProgressStatus& status) override
    {
        if (shown_)
            shown_->Status(status);
    }

private:
    std::unique_ptr<CommandListener> shown_;
};

} // namespace

RunLogs::RunLogs(Command command, qsizetype servers, QString folder)
    : command_(command), folder_(std::move(folder)), logs_(command == Command::List ? 0 : std::size_t(servers))
{
}

std::unique_ptr<CommandListener> RunLogs::For(qsizetype server, std::unique_ptr<CommandListener> shown)
{
    if (command_ == Command::List || server < 0 || std::size_t(server) >= logs_.size())
        return std::make_unique<ShownOnly>(std::move(shown));
    // Every server's log of this run stays, however many servers there are.
    auto log = std::make_shared<RunLog>(CommandName(command_), folder_,
                                        std::max(RunLog::kKept, int(std::min<std::size_t>(logs_.size(), 1 << 20))));
    {
        const std::lock_guard lock(mutex_);
        logs_[std::size_t(server)] = log;
    }
    return std::make_unique<LoggedListener>(std::move(shown), std::move(log));
}

void RunLogs::Ended(qsizetype server, ServerOutcome& outcome)
{
    const std::lock_guard lock(mutex_);
    if (server < 0 || std::size_t(server) >= logs_.size() || !logs_[std::size_t(server)])
        return;
    RunLog& log = *logs_[std::size_t(server)];
    if (outcome.logFile.isEmpty())
        outcome.logFile = log.File();
    int failed = 0, unknown = 0, cancelled = 0, done = 0;
    for (const DatabaseOutcome& d : outcome.databases) {
        done += d.outcome == Outcome::Done;
        unknown += d.outcome == Outcome::Unknown;
        cancelled += d.outcome == Outcome::Cancelled;
        failed += d.outcome == Outcome::Failed || d.outcome == Outcome::NotFound || d.outcome == Outcome::Unreadable;
    }
    log.Line(Logs::tr("%1: %2 done, %3 failed, %4 unknown, %5 cancelled; exit status %6.")
                 .arg(outcome.server)
                 .arg(done)
                 .arg(failed)
                 .arg(unknown)
                 .arg(cancelled)
                 .arg(outcome.status));
    for (const DatabaseOutcome& d : outcome.databases)
        if (d.outcome != Outcome::Done)
            for (const DiagRecord& e : d.serverErrors)
                log.Line(Logs::tr("%1: server: %2").arg(d.name, e.message));
    if (!outcome.failure.isEmpty())
        log.Line(Logs::tr("Failed: %1").arg(outcome.failure));
    if (!outcome.recordsUnreadable.isEmpty())
        log.Line(Logs::tr("The server's records could not be read: %1").arg(outcome.recordsUnreadable));
}

void RunLogs::ToEvery(const QString& line)
{
    const std::lock_guard lock(mutex_);
    for (const std::shared_ptr<RunLog>& log : logs_)
        if (log)
            log->Line(line);
}

void RunLogs::Close()
{
    const std::lock_guard lock(mutex_);
    // Every word written now; a listener still held lets its log go last.
    for (const std::shared_ptr<RunLog>& log : logs_)
        if (log)
            log->Flush();
    logs_.clear();
}

} // namespace orvandel::cli
