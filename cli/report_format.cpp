#include "cli/report_format.h"

#include "commands/maintenance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvandel::cli {

namespace {

struct Report {
    Q_DECLARE_TR_FUNCTIONS(Report)
};

bool Wide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x20000 && c <= 0x3FFFD);
}

// Rows of cells, each column as wide as its widest cell, two spaces apart;
// the last column is not padded.
QString Columns(const std::vector<QStringList>& rows)
{
    std::vector<int> widths;
    for (const QStringList& row : rows) {
        widths.resize(std::max(widths.size(), std::size_t(row.size())), 0);
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[std::size_t(i)] = std::max(widths[std::size_t(i)], DisplayWidth(row.at(i)));
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += row.at(i);
            if (i + 1 < row.size())
                line += QString(widths[std::size_t(i)] - DisplayWidth(row.at(i)) + 2, u' ');
        }
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

QString Indented(const QString& text, const QString& indent)
{
    QString out;
    for (const QString& line : text.split(u'\n'))
        out += indent + line + u'\n';
    return out;
}

QString Seconds(qint64 s)
{
    return Report::tr("%1 s").arg(s);
}

QString ChainText(const DatabaseOutcome& d)
{
    return d.chainBroken ? Report::tr("broken") : QString();
}

QString ServerText(const ServerOutcome& s, Command command)
{
    std::vector<QStringList> rows;
    QStringList notes; // under the table: the server's words per database
    if (command == Command::Backup) {
        rows.push_back({Report::tr("Database"), Report::tr("Result"), Report::tr("File"), Report::tr("Size"),
                        Report::tr("Time"), Report::tr("Log chain")});
        for (const DatabaseOutcome& d : s.databases) {
            rows.push_back({d.name, OutcomeText(d.outcome), d.file,
                            d.sizeBytes >= 0 ? HumanSize(d.sizeBytes) : QString(),
                            d.seconds >= 0 ? Seconds(d.seconds) : QString(), ChainText(d)});
            for (const QString& e : d.serverErrors)
                notes << Report::tr("%1: server: %2").arg(d.name, e);
        }
    } else {
        rows.push_back({Report::tr("Database"), Report::tr("Result"), Report::tr("Recovery model"),
                        Report::tr("Log size"), Report::tr("Log chain")});
        for (const DatabaseOutcome& d : s.databases)
            rows.push_back({d.name, OutcomeText(d.outcome), d.recoveryModel,
                            d.logSizeKb >= 0 ? HumanSize(d.logSizeKb * 1024) : QString(), ChainText(d)});
    }
    QString text;
    if (!s.databases.empty())
        text += Columns(rows);
    for (const QString& n : notes)
        text += Indented(n, QStringLiteral("  "));
    if (!s.failure.isEmpty())
        text += Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  "));
    if (!s.recordsUnreadable.isEmpty())
        text += Report::tr("The server's records could not be read:") + u'\n'
              + Indented(s.recordsUnreadable, QStringLiteral("  "));
    return text;
}

QString SummaryLine(const ServerOutcome& s)
{
    if (!s.started)
        return Report::tr("%1: not started, cancelled").arg(s.server);
    int counts[7] = {};
    for (const DatabaseOutcome& d : s.databases)
        ++counts[int(d.outcome)];
    QStringList parts;
    for (Outcome o : {Outcome::Listed, Outcome::Done, Outcome::Failed, Outcome::NotFound, Outcome::Cancelled,
                      Outcome::Unreadable, Outcome::Unknown})
        if (counts[int(o)])
            parts << QStringLiteral("%1 %2").arg(counts[int(o)]).arg(OutcomeText(o));
    if (!s.failure.isEmpty())
        parts << s.failure.section(u'\n', 0, 0);
    if (parts.isEmpty())
        parts << Report::tr("nothing to do");
    return s.server + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

QJsonValue Text(const QString& s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

QJsonValue Number(qint64 n)
{
    return n < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(n));
}

} // namespace

QString OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Listed:
        return Report::tr("listed");
    case Outcome::Done:
        return Report::tr("done");
    case Outcome::Failed:
        return Report::tr("failed");
    case Outcome::NotFound:
        return Report::tr("not found");
    case Outcome::Cancelled:
        return Report::tr("cancelled");
    case Outcome::Unreadable:
        return Report::tr("name unreadable");
    case Outcome::Unknown:
        return Report::tr("unknown");
    }
    return {};
}

