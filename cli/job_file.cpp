#include "cli/job_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

namespace orvandel::cli {

namespace {

struct Job {
    Q_DECLARE_TR_FUNCTIONS(Job)
};

} // namespace

QString JobFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/orvandel/jobs");
}

QString JobFilePath(const QString& nameOrPath, const QString& jobFolder)
{
    if (nameOrPath.contains(u'/'))
        return nameOrPath;
    return jobFolder + u'/' + nameOrPath + QStringLiteral(".conf");
}

QStringList ParseJobFile(const QString& text)
{
    QStringList arguments;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // An option's value is the rest of the line: a folder may hold spaces.
        qsizetype gap = 0;
        while (gap < line.size() && !line.at(gap).isSpace())
            ++gap;
        if (line.startsWith(u'-') && gap < line.size())
            arguments << line.left(gap).toString() << line.mid(gap).trimmed().toString();
        else
            arguments << line.toString();
    }
    return arguments;
}

ExpandedArguments ExpandJobs(const QStringList& arguments, const QString& jobFolder, const ReadFile& readFile)
{
    ExpandedArguments out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--") {
            out.arguments += arguments.mid(i);
            break;
        }
        QString name;
        if (a == u"--job") {
            if (i + 1 == arguments.size()) {
                out.error = Job::tr("Missing value after '--job'.");
                return out;
            }
            name = arguments.at(++i);
        } else if (a.startsWith(QStringLiteral("--job="))) {
            name = a.mid(6);
        } else {
            out.arguments << a;
            continue;
        }
        if (name.isEmpty()) {
            out.error = Job::tr("--job needs a name.");
            return out;
        }
        const QString path = JobFilePath(name, jobFolder);
        const std::optional<QString> text = readFile(path);
        if (!text) {
            out.error = Job::tr("Cannot read the job file '%1'.").arg(path);
            return out;
        }
        const QStringList job = ParseJobFile(*text);
        for (const QString& j : job) {
            if (j == u"--job" || j.startsWith(QStringLiteral("--job="))) {
                out.error = Job::tr("The job file '%1' names another job; a job holds arguments only.").arg(path);
                return out;
            }
        }
        out.arguments += job;
    }
    return out;
}

std::optional<QString> ReadTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace orvandel::cli
