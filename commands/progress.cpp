#include "commands/progress.h"

#include <QRegularExpression>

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
// one where two begin at the same place.
QString FirstQuotedName(const QString& text, const QStringList& databases)
{
    QString found;
    qsizetype at = -1;
    for (const QString& name : databases) {
        const qsizetype i = text.indexOf(QLatin1Char('\'') + name + QLatin1Char('\''));
        if (i < 0)
            continue;
        if (at < 0 || i < at || (i == at && name.size() > found.size())) {
            at = i;
            found = name;
        }
    }
    return found;
}

QString Captured(const QRegularExpression& pattern, const QString& text)
{
    const QRegularExpressionMatch m = pattern.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

ProgressMessage ParseProgressMessage(const DiagRecord& record, const QStringList& databases)
{
    using Kind = ProgressMessage::Kind;
    const QString& text = record.message;
    ProgressMessage out;
    if (Is(record, ServerMessageNumber::PercentProcessed)) {
        static const QRegularExpression english(QStringLiteral("^(\\d+) percent processed\\.$"));
        const QRegularExpressionMatch m = english.match(text);
        const int percent = m.hasMatch() ? m.captured(1).toInt() : FirstNumber(text);
        if (percent >= 0 && percent <= 100) {
            out.kind = Kind::Percent;
            out.percent = percent;
        }
    } else if (Is(record, ServerMessageNumber::PagesProcessed)) {
        // The name is written as it is, apostrophes undoubled: the greedy
        // group runs to the last "', file '".
        static const QRegularExpression english(
            QStringLiteral("^Processed \\d+ pages for database '(.*)', file '.*' on file \\d+\\.$"));
        out.database = Captured(english, text);
        if (out.database.isEmpty())
            out.database = FirstQuotedName(text, databases);
        if (!out.database.isEmpty())
            out.kind = Kind::NamesDatabase;
    } else if (Is(record, ServerMessageNumber::DatabaseContextChanged)) {
        static const QRegularExpression english(QStringLiteral("^Changed database context to '(.*)'\\.$"));
        out.database = Captured(english, text);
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

BatchProgress::BatchProgress(QStringList databases) : databases_(std::move(databases))
{
    index_.reserve(databases_.size());
    // The first of equal names, as a search from the front finds it.
    for (qsizetype i = databases_.size() - 1; i >= 0; --i)
        index_.insert(databases_.at(i), i);
}

qsizetype BatchProgress::IndexOf(const QString& name) const
{
    return index_.value(name, -1);
}

QString BatchProgress::Current() const
{
    if (!named_.isEmpty())
        return named_;
    return done_ < databases_.size() ? databases_.at(done_) : QString();
}

void BatchProgress::EndTurn()
{
    const qsizetype at = named_.isEmpty() ? -1 : IndexOf(named_);
    done_ = at >= 0 ? std::max(done_, int(at) + 1) : std::min(done_ + 1, Total());
    named_.clear();
    percent_ = 0;
}

bool BatchProgress::Take(const DiagRecord& record)
{
    if (databases_.isEmpty())
        return false;
    const QString current = Current();
    const int done = done_, percent = percent_;
    const ProgressMessage m = ParseProgressMessage(record, databases_);
    using Kind = ProgressMessage::Kind;
    switch (m.kind) {
    case Kind::Percent:
        // A backup's percentages only grow: a smaller one is the next
        // database's, after an end the server did not report to us.
        if (m.percent < percent_)
            EndTurn();
        percent_ = m.percent;
        break;
    case Kind::NamesDatabase: {
        // Checked databases before it were skipped (dropped since the
        // listing) or failed without an end we saw.
        const qsizetype at = IndexOf(m.database);
        if (at > done_)
            done_ = int(at);
        named_ = m.database;
        break;
    }
    case Kind::EntersDatabase:
        // Only a checked database not yet done counts: a USE of the EXEC'd
        // text names one, while the context going back afterwards names the
        // connection's own, which may be checked too. So entering never counts
        // as progress; only the shrink's end does.
        if (IndexOf(m.database) >= done_)
            named_ = m.database;
        break;
    case Kind::BackupEnded:
    case Kind::ShrinkEnded:
        if (done_ < Total() || !named_.isEmpty())
            EndTurn();
        break;
    case Kind::Other:
        break;
    }
    return Current() != current || done_ != done || percent_ != percent;
}

} // namespace orvandel
