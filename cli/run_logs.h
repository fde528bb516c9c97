#pragma once
// The run logs of one orvandel-cli run: one per server's backup or log
// shrink, the window's RunLog in the window's folder, each holding every
// message and error of its server as it came, then the server's outcome,
// then anything that went wrong with the run's own output afterwards.

#include "cli/options.h"
#include "cli/server_run.h"
#include "commands/progress.h"
#include "commands/run_log.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace orvandel::cli {

class RunLogs {
public:
    // servers: how many data link files the run names. A listing writes none.
    RunLogs(Command command, qsizetype servers, QString folder = RunLog::DefaultFolder());
    RunLogs(const RunLogs&) = delete;
    RunLogs& operator=(const RunLogs&) = delete;

    // The listener for the server at this index: opens its log, writes
    // every line into it, and hands everything on to shown (none: nothing
    // is shown). Its LogFile() is the log's path. On the server's thread.
    std::unique_ptr<CommandListener> For(qsizetype server, std::unique_ptr<CommandListener> shown);
    // The server's outcome, at the end of its log; the outcome names the
    // log even where the command never started (a failed listing).
    void Ended(qsizetype server, ServerOutcome& outcome);
    // A line at the end of every log written so far (a failed write of the output).
    void ToEvery(const QString& line);
    // Writes out and closes every log; a line after it goes nowhere.
    void Close();

private:
    Command command_;
    QString folder_;
    std::mutex mutex_;
    // Shared with each server's listener, which a server given up at its
    // time limit may hold past Close().
    std::vector<std::shared_ptr<RunLog>> logs_;
};

} // namespace orvandel::cli
