#include "commands/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvandel {

QString RunLog::DefaultFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !state.isEmpty() && QDir::isAbsolutePath(state)
        ? state
        : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvandel/log");
}

namespace {

// The names this class gives its logs: the time in UTC ('Z'), a number for
// runs of the same millisecond, the command. Older versions wrote the local
// time without the 'Z'; those are recognised too, and aged by their file's
// time, since a local time says nothing once the zone has changed.
const QRegularExpression& OwnLogName()
{
    static const QRegularExpression name(
        QStringLiteral("^(\\d{8}-\\d{6}-\\d{3})(Z?)-(\\d{2})-[a-z][a-z-]*\\.log$"));
    return name;
}

// The folder to 0700 only when it is a real folder of this user's: through a
// symlink it would be someone else's folder whose mode changed.
void MakeOwnerOnly(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
        ::fchmod(fd, 0700);
    ::close(fd);
}

// The oldest of this class's own logs beyond kKept, never `keep`, never a
// symlink or anything but a regular file.
void DropOldLogs(const QDir& dir, const QString& keep, int kept)
{
    struct Run {
        qint64 msUtc;
        int number;
        QString path;
    };
    std::vector<Run> runs;
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::NoSymLinks)) {
        const QRegularExpressionMatch m = OwnLogName().match(f.fileName());
        if (!m.hasMatch() || f.isSymLink() || !f.isFile())
            continue;
        qint64 ms = 0;
        if (!m.captured(2).isEmpty()) {
            const QDate date = QDate::fromString(m.captured(1).left(8), QStringLiteral("yyyyMMdd"));
            const QTime time = QTime::fromString(m.captured(1).mid(9), QStringLiteral("HHmmss-zzz"));
            const QDateTime t(date, time, Qt::UTC);
            if (!t.isValid())
                continue;
            ms = t.toMSecsSinceEpoch();
        } else {
            // Milliseconds since the epoch: the same in every zone.
            ms = f.lastModified().toMSecsSinceEpoch();
        }
        runs.push_back({ms, m.captured(3).toInt(), f.filePath()});
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.msUtc != b.msUtc ? a.msUtc > b.msUtc : a.number > b.number;
    });
    int seen = 0;
    for (const Run& r : runs) {
        if (QFileInfo(r.path).fileName() == keep || ++seen <= kept - 1)
            continue;
        QFile::remove(r.path);
    }
}

} // namespace

RunLog::RunLog(const QString& command, const QString& folder, int kept)
{
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return;
    MakeOwnerOnly(folder);
    // Named by the time in UTC, so that the names sort as the runs came
    // whatever the zone; runs in the same millisecond are numbered.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + u'Z';
    bool opened = false;
    for (int n = 0; n < 100 && !opened; ++n) {
        file_.setFileName(dir.filePath(QStringLiteral("%1-%2-%3.log").arg(stamp).arg(n, 2, 10, QLatin1Char('0')).arg(command)));
        // Unbuffered: the lines are gathered into blocks here.
        opened = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    }
    if (!opened) {
        file_.setFileName(QString());
        return;
    }
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The newest kKept stay, this one among them.
    DropOldLogs(dir, QFileInfo(file_.fileName()).fileName(), std::max(kept, 1));
}

RunLog::~RunLog()
{
    Flush();
}

namespace {

// A write of about this many bytes at a time.
constexpr qsizetype kBlockBytes = 64 * 1024;

// A loop without early exit, which the compiler makes vector code.
bool HasSurrogate(QStringView text)
{
    bool any = false;
    for (const QChar c : text)
        any |= char16_t(c.unicode() - 0xD800u) < 0x800u;
    return any;
}

} // namespace

void RunLog::Line(const QString& text)
{
    if (!file_.isOpen())
        return;
    if (HasSurrogate(text)) {
        // QString::toUtf8 writes a lone surrogate as '?', the encoder would not.
        pending_ += text.toUtf8();
        pending_ += '\n';
    } else {
        // The same bytes, without a string of their own.
        QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        const qsizetype at = pending_.size();
        pending_.resize(at + utf8.requiredSpace(text.size()) + 1);
        char* end = utf8.appendToBuffer(pending_.data() + at, text);
        *end++ = '\n';
        pending_.truncate(end - pending_.constData());
    }
    if (pending_.size() >= kBlockBytes)
        Flush();
}

void RunLog::Flush()
{
    if (pending_.isEmpty())
        return;
    if (file_.isOpen()) {
        file_.write(pending_);
        file_.flush();
    }
    // The room stays for the next block.
    pending_.resize(0);
}

QString RunLog::File() const
{
    return file_.isOpen() ? file_.fileName() : QString();
}

} // namespace orvandel
