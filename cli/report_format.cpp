#include "cli/report_format.h"

#include "cli/journal_stream.h"
#include "cli/terminal_text.h"
#include "commands/maintenance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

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

// Where the text goes, a line or a block at a time: into one string, or
// encoded into a buffer that is written out whenever it fills. A whole
// instance's report is megabytes; the pieces always end at a line's end or an
// ASCII separator, so encoding them one by one gives the bytes the whole text
// would.
class TextOut {
public:
    virtual ~TextOut() = default;
    virtual void Add(QStringView piece) = 0;
    // The piece and a line's end: a listing is 32,767 of them.
    virtual void AddLine(QStringView piece) = 0;
    // The priority of the lines that begin from here on, for the journal.
    virtual void SetPriority(Priority) {}
};

class StringOut final : public TextOut {
public:
    void Add(QStringView piece) override { text.append(piece); }
    void AddLine(QStringView piece) override
    {
        text.append(piece);
        text.append(u'\n');
    }
    QString text;
};

// Rows of cells, each column as wide as its widest cell, two spaces apart;
// the last column is not padded. row(i, cells) fills the i-th row's cells, of
// which there are cells.size(); the rows are asked for twice, once for the
// widths and once for the lines, rather than kept.
template <std::size_t N, typename Row>
void Columns(TextOut& out, qsizetype rows, Row row, const std::function<Priority(qsizetype)>& priority = {})
{
    std::array<QString, N> cells;
    std::array<int, N> widths{};
    // A cell may hold the server's text: its control characters are shown
    // escaped, and so measured.
    const auto fill = [&](qsizetype r) {
        row(r, cells);
        for (QString& cell : cells)
            cell = EscapeControls(cell);
    };
    for (qsizetype r = 0; r < rows; ++r) {
        fill(r);
        for (std::size_t i = 0; i < N; ++i)
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    }
    QString line;
    for (qsizetype r = 0; r < rows; ++r) {
        fill(r);
        line.truncate(0);
        for (std::size_t i = 0; i < N; ++i) {
            line += cells[i];
            if (i + 1 < N)
                line.resize(line.size() + widths[i] - DisplayWidth(cells[i]) + 2, u' ');
        }
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1) == u' ')
            --end;
        line.truncate(end);
        if (priority)
            out.SetPriority(priority(r));
        out.AddLine(line);
    }
}

