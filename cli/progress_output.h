#pragma once
// Progress on standard error while servers work: on a terminal one live
// line that is rewritten in place, with the server's errors written above it
// as they come; otherwise one plain line per event, fit for a log or the
// journal. Every server's listener writes through one
// output, which serialises them.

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
    ProgressOutput(Write write, bool terminal, Clock clock);
    // Clears the live line, so that what follows starts on a clean line.
    ~ProgressOutput();

    // A listener for one server's command; elapsed time counts from here.
    // Called on any thread; the listener is used on the thread that runs the command.
    std::unique_ptr<CommandListener> ForServer(const QString& server);
    // A line of its own, outside any command ("connecting", "done").
    void Note(const QString& server, const QString& text);

private:
    friend class ServerProgress;
    void Status(const QString& server, qint64 startedMs, const ProgressStatus& status);
    void Message(const QString& server, qint64 startedMs, const DiagRecord& record);
    QString Elapsed(qint64 startedMs) const;
    void EmitLine(const QString& text);

    Write write_;
    bool terminal_;
    Clock clock_;
    std::mutex mutex_;
    bool liveShown_ = false;
};

// Milliseconds of a steady clock.
qint64 SteadyMilliseconds();

} // namespace orvandel::cli
