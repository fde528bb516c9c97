#include "cli/job_file.h"

#include "cli/options.h"

#include <QCoreApplication>
#include <vector>
#include <QStandardPaths>
#include <QStringDecoder>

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

namespace {

// Each line's arguments: one, or an option and its value.
std::vector<QStringList> JobLines(const QString& text)
{
    std::vector<QStringList> lines;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // An option's value is the rest of the line: a folder may hold spaces.
        qsizetype gap = 0;
        while (gap < line.size() && !line.at(gap).isSpace())
            ++gap;
        // "--folder=D:\My Backups" already holds its value, spaces and all.
        if (line.startsWith(u'-') && gap < line.size() && !line.left(gap).contains(u'='))
            lines.push_back({line.left(gap).toString(), line.mid(gap).trimmed().toString()});
        else
            lines.push_back({line.toString()});
    }
    return lines;
}

} // namespace

QStringList ParseJobFile(const QString& text)
{
    QStringList arguments;
    for (const QStringList& line : JobLines(text))
        arguments += line;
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
        for (const QStringList& line : JobLines(*text)) {
            const QString& first = line.front();
            if (first == u"--job" || first.startsWith(QStringLiteral("--job="))) {
                out.error = Job::tr("The job file '%1' names another job; a job holds arguments only.").arg(path);
                return out;
            }
            // On the command line the next argument would be its value; in
            // a file the next line is an argument of its own.
            if (line.size() == 1 && first.startsWith(QStringLiteral("--")) && OptionTakesValue(first.mid(2))) {
                out.error = Job::tr("The job file '%1' gives %2 no value.").arg(path, first);
                return out;
            }
            out.arguments += line;
        }
    }
    return out;
}

std::optional<QString> DecodeJobText(const QByteArray& bytes, QString* error)
{
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    qsizetype lineNumber = 1;
    QString text;
    text.reserve(rest.size());
    for (QByteArrayView line : QByteArray::fromRawData(rest.data(), rest.size()).split('\n')) {
        QStringDecoder decoder(QStringConverter::Utf8, 
                               QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(line);
        if (decoder.hasError()) {
            if (error)
                *error = Job::tr("Line %1 is not UTF-8 text.").arg(lineNumber);
            return std::nullopt;
        }
        if (lineNumber > 1)
            text += u'\n';
        text += decoded;
        ++lineNumber;
    }
    return text;
}

std::optional<QString> ReadTextFile(const QString& path)
{
    BoundedRead read = ReadBoundedFile(path, kMaxJobFileBytes, [] { return false; });
    if (!read.bytes)
        return std::nullopt;
    return DecodeJobText(*read.bytes, nullptr);
}

} // namespace orvandel::cli
