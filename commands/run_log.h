#pragma once
// The whole log of one run of a command, written as it arrives to a file of
// its own: $XDG_STATE_HOME/orvandel/log (else ~/.local/state/orvandel/log),
// readable by its owner only, the last 20 runs kept. The progress dialog
// shows only the newest lines; this keeps every one of them.

#include "commands/progress.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvandel {

class RunLog {
public:
    static constexpr int kKept = 20;

    // Opens a new file for the command ("backup", "shrink-log"), and drops the
    // oldest beyond kept (a run of many servers keeps each of its own). A log
    // that cannot be written fails no command: File() is then empty.
    explicit RunLog(const QString& command, const QString& folder = DefaultFolder(), int kept = kKept);
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    ~RunLog();

    // A storm of lines is written in blocks; what Flush has not written yet
    // is written when the log goes.
    void Line(const QString& text);
    void Flush();
    // The file's path; empty when there is none.
    QString File() const;

    static QString DefaultFolder();

private:
    QFile file_;
    QByteArray pending_; // lines not yet written, as UTF-8
};

// Hears a command for another listener and writes every line to the log too.
class LoggingListener final : public CommandListener {
public:
    LoggingListener(CommandListener& shown, RunLog& log) : shown_(shown), log_(log) {}
    // The command has ended: the log is whole on disk before its box shows.
    ~LoggingListener() override { log_.Flush(); }
    LoggingListener(const LoggingListener&) = delete;
    LoggingListener& operator=(const LoggingListener&) = delete;
    void Line(const DiagRecord& record) override
    {
        log_.Line(MessageLine(record));
        shown_.Line(record);
    }
    void Status(const ProgressStatus& status) override { shown_.Status(status); }
    QString LogFile() const override { return log_.File(); }

private:
    CommandListener& shown_;
    RunLog& log_;
};

} // namespace orvandel
