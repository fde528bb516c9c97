#include "commands/progress.h"

#include "batches/backup_batch.h"
#include "dataaccess/core_text.h"

#include <QRegularExpression>

#include <optional>

namespace orvandel {

namespace {

bool Is(const DiagRecord& record, ServerMessageNumber number)
{
    return IsMessage(record.nativeError, number);
}

// The first number of a text in any language, e.g. "已处理百分之 10。".
int FirstNumber(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QRegularExpressionMatch m = digits.match(text);
    return m.hasMatch() ? m.captured().toInt() : -1;
}

// The checked database whose quoted name comes first in the text; the longest
// one where two begin at the same place. quote: ' or ", as the message writes it.
QString FirstQuotedName(const QString& text, const QStringList& databases, QChar quote = QLatin1Char('\''))
{
    QString found;
    qsizetype at = -1;
    for (const QString& name : databases) {
        const qsizetype i = text.indexOf(quote + name + quote);
        if (i < 0)
            continue;
        if (at < 0 || i < at || (i == at && name.size() > found.size())) {
            at = i;
            found = name;
        }
    }
    return found;
}

constexpr quint8 kReached = 1;
constexpr quint8 kEnded = 2;
constexpr quint8 kBackedUp = 4;
constexpr quint8 kVerified = 8;
constexpr quint8 kVerifyFailed = 16;

// The batch's PRINT: information, number 0; a server's own message never is.
bool IsPrint(const DiagRecord& record)
{
    return !record.error && record.nativeError == 0;
}

// The path after the mark, or null when the text is not that mark's.
std::optional<QString> AfterMark(const DiagRecord& record, QStringView mark)
{
    if (!record.message.startsWith(mark))
        return std::nullopt;
    return record.message.sliced(mark.size());
}

QString Captured(const QRegularExpression& pattern, const QString& text)
{
    const QRegularExpressionMatch m = pattern.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A backup of every database sends hundreds of thousands of the English
// texts, and a match object for each costs more than the rest of the
// message. The checks below take only texts the patterns match beyond doubt
// and return what they would capture; any other text goes to the pattern.

// No line break anywhere, so that '.' is any character and '$' the end; and
// no surrogate, so that no question of valid UTF-16 arises.
bool Plain(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029
            || c.isSurrogate())
            return false;
    }
    return true;
}

// How many ASCII digits (what \d means here) the text has from position at on.
qsizetype DigitsAt(QStringView text, qsizetype at)
{
    qsizetype n = 0;
    while (at + n < text.size() && text[at + n] >= u'0' && text[at + n] <= u'9')
        ++n;
    return n;
}

// "^(\d+) percent processed\.$": the digits, or an empty view.
QStringView PlainPercent(QStringView text)
{
    static constexpr QStringView tail = u" percent processed.";
    const qsizetype digits = DigitsAt(text, 0);
    if (digits == 0 || text.size() != digits + tail.size() || text.sliced(digits) != tail)
        return {};
    return text.first(digits);
}

// "^Processed \d+ pages for database '(.*)', file '.*' on file \d+\.$" with
// exactly one "', file '" after the name's opening quote that can end the
// name: then the greedy group has only that one place to end. Null: not sure.
std::optional<QString> PlainPagesName(QStringView text)
{
    static constexpr QStringView head = u"Processed ";
    static constexpr QStringView pages = u" pages for database '";
    static constexpr QStringView fileOpen = u"', file '";
    static constexpr QStringView onFile = u"' on file ";
    if (!text.startsWith(head) || !text.endsWith(u'.'))
        return std::nullopt;
    const qsizetype digits = DigitsAt(text, head.size());
    if (digits == 0 || !text.sliced(head.size() + digits).startsWith(pages))
        return std::nullopt;
    const qsizetype name = head.size() + digits + pages.size();
    // The file number: the digits before the final '.', after "' on file ".
    qsizetype fileNumber = text.size() - 1;
    while (fileNumber > 0 && text[fileNumber - 1] >= u'0' && text[fileNumber - 1] <= u'9')
        --fileNumber;
    const qsizetype suffix = fileNumber - onFile.size();
    if (fileNumber == text.size() - 1 || suffix < name || text.sliced(suffix, onFile.size()) != onFile)
        return std::nullopt;
    const QStringView between = text.sliced(name, suffix - name);
    const qsizetype end = between.indexOf(fileOpen);
    if (end < 0 || between.indexOf(fileOpen, end + 1) >= 0 || !Plain(text))
        return std::nullopt;
    return between.first(end).toString();
}

// "^Changed database context to '(.*)'\.$".
std::optional<QString> PlainContextName(QStringView text)
{
    static constexpr QStringView head = u"Changed database context to '";
    static constexpr QStringView tail = u"'.";
    if (text.size() < head.size() + tail.size() || !text.startsWith(head) || !text.endsWith(tail) || !Plain(text))
        return std::nullopt;
    return text.sliced(head.size(), text.size() - head.size() - tail.size()).toString();
}

} // namespace