QString Indented(const QString& text, const QString& indent)
{
    QString out;
    for (const QString& line : text.split(u'\n'))
        out += indent + EscapeControls(line) + u'\n';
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

QString VerifyWords(VerifyResult verify)
{
    switch (verify) {
    case VerifyResult::NotAsked:
        return {};
    case VerifyResult::NotRun:
        return Report::tr("not verified");
    case VerifyResult::Held:
        return Report::tr("verified");
    case VerifyResult::Failed:
        return Report::tr("verify failed");
    }
    return {};
}

QString VerifyKey(VerifyResult verify)
{
    switch (verify) {
    case VerifyResult::NotAsked:
        return {};
    case VerifyResult::NotRun:
        return QStringLiteral("not-run");
    case VerifyResult::Held:
        return QStringLiteral("verified");
    case VerifyResult::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString CleanUpWords(CleanUpFileState state)
{
    switch (state) {
    case CleanUpFileState::Deleted:
        return Report::tr("deleted");
    case CleanUpFileState::NotDeleted:
        return Report::tr("not deleted");
    case CleanUpFileState::Unconfirmed:
        return Report::tr("unconfirmed");
    }
    return {};
}

QString CleanUpKey(CleanUpFileState state)
{
    switch (state) {
    case CleanUpFileState::Deleted:
        return QStringLiteral("deleted");
    case CleanUpFileState::NotDeleted:
        return QStringLiteral("not-deleted");
    case CleanUpFileState::Unconfirmed:
        return QStringLiteral("unconfirmed");
    }
    return {};
}

// Under the databases: the folder, each file the clean-up chose and what
// became of it, and its own errors.
void WriteCleanUp(TextOut& out, const BackupCleanUp& c)
{
    if (!c.Asked())
        return;
    if (!c.ran) {
        out.Add(Report::tr("Clean-up (--keep-days %1): not run, no backup succeeded or the batch stopped first")
                    .arg(c.keepDays)
                + u'\n');
        return;
    }
    out.Add(Report::tr("Clean-up (--keep-days %1) in %2:").arg(c.keepDays).arg(EscapeControls(c.folder)) + u'\n');
    if (c.files.empty())
        out.Add(QStringLiteral("  ") + Report::tr("nothing to delete") + u'\n');
    else
        Columns<2>(out, qsizetype(c.files.size()), [&](qsizetype r, std::array<QString, 2>& cells) {
            const CleanUpFile& f = c.files[std::size_t(r)];
            cells = {QStringLiteral("  ") + CleanUpWords(f.state), f.path};
        });
    for (const QString& e : c.serverErrors)
        out.Add(Indented(Report::tr("clean-up: server: %1").arg(e), QStringLiteral("  ")));
}

QJsonArray ServerErrors(const std::vector<DiagRecord>& errors);

QJsonValue CleanUpJson(const BackupCleanUp& c)
{
    if (!c.Asked())
        return QJsonValue(QJsonValue::Null);
    QJsonObject o;
    o.insert(QStringLiteral("keepDays"), c.keepDays);
    o.insert(QStringLiteral("ran"), c.ran);
    o.insert(QStringLiteral("folder"), c.ran ? QJsonValue(c.folder) : QJsonValue(QJsonValue::Null));
    QJsonArray files;
    for (const CleanUpFile& f : c.files) {
        QJsonObject file;
        file.insert(QStringLiteral("path"), f.path);
        file.insert(QStringLiteral("result"), CleanUpKey(f.state));
        files.append(file);
    }
    o.insert(QStringLiteral("files"), files);
    o.insert(QStringLiteral("serverErrors"), ServerErrors(c.serverDiagnostics));
    return o;
}

// The words for each outcome, looked up once for a report of thousands of rows.
struct OutcomeTexts {
    std::array<QString, 8> text;
    OutcomeTexts()
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = OutcomeText(Outcome(i));
    }
    const QString& operator()(Outcome o) const { return text[std::size_t(o)]; }
};

// A file whose name is not the database's: the name had characters a file
// name may not hold.
void WriteAlteredFileNames(TextOut& out, const ServerOutcome& s)
{
    for (const DatabaseOutcome& d : s.databases)
        if (d.fileNameAltered && !d.file.isEmpty())
            out.Add(Indented(Report::tr("%1: characters of the name were replaced in the file's name").arg(d.name),
                             QStringLiteral("  ")));
}


// A skipped database says why in its own row.
QString ResultCell(const DatabaseOutcome& d, const OutcomeTexts& outcomeText)
{
    if (d.outcome == Outcome::Skipped)
        return Report::tr("%1 (%2)").arg(outcomeText(d.outcome), SkipText(d.skipReason));
    return outcomeText(d.outcome);
}

Priority PriorityOf(Outcome o)
{
    switch (o) {
    case Outcome::Failed:
    case Outcome::NotFound:
    case Outcome::Unreadable:
        return Priority::Error;
    case Outcome::Cancelled:
    case Outcome::Unknown:
    case Outcome::Skipped:
        return Priority::Warning;
    default:
        return Priority::Info;
    }
}

Priority PriorityOf(const ServerOutcome& s)
{
    if (!s.started)
        return Priority::Warning;
    switch (s.status) {
    case kExitSuccess:
        return s.failure.isEmpty() ? Priority::Info : Priority::Error;
    case kExitUnknown:
    case kExitCancelled:
        return Priority::Warning;
    default:
        return Priority::Error;
    }
}

// Every database done, nothing to say: what --quiet leaves out.
bool Succeeded(const ServerOutcome& s)
{
    return s.started && s.status == kExitSuccess && s.failure.isEmpty() && s.recordsUnreadable.isEmpty();
}

// The server with only the databases that were not done, for --quiet.
ServerOutcome WhatFailed(const ServerOutcome& s)
{
    ServerOutcome failed;
    failed.server = s.server;
    failed.status = s.status;
    failed.failure = s.failure;
    failed.recordsUnreadable = s.recordsUnreadable;
    failed.logFile = s.logFile;
    failed.started = s.started;
    failed.cleanUp = s.cleanUp;
    for (const DatabaseOutcome& d : s.databases)
        if (d.outcome != Outcome::Done && d.outcome != Outcome::Skipped)
            failed.databases.push_back(d);
    return failed;
}

void WriteServer(TextOut& out, const ServerOutcome& s, Command command, const OutcomeTexts& outcomeText,
                 bool verify)
{
    const auto rowPriority = [&s](qsizetype r) {
        return r == 0 ? Priority::Info : PriorityOf(s.databases[std::size_t(r - 1)].outcome);
    };
    const qsizetype rows = qsizetype(s.databases.size()) + 1; // and the header
    if (command == Command::Backup) {
        // The Verify column (5) only where the batch verified.
        const auto backupCells = [&](qsizetype r) -> std::array<QString, 7> {
            if (r == 0)
                return {Report::tr("Database"), Report::tr("Result"), Report::tr("File"),     Report::tr("Size"),
                        Report::tr("Time"),     Report::tr("Verify"), Report::tr("Log chain")};
            const DatabaseOutcome& d = s.databases[std::size_t(r - 1)];
            return {d.name,
                    ResultCell(d, outcomeText),
                    d.file,
                    d.sizeBytes >= 0 ? HumanSize(d.sizeBytes) : QString(),
                    d.seconds >= 0 ? Seconds(d.seconds) : QString(),
                    VerifyWords(d.verify),
                    ChainText(d)};
        };
        if (!s.databases.empty() && verify)
            Columns<7>(out, rows, [&](qsizetype r, std::array<QString, 7>& cells) { cells = backupCells(r); },
                       rowPriority);
        else if (!s.databases.empty())
            Columns<6>(out, rows, [&](qsizetype r, std::array<QString, 6>& cells) {
                std::array<QString, 7> all = backupCells(r);
                cells = {std::move(all[0]), std::move(all[1]), std::move(all[2]),
                         std::move(all[3]), std::move(all[4]), std::move(all[6])};
            }, rowPriority);
        // Under the table: the server's words per database.
        out.SetPriority(Priority::Error);
        for (const DatabaseOutcome& d : s.databases)
            for (const DiagRecord& e : d.serverErrors)
                out.Add(Indented(Report::tr("%1: server: %2").arg(d.name, e.message), QStringLiteral("  ")));
        WriteAlteredFileNames(out, s);
    } else {
        const std::array<QString, 5> header{Report::tr("Database"), Report::tr("Result"), Report::tr("Recovery model"),
                                            Report::tr("Log size"), Report::tr("Log chain")};
        if (!s.databases.empty())
            Columns<5>(out, rows, [&](qsizetype r, std::array<QString, 5>& cells) {
                if (r == 0) {
                    cells = header;
                    return;
                }
                const DatabaseOutcome& d = s.databases[std::size_t(r - 1)];
                cells = {d.name, ResultCell(d, outcomeText), d.recoveryModel,
                         d.logSizeKb >= 0 ? HumanSize(d.logSizeKb * 1024) : QString(), ChainText(d)};
            }, rowPriority);
    }
    if (command == Command::Backup) {
        out.SetPriority(s.cleanUp.NeedsAttention() ? Priority::Error : Priority::Info);
        WriteCleanUp(out, s.cleanUp);
    }
    out.SetPriority(PriorityOf(s));
    if (!s.failure.isEmpty())
        out.Add(Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  ")));
    out.SetPriority(Priority::Warning);
    if (!s.recordsUnreadable.isEmpty())
        out.Add(Report::tr("The server's records could not be read:") + u'\n'
                + Indented(s.recordsUnreadable, QStringLiteral("  ")));
}

QString SummaryLine(const ServerOutcome& s)
{
    if (!s.started)
        return Report::tr("%1: not started, cancelled").arg(s.server);
    int counts[8] = {};
    for (const DatabaseOutcome& d : s.databases)
        ++counts[int(d.outcome)];
    QStringList parts;
    for (Outcome o : {Outcome::Listed, Outcome::Done, Outcome::Failed, Outcome::NotFound, Outcome::Cancelled,
                      Outcome::Unreadable, Outcome::Unknown, Outcome::Skipped})
        if (counts[int(o)])
            parts << QStringLiteral("%1 %2").arg(counts[int(o)]).arg(OutcomeText(o));
    // A clean-up that left files fails the run without failing a database:
    // the summary says why.
    const auto left = std::count_if(s.cleanUp.files.begin(), s.cleanUp.files.end(),
                                    [](const CleanUpFile& f) { return f.state != CleanUpFileState::Deleted; });
    if (left > 0)
        parts << Report::tr("clean-up left %1 file(s)").arg(left);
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

QJsonValue Time(const QDateTime& t)
{
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

QJsonValue Place(const ServerPlace& p)
{
    if (!p.known)
        return QJsonValue(QJsonValue::Null);
    QJsonObject o;
    o.insert(QStringLiteral("host"), Text(p.host));
    o.insert(QStringLiteral("port"), p.port > 0 ? QJsonValue(p.port) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("instance"), Text(p.instance));
    o.insert(QStringLiteral("dataSourceName"), Text(p.dataSourceName));
    return o;
}

QJsonArray ServerErrors(const std::vector<DiagRecord>& errors)
{
    QJsonArray out;
    for (const DiagRecord& e : errors) {
        QJsonObject o;
        o.insert(QStringLiteral("number"), e.nativeError);
        o.insert(QStringLiteral("class"), e.severity);
        // 0: the route did not carry it (FreeTDS's ODBC driver gives no message state).
        o.insert(QStringLiteral("state"), e.state > 0 ? QJsonValue(e.state) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("line"), e.line > 0 ? QJsonValue(e.line) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("text"), e.message);
        out.append(o);
    }
    return out;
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
    case Outcome::Skipped:
        return Report::tr("skipped");
    }
    return {};
}

QString SkipText(SkipReason reason)
{
    switch (reason) {
    case SkipReason::None:
        return {};
    case SkipReason::TempdbBackup:
        return Report::tr("tempdb cannot be backed up");
    case SkipReason::TempdbRecovery:
        return Report::tr("tempdb's recovery model cannot be changed");
    case SkipReason::Snapshot:
        return Report::tr("a database snapshot");
    case SkipReason::Offline:
        return Report::tr("offline");
    case SkipReason::Restoring:
        return Report::tr("restoring");
    case SkipReason::Recovering:
        return Report::tr("recovering");
    case SkipReason::RecoveryPending:
        return Report::tr("recovery pending");
    case SkipReason::Suspect:
        return Report::tr("suspect");
    case SkipReason::Emergency:
        return Report::tr("in emergency mode");
    case SkipReason::NotOnline:
        return Report::tr("not online");
    case SkipReason::Standby:
        return Report::tr("in standby between restores");
    case SkipReason::ReadOnly:
        return Report::tr("read-only");
    case SkipReason::SecondaryFull:
        return Report::tr("a secondary replica takes only copy-only full backups");
    case SkipReason::SecondaryDifferential:
        return Report::tr("a secondary replica takes no differential backups");
    case SkipReason::NotPreferredReplica:
        return Report::tr("not the preferred backup replica");
    case SkipReason::Resolving:
        return Report::tr("its availability replica is resolving its role");
    case SkipReason::AvailabilityGroup:
        return Report::tr("in an availability group, which keeps it in FULL recovery");
    case SkipReason::MasterFullOnly:
        return Report::tr("master takes only full backups");
    case SkipReason::SimpleRecovery:
        return Report::tr("SIMPLE recovery keeps no log to back up");
    }
    return {};
}

QString SkipKey(SkipReason reason)
{
    switch (reason) {
    case SkipReason::None:
        return {};
    case SkipReason::TempdbBackup:
    case SkipReason::TempdbRecovery:
        return QStringLiteral("tempdb");
    case SkipReason::Snapshot:
        return QStringLiteral("snapshot");
    case SkipReason::Offline:
        return QStringLiteral("offline");
    case SkipReason::Restoring:
        return QStringLiteral("restoring");
    case SkipReason::Recovering:
        return QStringLiteral("recovering");
    case SkipReason::RecoveryPending:
        return QStringLiteral("recovery-pending");
    case SkipReason::Suspect:
        return QStringLiteral("suspect");
    case SkipReason::Emergency:
        return QStringLiteral("emergency");
    case SkipReason::NotOnline:
        return QStringLiteral("not-online");
    case SkipReason::Standby:
        return QStringLiteral("standby");
    case SkipReason::ReadOnly:
        return QStringLiteral("read-only");
    case SkipReason::SecondaryFull:
        return QStringLiteral("secondary-full");
    case SkipReason::SecondaryDifferential:
        return QStringLiteral("secondary-differential");
    case SkipReason::NotPreferredReplica:
        return QStringLiteral("not-preferred-replica");
    case SkipReason::Resolving:
        return QStringLiteral("resolving");
    case SkipReason::AvailabilityGroup:
        return QStringLiteral("availability-group");
    case SkipReason::MasterFullOnly:
        return QStringLiteral("master-full-only");
    case SkipReason::SimpleRecovery:
        return QStringLiteral("simple-recovery");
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
    case Outcome::Skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

int DisplayWidth(QStringView text)
{
    // As toUcs4() reads it, without making the copy: a pair is one
    // character, a lone surrogate one replacement character (not wide).
    int width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        width += Wide(c) ? 2 : 1;
    }
    return width;
}

namespace {

// One server's block of a backup or log shrink. --quiet: a night when every
// database was done says nothing; otherwise only the servers and databases
// that were not.
void WriteServerBlock(TextOut& out, const Options& options, const ServerOutcome& s, const OutcomeTexts& outcomeText)
{
    if (!s.started || (options.quiet && Succeeded(s)))
        return;
    out.SetPriority(Priority::Info);
    out.Add(Report::tr("Server %1").arg(s.server) + u'\n');
    if (!s.logFile.isEmpty())
        out.Add(Report::tr("Run log: %1").arg(EscapeControls(s.logFile)) + u'\n');
    WriteServer(out, options.quiet ? WhatFailed(s) : s, options.command, outcomeText, options.backup.verify);
    out.SetPriority(Priority::Info);
    out.Add(u"\n");
}

void WriteSummaryLines(TextOut& out, const RunSummary& summary)
{
    for (const ServerOutcome& s : summary.servers) {
        if (summary.options.quiet && Succeeded(s))
            continue;
        out.SetPriority(PriorityOf(s));
        out.Add(SummaryLine(s) + u'\n');
    }
}

// One server's listing: its names alone, one a line, for a script to read.
void WriteOneListing(TextOut& out, const ServerOutcome& s)
{
    // A name with a line break in it stays on its own line, escaped.
    for (const QString& name : s.listing.Names())
        out.AddLine(EscapeControls(name));
    out.SetPriority(PriorityOf(s));
    if (!s.failure.isEmpty())
        out.Add(Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  ")));
}

// A row of several servers' listing: the columns Columns<2> makes, without
// measuring every name. The last column is not padded, so only the servers'
// width (ServerColumnWidth's) counts; the server's cell is escaped and
// padded once for all its names, as a fleet's listing is half a million rows.
class ListingRows {
public:
    ListingRows(TextOut& out, int width) : out_(out), width_(width) {}
    void Header() { Server(Report::tr("Server")).Row(Report::tr("Database")); }
    ListingRows& Server(const QString& server)
    {
        first_ = EscapeControls(server);
        first_.resize(first_.size() + width_ - DisplayWidth(first_) + 2, u' ');
        return *this;
    }
    void Row(const QString& name)
    {
        line_.truncate(0);
        line_ += first_;
        line_ += EscapeControls(name);
        qsizetype end = line_.size();
        while (end > 0 && line_.at(end - 1) == u' ')
            --end;
        line_.truncate(end);
        out_.AddLine(line_);
    }
    void Names(const ServerOutcome& s)
    {
        Server(s.server);
        for (qsizetype i = 0; i < s.listing.size(); ++i)
            Row(s.listing.Name(i));
    }

private:
    TextOut& out_;
    int width_;
    QString first_, line_;
};

void WriteListingFailure(TextOut& out, const ServerOutcome& s)
{
    if (s.failure.isEmpty())
        return;
    out.SetPriority(PriorityOf(s));
    out.Add(s.server + QStringLiteral(": ") + Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  ")));
}

void WriteText(TextOut& out, const RunSummary& summary)
{
    const Command command = summary.options.command;
    const OutcomeTexts outcomeText;
    if (command == Command::List) {
        if (summary.servers.size() == 1) {
            WriteOneListing(out, summary.servers.front());
            return;
        }
        QStringList names;
        names.reserve(qsizetype(summary.servers.size()));
        for (const ServerOutcome& s : summary.servers)
            names << s.server;
        ListingRows rows(out, ServerColumnWidth(names));
        rows.Header();
        for (const ServerOutcome& s : summary.servers)
            rows.Names(s);
        for (const ServerOutcome& s : summary.servers)
            WriteListingFailure(out, s);
        return;
    }
    for (const ServerOutcome& s : summary.servers)
        WriteServerBlock(out, summary.options, s, outcomeText);
    WriteSummaryLines(out, summary);
}

// Encodes each piece as QString::toUtf8 would, into a buffer that goes out
// whenever it fills: the library's encoder, which takes ASCII many
// characters at a time. It words a lone surrogate otherwise than toUtf8
// ('?'); a piece it found one in is encoded again by toUtf8, the way the
// output has always had.
class Utf8Out final : public TextOut {
public:
    // journal: each line begins with its priority.
    Utf8Out(const std::function<void(QByteArrayView)>& write, bool journal)
        : write_(write), buffer_(std::make_unique<char[]>(kSize)), journal_(journal) {}
    ~Utf8Out() override { Flush(); }
    void Add(QStringView piece) override { Lines(piece, false); }
    void AddLine(QStringView piece) override { Lines(piece, true); }
    void SetPriority(Priority priority) override { priority_ = priority; }
    void Flush()
    {
        if (used_ > 0)
            write_(QByteArrayView(buffer_.get(), used_));
        used_ = 0;
    }

private:
    void Lines(QStringView piece, bool lineEnd)
    {
        if (!journal_) {
            Encode(piece, lineEnd);
            return;
        }
        const char16_t prefix[] = {u'<', char16_t(u'0' + int(priority_)), u'>'};
        const auto start = [&] {
            if (atLineStart_)
                Encode(QStringView(prefix, 3), false);
            atLineStart_ = false;
        };
        while (!piece.isEmpty()) {
            const qsizetype end = piece.indexOf(u'\n');
            start();
            if (end < 0) {
                Encode(piece, false);
                break;
            }
            Encode(piece.first(end), true);
            atLineStart_ = true;
            piece = piece.sliced(end + 1);
        }
        if (lineEnd) {
            start();
            Encode({}, true);
            atLineStart_ = true;
        }
    }

    void Encode(QStringView piece, bool lineEnd)
    {
        const qsizetype room = encoder_.requiredSpace(piece.size()) + (lineEnd ? 1 : 0);
        if (used_ + room > kSize)
            Flush();
        if (room > kSize) {
            write_(piece.toUtf8());
            if (lineEnd)
                write_("\n");
            return;
        }
        char* const at = buffer_.get() + used_;
        char* end = encoder_.appendToBuffer(at, piece);
        if (encoder_.hasError()) {
            const QByteArray bytes = piece.toUtf8(); // '?' a unit: no longer than room
            std::memcpy(at, bytes.constData(), std::size_t(bytes.size()));
            end = at + bytes.size();
            encoder_.resetState();
        }
        if (lineEnd)
            *end++ = '\n';
        used_ = end - buffer_.get();
    }

    static constexpr qsizetype kSize = 64 * 1024;
    const std::function<void(QByteArrayView)>& write_;
    QStringEncoder encoder_{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::unique_ptr<char[]> buffer_;
    qsizetype used_ = 0;
    bool journal_;
    bool atLineStart_ = true;
    Priority priority_ = Priority::Info;
};

} // namespace

QString FormatText(const RunSummary& summary)
{
    StringOut out;
    WriteText(out, summary);
    return std::move(out.text);
}

void WriteText(const RunSummary& summary, const std::function<void(QByteArrayView)>& write, bool journal)
{
    Utf8Out out(write, journal);
    WriteText(out, summary);
}

int ServerColumnWidth(const QStringList& servers)
{
    int width = DisplayWidth(Report::tr("Server"));
    for (const QString& s : servers)
        width = std::max(width, DisplayWidth(EscapeControls(s)));
    return width;
}

QByteArray FormatServerText(const Options& options, const ServerOutcome& s, qsizetype servers, bool header,
                            int serverWidth, bool journal)
{
    QByteArray bytes;
    const std::function<void(QByteArrayView)> write = [&bytes](QByteArrayView b) { bytes.append(b); };
    {
        Utf8Out out(write, journal);
        if (options.command == Command::List && servers == 1) {
            WriteOneListing(out, s);
        } else if (options.command == Command::List) {
            ListingRows rows(out, serverWidth);
            if (header)
                rows.Header();
            rows.Names(s);
            WriteListingFailure(out, s);
        } else {
            WriteServerBlock(out, options, s, OutcomeTexts());
        }
    }
    return bytes;
}

QByteArray FormatSummaryText(const RunSummary& summary, bool journal)
{
    if (summary.options.command == Command::List)
        return {};
    QByteArray bytes;
    const std::function<void(QByteArrayView)> write = [&bytes](QByteArrayView b) { bytes.append(b); };
    {
        Utf8Out out(write, journal);
        WriteSummaryLines(out, summary);
    }
    return bytes;
}

QByteArray FormatJson(const RunSummary& summary)
{
    const Options& o = summary.options;
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), kJsonSchemaVersion);
    root.insert(QStringLiteral("command"), CommandName(o.command));
    if (o.command == Command::Backup) {
        root.insert(QStringLiteral("kind"), KindName(o.kind));
        root.insert(QStringLiteral("folder"), o.folder);
        QJsonObject options;
        options.insert(QStringLiteral("copyOnly"), o.backup.copyOnly);
        options.insert(QStringLiteral("checksum"), o.backup.checksum);
        options.insert(QStringLiteral("compress"), o.backup.compress);
        options.insert(QStringLiteral("verify"), o.backup.verify);
        options.insert(QStringLiteral("keepDays"), o.backup.keepDays > 0 ? QJsonValue(o.backup.keepDays)
                                                                          : QJsonValue(QJsonValue::Null));
        root.insert(QStringLiteral("backupOptions"), options);
    }
    root.insert(QStringLiteral("exitStatus"), summary.status);
    QJsonArray servers;
    for (const ServerOutcome& s : summary.servers) {
        QJsonObject server;
        server.insert(QStringLiteral("server"), s.server);
        server.insert(QStringLiteral("address"), Place(s.place));
        server.insert(QStringLiteral("startTime"), Time(s.startTime));
        server.insert(QStringLiteral("endTime"), Time(s.endTime));
        server.insert(QStringLiteral("exitStatus"), s.status);
        server.insert(QStringLiteral("started"), s.started);
        server.insert(QStringLiteral("timedOut"), s.timedOut);
        server.insert(QStringLiteral("error"), Text(s.failure));
        server.insert(QStringLiteral("recordsUnreadable"), Text(s.recordsUnreadable));
        server.insert(QStringLiteral("logFile"), Text(s.logFile));
        QJsonArray databases;
        if (o.command == Command::List) {
            const QString listed = OutcomeKey(Outcome::Listed), unreadable = OutcomeKey(Outcome::Unreadable);
            auto odd = s.listing.UnconvertibleRows().begin(); // ascending, as the listing found them
            for (qsizetype i = 0; i < s.listing.size(); ++i) {
                const bool isOdd = odd != s.listing.UnconvertibleRows().end() && *odd == i;
                odd += isOdd;
                QJsonObject db;
                db.insert(QStringLiteral("name"), s.listing.Name(i));
                db.insert(QStringLiteral("result"), isOdd ? unreadable : listed);
                databases.append(db);
            }
        }
        for (const DatabaseOutcome& d : s.databases) {
            QJsonObject db;
            db.insert(QStringLiteral("name"), d.name);
            db.insert(QStringLiteral("result"), OutcomeKey(d.outcome));
            if (o.command == Command::Backup) {
                db.insert(QStringLiteral("file"), Text(d.file));
                db.insert(QStringLiteral("sizeBytes"), Number(d.sizeBytes));
                db.insert(QStringLiteral("seconds"), Number(d.seconds));
                db.insert(QStringLiteral("verify"), Text(VerifyKey(d.verify)));
                db.insert(QStringLiteral("fileNameAltered"), d.fileNameAltered);
            } else if (o.command == Command::ShrinkLog) {
                db.insert(QStringLiteral("recoveryModel"), Text(d.recoveryModel));
                db.insert(QStringLiteral("logSizeKb"), Number(d.logSizeKb));
            }
            if (o.command != Command::List) {
                db.insert(QStringLiteral("logChainBroken"), d.chainBroken);
                db.insert(QStringLiteral("serverErrors"), ServerErrors(d.serverErrors));
                db.insert(QStringLiteral("skipReason"), Text(SkipKey(d.skipReason)));
                db.insert(QStringLiteral("skipText"), Text(SkipText(d.skipReason)));
            }
            databases.append(db);
        }
        server.insert(QStringLiteral("databases"), databases);
        if (o.command == Command::Backup)
            server.insert(QStringLiteral("cleanUp"), CleanUpJson(s.cleanUp));
        servers.append(server);
    }
    root.insert(QStringLiteral("servers"), servers);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace orvandel::cli
