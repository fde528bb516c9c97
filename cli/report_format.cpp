#include "cli/report_format.h"

#include "cli/terminal_text.h"
#include "commands/maintenance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>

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
void Columns(TextOut& out, qsizetype rows, Row row)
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

// The words for each outcome, looked up once for a report of thousands of rows.
struct OutcomeTexts {
    std::array<QString, 7> text;
    OutcomeTexts()
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = OutcomeText(Outcome(i));
    }
    const QString& operator()(Outcome o) const { return text[std::size_t(o)]; }
};

void WriteServer(TextOut& out, const ServerOutcome& s, Command command, const OutcomeTexts& outcomeText)
{
    const qsizetype rows = qsizetype(s.databases.size()) + 1; // and the header
    if (command == Command::Backup) {
        const std::array<QString, 6> header{Report::tr("Database"), Report::tr("Result"), Report::tr("File"),
                                            Report::tr("Size"), Report::tr("Time"), Report::tr("Log chain")};
        if (!s.databases.empty())
            Columns<6>(out, rows, [&](qsizetype r, std::array<QString, 6>& cells) {
                if (r == 0) {
                    cells = header;
                    return;
                }
                const DatabaseOutcome& d = s.databases[std::size_t(r - 1)];
                cells = {d.name, outcomeText(d.outcome), d.file,
                         d.sizeBytes >= 0 ? HumanSize(d.sizeBytes) : QString(),
                         d.seconds >= 0 ? Seconds(d.seconds) : QString(), ChainText(d)};
            });
        // Under the table: the server's words per database.
        for (const DatabaseOutcome& d : s.databases)
            for (const QString& e : d.serverErrors)
                out.Add(Indented(Report::tr("%1: server: %2").arg(d.name, e), QStringLiteral("  ")));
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
                cells = {d.name, outcomeText(d.outcome), d.recoveryModel,
                         d.logSizeKb >= 0 ? HumanSize(d.logSizeKb * 1024) : QString(), ChainText(d)};
            });
    }
    if (!s.failure.isEmpty())
        out.Add(Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  ")));
    if (!s.recordsUnreadable.isEmpty())
        out.Add(Report::tr("The server's records could not be read:") + u'\n'
                + Indented(s.recordsUnreadable, QStringLiteral("  ")));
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

void WriteText(TextOut& out, const RunSummary& summary)
{
    const Command command = summary.options.command;
    const OutcomeTexts outcomeText;
    if (command == Command::List) {
        // One server: its names alone, one a line, for a script to read.
        if (summary.servers.size() == 1) {
            const ServerOutcome& s = summary.servers.front();
            // A name with a line break in it stays on its own line, escaped.
            for (const QString& name : s.listing.Names()) {
                out.AddLine(EscapeControls(name));
            }
            if (!s.failure.isEmpty())
                out.Add(Report::tr("Failed:") + u'\n' + Indented(s.failure, QStringLiteral("  ")));
            return;
        }
        std::vector<std::pair<const ServerOutcome*, qsizetype>> rows;
        for (const ServerOutcome& s : summary.servers)
            for (qsizetype i = 0; i < s.listing.size(); ++i)
                rows.emplace_back(&s, i);
        const QString server = Report::tr("Server"), database = Report::tr("Database");
        Columns<2>(out, qsizetype(rows.size()) + 1, [&](qsizetype r, std::array<QString, 2>& cells) {
            if (r == 0) {
                cells = {server, database};
            } else {
                const auto& [outcome, i] = rows[std::size_t(r - 1)];
                cells = {outcome->server, outcome->listing.Name(i)};
            }
        });
        for (const ServerOutcome& s : summary.servers)
            if (!s.failure.isEmpty())
                out.Add(s.server + QStringLiteral(": ") + Report::tr("Failed:") + u'\n'
                        + Indented(s.failure, QStringLiteral("  ")));
        return;
    }
    for (const ServerOutcome& s : summary.servers) {
        if (!s.started)
            continue;
        out.Add(Report::tr("Server %1").arg(s.server) + u'\n');
        WriteServer(out, s, command, outcomeText);
        out.Add(u"\n");
    }
    for (const ServerOutcome& s : summary.servers)
        out.Add(SummaryLine(s) + u'\n');
}

// Encodes each piece as QString::toUtf8 would, into a buffer that goes out
// whenever it fills: the library's encoder, which takes ASCII many
// characters at a time. It words a lone surrogate otherwise than toUtf8
// ('?'); a piece it found one in is encoded again by toUtf8, the way the
// output has always had.
class Utf8Out final : public TextOut {
public:
    explicit Utf8Out(const std::function<void(QByteArrayView)>& write)
        : write_(write), buffer_(std::make_unique<char[]>(kSize)) {}
    ~Utf8Out() override { Flush(); }
    void Add(QStringView piece) override { Encode(piece, false); }
    void AddLine(QStringView piece) override { Encode(piece, true); }
    void Flush()
    {
        if (used_ > 0)
            write_(QByteArrayView(buffer_.get(), used_));
        used_ = 0;
    }

private:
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
};

} // namespace

QString FormatText(const RunSummary& summary)
{
    StringOut out;
    WriteText(out, summary);
    return std::move(out.text);
}

void WriteText(const RunSummary& summary, const std::function<void(QByteArrayView)>& write)
{
    Utf8Out out(write);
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
                            int serverWidth)
{
    QByteArray bytes;
    const std::function<void(QByteArrayView)> write = [&bytes](QByteArrayView b) { bytes.append(b); };
    {
        Utf8Out out(write);
        if (options.command == Command::List) {
            if (servers == 1) {
                RunSummary one;
                one.options = options;
                one.servers = {s};
                WriteText(out, one);
            } else {
                // The rows FormatText's table has, its column as wide as all servers' names.
                const auto line = [&](const QString& server, const QString& name) {
                    QString text = EscapeControls(server);
                    text.resize(text.size() + serverWidth - DisplayWidth(text) + 2, u' ');
                    text += EscapeControls(name);
                    while (text.endsWith(u' '))
                        text.chop(1);
                    out.AddLine(text);
                };
                if (header)
                    line(Report::tr("Server"), Report::tr("Database"));
                for (qsizetype i = 0; i < s.listing.size(); ++i)
                    line(s.server, s.listing.Name(i));
                if (!s.failure.isEmpty())
                    out.Add(s.server + QStringLiteral(": ") + Report::tr("Failed:") + u'\n'
                            + Indented(s.failure, QStringLiteral("  ")));
            }
        } else if (s.started) {
            out.Add(Report::tr("Server %1").arg(s.server) + u'\n');
            WriteServer(out, s, options.command, OutcomeTexts());
            out.Add(u"\n");
        }
    }
    return bytes;
}

QByteArray FormatSummaryText(const RunSummary& summary)
{
    if (summary.options.command == Command::List)
        return {};
    QString text;
    for (const ServerOutcome& s : summary.servers)
        text += SummaryLine(s) + u'\n';
    return text.toUtf8();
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
        server.insert(QStringLiteral("timedOut"), s.timedOut);
        server.insert(QStringLiteral("error"), Text(s.failure));
        server.insert(QStringLiteral("recordsUnreadable"), Text(s.recordsUnreadable));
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