ProgressMessage ParseProgressMessage(const DiagRecord& record, const QStringList& databases)
{
    using Kind = ProgressMessage::Kind;
    const QString& text = record.message;
    ProgressMessage out;
    if (Is(record, ServerMessageNumber::PercentProcessed)) {
        int percent = -1;
        if (const QStringView digits = PlainPercent(text); !digits.isEmpty()) {
            percent = digits.toInt();
        } else {
            static const QRegularExpression english(QStringLiteral("^(\\d+) percent processed\\.$"));
            const QRegularExpressionMatch m = english.match(text);
            percent = m.hasMatch() ? m.captured(1).toInt() : FirstNumber(text);
        }
        if (percent >= 0 && percent <= 100) {
            out.kind = Kind::Percent;
            out.percent = percent;
        }
    } else if (Is(record, ServerMessageNumber::PagesProcessed)) {
        // The name is written as it is, apostrophes undoubled: the greedy
        // group runs to the last "', file '".
        static const QRegularExpression english(
            QStringLiteral("^Processed \\d+ pages for database '(.*)', file '.*' on file \\d+\\.$"));
        const std::optional<QString> plain = PlainPagesName(text);
        out.database = plain ? *plain : Captured(english, text);
        if (out.database.isEmpty())
            out.database = FirstQuotedName(text, databases);
        if (!out.database.isEmpty())
            out.kind = Kind::NamesDatabase;
    } else if (Is(record, ServerMessageNumber::DatabaseContextChanged)) {
        static const QRegularExpression english(QStringLiteral("^Changed database context to '(.*)'\\.$"));
        const std::optional<QString> plain = PlainContextName(text);
        out.database = plain ? *plain : Captured(english, text);
        if (out.database.isEmpty())
            out.database = FirstQuotedName(text, databases);
        if (!out.database.isEmpty())
            out.kind = Kind::EntersDatabase;
    } else if (Is(record, ServerMessageNumber::BackupSucceeded) || Is(record, ServerMessageNumber::BackupTerminated)) {
        out.kind = Kind::BackupEnded;
    } else if (Is(record, ServerMessageNumber::DbccCompleted)) {
        out.kind = Kind::ShrinkEnded;
    }
    return out;
}

QString MessageLine(const DiagRecord& record)
{
    if (!record.error)
        return record.message;
    return CoreText("错误 %1：%2").arg(record.nativeError).arg(record.message);
}

BatchProgress::BatchProgress(QStringList databases, bool verify)
    : databases_(std::move(databases)), verify_(verify)
{
    turns_.assign(std::size_t(databases_.size()), 0);
    index_.reserve(databases_.size());
    // The first of equal names, as a search from the front finds it.
    for (qsizetype i = databases_.size() - 1; i >= 0; --i)
        index_.insert(databases_.at(i), i);
}

qsizetype BatchProgress::IndexOf(const QString& name) const
{
    return index_.value(name, -1);
}

qsizetype BatchProgress::CurrentIndex() const
{
    if (!named_.isEmpty())
        return namedAt_;
    return done_ < databases_.size() ? done_ : -1;
}

void BatchProgress::Reached(qsizetype index)
{
    if (index >= 0)
        turns_[std::size_t(index)] |= kReached;
}

DatabaseTurn BatchProgress::Turn(qsizetype index) const
{
    DatabaseTurn turn;
    if (index < 0 || index >= databases_.size())
        return turn;
    const quint8 flags = turns_[std::size_t(index)];
    turn.reached = flags & kReached;
    turn.ended = flags & kEnded;
    turn.backedUp = flags & kBackedUp;
    turn.verify = (flags & kVerifyFailed) ? VerifyMark::Failed
        : (flags & kVerified)              ? VerifyMark::Held
                                           : VerifyMark::None;
    if (const auto it = errors_.constFind(index); it != errors_.cend())
        turn.errors = *it;
    return turn;
}

const QString& BatchProgress::CurrentName() const
{
    static const QString none;
    if (!named_.isEmpty())
        return named_;
    return done_ < databases_.size() ? databases_.at(done_) : none;
}

QString BatchProgress::Current() const
{
    return CurrentName();
}

void BatchProgress::EndTurn(bool seen)
{
    if (seen) {
        if (const qsizetype current = CurrentIndex(); current >= 0)
            turns_[std::size_t(current)] |= kEnded | kReached;
    }
    const qsizetype at = named_.isEmpty() ? -1 : namedAt_;
    done_ = at >= 0 ? std::max(done_, int(at) + 1) : std::min(done_ + 1, Total());
    named_.clear();
    namedAt_ = -1;
    percent_ = 0;
    awaitingVerify_ = false;
}

