#pragma once
// Progress on standard error while servers work. On a terminal: one live
// line that is rewritten in place, with the server's errors written above it
// as they come. Otherwise (a log, cron's mail, the journal): plain lines, few
// enough for journald's rate limit to keep the outcome, namely a line when a
// database's turn begins, at most one a second per server, one every 10 s
// while a turn lasts, and every error of the server in its place. The
// server's other messages are the run log's. Every server's listener writes
// through one output, which serialises them.

#include "cli/journal_stream.h"
#include "commands/progress.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace orvandel::cli {

class ProgressOutput {
public:
    using Write = std::function<void(const QByteArray&)>;
    using Clock = std::function<qint64()>; // milliseconds since any fixed moment
    // journal: each line begins with its priority ("<6>").
    ProgressOutput(Write write, bool terminal, Clock clock, bool journal = false);
    // Clears the live line, so that what follows starts on a clean line.
    ~ProgressOutput();

    static constexpr qint64 kTurnGapMs = 1000;   // between two turns' lines of one server
    static constexpr qint64 kStillWorkingMs = 10'000;

    // A listener for one server's command; elapsed time counts from here.
    // Called on any thread; the listener is used on the thread that runs the command.
    std::unique_ptr<CommandListener> ForServer(const QString& server);
    // A line of its own, outside any command ("connecting", "done").
    void Note(const QString& server, const QString& text, Priority priority = Priority::Info);

private:
    friend class ServerProgress;
    struct Shown; // what a server's lines have said so far
    void Status(const QString& server, qint64 startedMs, Shown& shown, const ProgressStatus& status);
    void Message(const QString& server, qint64 startedMs, const DiagRecord& record);
    QString Elapsed(qint64 startedMs, qint64 now) const;
    void EmitLine(const QString& text, Priority priority);

    Write write_;
    bool terminal_;
    bool journal_;
    Clock clock_;
    std::mutex mutex_;
    bool liveShown_ = false;
};

// Milliseconds of a steady clock.
qint64 SteadyMilliseconds();

} // namespace orvandel::cli