QString OutcomeKey(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Listed:
        return QStringLiteral("listed");
    case Outcome::Done:
        return QStringLiteral("done");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::NotFound:
        return QStringLiteral("not-found");
    case Outcome::Cancelled:
        return QStringLiteral("cancelled");
    case Outcome::Unreadable:
        return QStringLiteral("name-unreadable");
    case Outcome::Unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

int DisplayWidth(QStringView text)
{
    int width = 0;
    for (char32_t c : text.toUcs4())
        width += Wide(c) ? 2 : 1;
    return width;
}

QString FormatText(const RunSummary& summary)
{
    const Command command = summary.options.command;
    QString text;
    if (command == Command::List) {
        // One server: its names alone, one a line, for a script to read.
        if (summary.servers.size() == 1) {
            const ServerOutcome& s = summary.servers.front();
            for (const DatabaseOutcome& d : s.databases)
                text += d.name + u'\n';
            if (!s.failure.isEmpty())
                text += Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  "));
            return text;
        }
        std::vector<QStringList> rows{{Report::tr("Server"), Report::tr("Database")}};
        for (const ServerOutcome& s : summary.servers)
            for (const DatabaseOutcome& d : s.databases)
                rows.push_back({s.server, d.name});
        text += Columns(rows);
        for (const ServerOutcome& s : summary.servers)
            if (!s.failure.isEmpty())
                text += s.server + QStringLiteral(": ") + Report::tr("Failed:") + u'\n'
                      + Indented(s.failure, QStringLiteral("  "));
        return text;
    }
    for (const ServerOutcome& s : summary.servers) {
        if (!s.started)
            continue;
        text += Report::tr("Server %1").arg(s.server) + u'\n' + ServerText(s, command) + u'\n';
    }
    for (const ServerOutcome& s : summary.servers)
        text += SummaryLine(s) + u'\n';
    return text;
}

QByteArray FormatJson(const RunSummary& summary)
{
    const Options& o = summary.options;
    QJsonObject root;
    root.insert(QStringLiteral("command"), CommandName(o.command));
    if (o.command == Command::Backup) {
        root.insert(QStringLiteral("kind"), KindName(o.kind));
        root.insert(QStringLiteral("folder"), o.folder);
    }
    root.insert(QStringLiteral("exitStatus"), summary.status);
    QJsonArray servers;
    for (const ServerOutcome& s : summary.servers) {
        QJsonObject server;
        server.insert(QStringLiteral("server"), s.server);
        server.insert(QStringLiteral("exitStatus"), s.status);
        server.insert(QStringLiteral("started"), s.started);
        server.insert(QStringLiteral("error"), Text(s.failure));
        server.insert(QStringLiteral("recordsUnreadable"), Text(s.recordsUnreadable));
        QJsonArray databases;
        for (const DatabaseOutcome& d : s.databases) {
            QJsonObject db;
            db.insert(QStringLiteral("name"), d.name);
            db.insert(QStringLiteral("result"), OutcomeKey(d.outcome));
            if (o.command == Command::Backup) {
                db.insert(QStringLiteral("file"), Text(d.file));
                db.insert(QStringLiteral("sizeBytes"), Number(d.sizeBytes));
                db.insert(QStringLiteral("seconds"), Number(d.seconds));
            } else if (o.command == Command::ShrinkLog) {
                db.insert(QStringLiteral("recoveryModel"), Text(d.recoveryModel));
                db.insert(QStringLiteral("logSizeKb"), Number(d.logSizeKb));
            }
            if (o.command != Command::List) {
                db.insert(QStringLiteral("logChainBroken"), d.chainBroken);
                db.insert(QStringLiteral("serverErrors"), QJsonArray::fromStringList(d.serverErrors));
            }
            databases.append(db);
        }
        server.insert(QStringLiteral("databases"), databases);
        servers.append(server);
    }
    root.insert(QStringLiteral("servers"), servers);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace orvandel::cli