bool BatchProgress::TakeMark(const DiagRecord& record)
{
    if (!IsPrint(record))
        return false;
    if (cleanUp_.began) {
        static constexpr std::pair<QStringView, CleanUpFileState> kFileMarks[] = {
            {kDeletedPrint, CleanUpFileState::Deleted},
            {kNotDeletedPrint, CleanUpFileState::NotDeleted},
            {kUnconfirmedPrint, CleanUpFileState::Unconfirmed},
        };
        for (const auto& [mark, state] : kFileMarks)
            if (std::optional<QString> path = AfterMark(record, mark)) {
                cleanUp_.files.push_back({std::move(*path), state});
                return true;
            }
        return false;
    }
    if (std::optional<QString> folder = AfterMark(record, kCleanUpPrint)) {
        // Every turn is over: what is left unended stays so.
        cleanUp_.began = true;
        cleanUp_.folder = std::move(*folder);
        named_.clear();
        namedAt_ = -1;
        percent_ = 0;
        awaitingVerify_ = false;
        done_ = Total();
        return true;
    }
    if (!verify_)
        return false;
    const bool held = AfterMark(record, kVerifiedPrint).has_value();
    if (!held && !AfterMark(record, kVerifyFailedPrint))
        return false;
    // Only a turn that backed up is verified; a mark without one is not a
    // database's.
    if (const qsizetype current = CurrentIndex(); current >= 0 && awaitingVerify_) {
        turns_[std::size_t(current)] |= held ? kVerified : kVerifyFailed;
        EndTurn(true);
    }
    return true;
}

bool BatchProgress::Take(const DiagRecord& record)
{
    if (databases_.isEmpty())
        return false;
    const QString current = CurrentName();
    const int done = done_, percent = percent_;
    if (cleanUp_.began) {
        if (record.error)
            cleanUp_.errors.push_back(record);
        else
            TakeMark(record);
        return false;
    }
    if (TakeMark(record))
        return CurrentName() != current || done_ != done || percent_ != percent;
    const ProgressMessage m = ParseProgressMessage(record, databases_);
    using Kind = ProgressMessage::Kind;
    if (record.error) {
        // An error that names a checked database in quotes is that one's
        // (3147 'tempdb', 911, 5011, 3035 "X"); if the batch has not passed
        // it, the server works on it now. Any other is the current turn's.
        QString named = FirstQuotedName(record.message, databases_);
        if (named.isEmpty())
            named = FirstQuotedName(record.message, databases_, QLatin1Char('"'));
        qsizetype at = named.isEmpty() ? -1 : IndexOf(named);
        if (at >= done_ && at != CurrentIndex()) {
            done_ = int(at);
            named_ = named;
            namedAt_ = at;
            percent_ = 0;
            awaitingVerify_ = false;
        }
        if (at < 0)
            at = CurrentIndex();
        if (at >= 0) {
            Reached(at);
            errors_[at].push_back(record);
        }
    }
    switch (m.kind) {
    case Kind::Percent:
        // A backup's percentages only grow: a smaller one is the next
        // database's, after an end the server did not report to us. A verify
        // reports none: one while it is awaited is the next backup's.
        if (m.percent < percent_ || awaitingVerify_)
            EndTurn(false);
        percent_ = m.percent;
        Reached(CurrentIndex());
        break;
    case Kind::NamesDatabase: {
        // Checked databases before it were skipped (dropped since the
        // listing) or failed without an end we saw.
        const qsizetype at = IndexOf(m.database);
        if (awaitingVerify_ && at != CurrentIndex())
            EndTurn(false);
        if (at > done_)
            done_ = int(at);
        named_ = m.database;
        namedAt_ = at;
        Reached(at);
        break;
    }
    case Kind::EntersDatabase:
        // Only a checked database not yet done counts: a USE of the EXEC'd
        // text names one, while the context going back afterwards names the
        // connection's own, which may be checked too. So entering never counts
        // as progress; only the shrink's end does.
        if (const qsizetype at = IndexOf(m.database); at >= done_) {
            named_ = m.database;
            namedAt_ = at;
            Reached(at);
        }
        break;
    case Kind::BackupEnded:
        // The verify's own 3013 ends nothing: its mark does.
        if (awaitingVerify_)
            break;
        if (verify_ && Is(record, ServerMessageNumber::BackupSucceeded)) {
            if (const qsizetype current = CurrentIndex(); current >= 0) {
                turns_[std::size_t(current)] |= kBackedUp | kReached;
                awaitingVerify_ = true;
            }
            break;
        }
        if (done_ < Total() || !named_.isEmpty()) {
            if (const qsizetype current = CurrentIndex(); current >= 0 && Is(record, ServerMessageNumber::BackupSucceeded))
                turns_[std::size_t(current)] |= kBackedUp;
            EndTurn(true);
        }
        break;
    case Kind::ShrinkEnded:
        if (done_ < Total() || !named_.isEmpty())
            EndTurn(true);
        break;
    case Kind::Other:
        break;
    }
    return CurrentName() != current || done_ != done || percent_ != percent;
}

} // namespace orvandel
