#include "cli/progress_output.h"

#include "cli/terminal_text.h"

#include <QCoreApplication>
#include <chrono>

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

} // namespace

class ServerProgress final : public CommandListener {
public:
    ServerProgress(ProgressOutput& out, QString server, qint64 started)
        : out_(out), server_(std::move(server)), started_(started) {}
    void Line(const DiagRecord& record) override { out_.Message(server_, started_, record); }
    void Status(const ProgressStatus& status) override { out_.Status(server_, started_, status); }

private:
    ProgressOutput& out_;
    QString server_;
    qint64 started_;
};

qint64 SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ProgressOutput::ProgressOutput(Write write, bool terminal, Clock clock)
    : write_(std::move(write)), terminal_(terminal), clock_(std::move(clock)) {}

ProgressOutput::~ProgressOutput()
{
    if (terminal_ && liveShown_)
        write_(QByteArrayLiteral("\r\033[K"));
}

std::unique_ptr<CommandListener> ProgressOutput::ForServer(const QString& server)
{
    return std::make_unique<ServerProgress>(*this, server, clock_());
}

QString ProgressOutput::Elapsed(qint64 startedMs) const
{
    const qint64 s = (clock_() - startedMs) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ProgressOutput::EmitLine(const QString& text)
{
    QByteArray bytes;
    if (terminal_ && liveShown_)
        bytes += "\r\033[K";
    bytes += text.toLocal8Bit() + '\n';
    write_(bytes);
    liveShown_ = false;
}

void ProgressOutput::Note(const QString& server, const QString& text)
{
    const std::lock_guard lock(mutex_);
    EmitLine(server + QStringLiteral(": ") + EscapeControls(text));
}

void ProgressOutput::Status(const QString& server, qint64 startedMs, const ProgressStatus& status)
{
    const std::lock_guard lock(mutex_);
    const QString text = server + QStringLiteral(": ") + EscapeControls(Position(status)) + QStringLiteral(" (")
                       + Elapsed(startedMs) + u')';
    if (!terminal_) {
        EmitLine(text);
        return;
    }
    write_("\r\033[K" + text.toLocal8Bit());
    liveShown_ = true;
}

void ProgressOutput::Message(const QString& server, qint64 startedMs, const DiagRecord& record)
{
    // On a terminal the live line says where the batch stands, and only the
    // server's errors are written above it; elsewhere (a log, the journal)
    // every word of the server is, in its place.
    if (terminal_ && !record.error)
        return;
    const std::lock_guard lock(mutex_);
    EmitLine(server + QStringLiteral(": ") + EscapeControls(MessageLine(record)) + QStringLiteral(" (")
             + Elapsed(startedMs) + u')');
}

} // namespace orvandel::cli
