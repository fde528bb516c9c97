#include "commands/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace orvandel {

QString RunLog::DefaultFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = !state.isEmpty() && QDir::isAbsolutePath(state)
        ? state
        : QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvandel/log");
}

RunLog::RunLog(const QString& command, const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Named by the time, so that the names sort as the runs came; runs in
    // the same millisecond are numbered.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    bool opened = false;
    for (int n = 0; n < 100 && !opened; ++n) {
        file_.setFileName(dir.filePath(QStringLiteral("%1-%2-%3.log").arg(stamp).arg(n, 2, 10, QLatin1Char('0')).arg(command)));
        opened = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!opened) {
        file_.setFileName(QString());
        return;
    }
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The newest kKept stay, this one among them.
    const QFileInfoList runs =
        dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    for (qsizetype i = kKept; i < runs.size(); ++i)
        QFile::remove(runs.at(i).filePath());
}

void RunLog::Line(const QString& text)
{
    if (!file_.isOpen())
        return;
    file_.write(text.toUtf8());
    file_.write("\n", 1);
}

QString RunLog::File() const
{
    return file_.isOpen() ? file_.fileName() : QString();
}

} // namespace orvandel
