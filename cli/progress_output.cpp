#include "cli/progress_output.h"

#include "cli/terminal_text.h"

#include <QCoreApplication>
#include <chrono>
#include <limits>

namespace orvandel::cli {

namespace {

struct Progress {
    Q_DECLARE_TR_FUNCTIONS(Progress)
};

QString Position(const ProgressStatus& s)
{
    QStringList parts;
    if (!s.current.isEmpty())
        parts << s.current;
    if (s.total > 0)
        parts << QStringLiteral("%1/%2").arg(std::min(s.done + (s.current.isEmpty() ? 0 : 1), s.total)).arg(s.total);
    if (s.percent >= 0 && !s.current.isEmpty())
        parts << QStringLiteral("%1%").arg(s.percent);
    if (s.total > 0 && s.current.isEmpty())
        parts << Progress::tr("%1 done").arg(s.done);
    return parts.join(u' ');
}

QString StillWorking(const ProgressStatus& s)
{
    return s.percent >= 0 ? Progress::tr("still working on %1, %2%").arg(s.current).arg(s.percent)
                          : Progress::tr("still working on %1").arg(s.current);
}

} // namespace

struct ProgressOutput::Shown {
    bool any = false; // a turn's line has been written
    QString current;
    int done = -1;
    qint64 lastLineMs = 0;
};

class ServerProgress final : public CommandListener {
public:
    ServerProgress(ProgressOutput& out, QString server, qint64 started)
        : out_(out), server_(std::move(server)), started_(started) {}
    void Line(const DiagRecord& record) override { out_.Message(server_, started_, record); }
    void Status(const ProgressStatus& status) override { out_.Status(server_, started_, shown_, status); }

private:
    ProgressOutput& out_;
    QString server_;
    qint64 started_;
    ProgressOutput::Shown shown_;
};

qint64 SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ProgressOutput::ProgressOutput(Write write, bool terminal, Clock clock, bool journal)
    : write_(std::move(write)), terminal_(terminal), journal_(journal && !terminal), clock_(std::move(clock)) {}

ProgressOutput::~ProgressOutput()
{
    if (terminal_ && liveShown_)
        write_(QByteArrayLiteral("\r\033[K"));
}

std::unique_ptr<CommandListener> ProgressOutput::ForServer(const QString& server)
{
    return std::make_unique<ServerProgress>(*this, server, clock_());
}

QString ProgressOutput::Elapsed(qint64 startedMs, qint64 now) const
{
    const qint64 s = (now - startedMs) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ProgressOutput::EmitLine(const QString& text, Priority priority)
{
    QByteArray bytes;
    if (terminal_ && liveShown_)
        bytes += "\r\033[K";
    const QByteArray line = text.toLocal8Bit();
    bytes += journal_ ? WithPriority(priority, line) : line + '\n';
    write_(bytes);
    liveShown_ = false;
}

void ProgressOutput::Note(const QString& server, const QString& text, Priority priority)
{
    const std::lock_guard lock(mutex_);
    EmitLine(server + QStringLiteral(": ") + EscapeControls(text), priority);
}

void ProgressOutput::Status(const QString& server, qint64 startedMs, Shown& shown, const ProgressStatus& status)
{
    const qint64 now = clock_();
    if (!terminal_) {
        // Decided before anything is formatted: a whole instance's backup
        // brings hundreds of thousands of these.
        const bool newTurn = status.current != shown.current || status.done != shown.done;
        const bool ended = status.current.isEmpty() && status.total > 0 && status.done >= status.total;
        const qint64 since = now - shown.lastLineMs;
        QString what;
        if (newTurn) {
            shown.current = status.current;
            shown.done = status.done;
            if (!shown.any || ended || since >= kTurnGapMs)
                what = Position(status);
        } else if (!status.current.isEmpty() && since >= kStillWorkingMs) {
            what = StillWorking(status);
        }
        if (what.isEmpty())
            return;
        shown.any = true;
        shown.lastLineMs = now;
        const std::lock_guard lock(mutex_);
        EmitLine(server + QStringLiteral(": ") + EscapeControls(what) + QStringLiteral(" (") + Elapsed(startedMs, now)
                     + u')',
                 Priority::Info);
        return;
    }
    const QString text = server + QStringLiteral(": ") + EscapeControls(Position(status)) + QStringLiteral(" (")
                       + Elapsed(startedMs, now) + u')';
    const std::lock_guard lock(mutex_);
    write_("\r\033[K" + text.toLocal8Bit());
    liveShown_ = true;
}

void ProgressOutput::Message(const QString& server, qint64 startedMs, const DiagRecord& record)
{
    // The server's errors are written as they come, in their place; its
    // other words (percentages, pages) are the live line's or the run log's.
    if (!record.error)
        return;
    const qint64 now = clock_();
    const std::lock_guard lock(mutex_);
    EmitLine(server + QStringLiteral(": ") + EscapeControls(MessageLine(record)) + QStringLiteral(" (")
                 + Elapsed(startedMs, now) + u')',
             Priority::Error);
}

} // namespace orvandel::cli
