#include "dataaccess/connection_properties.h"

#include "dataaccess/errors.h"

namespace orvandel {

namespace {

constexpr qsizetype kMessagePrefix = 40;

// Only these are trimmed: Unicode blanks (U+3000, U+00A0) and \v, \f are part
// of a value, and the writer quotes a value that has them at its ends.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

QString TrimBlanks(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return begin == 0 && end == s.size() ? s : s.mid(begin, end - begin);
}

QString Folded(const QString& keyword)
{
    return TrimBlanks(keyword).toCaseFolded();
}

[[noreturn]] void Malformed(qsizetype at, const QString& what)
{
    throw DataAccessError(
        QStringLiteral("Malformed connection string at character %1: %2.").arg(at + 1).arg(what));
}

} // namespace

QString ShortForMessage(const QString& text)
{
    if (text.size() <= kMessagePrefix)
        return text;
    qsizetype cut = kMessagePrefix;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

ConnectionProperties ConnectionProperties::Parse(const QString& text)
{
    ConnectionProperties result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    QString previousKeyword;
    while (i < n) {
        while (i < n && (IsBlank(text[i]) || text[i] == u';'))
            ++i;
        if (i >= n)
            break;

        // Keyword: up to the first single "="; OLE DB writes a literal "=" in a keyword as "==".
        const qsizetype keywordStart = i;
        qsizetype firstEquals = -1;
        QString keyword;
        for (;;) {
            if (i >= n || text[i] == u';') {
                // Only what stands before an "=" is quoted: what follows one
                // may be a value, and a value may be a password.
                if (firstEquals >= 0) {
                    const QString named = TrimBlanks(text.mid(keywordStart, firstEquals - keywordStart));
                    Malformed(keywordStart,
                              QStringLiteral("the keyword \"%1\" is followed by \"==\", which stands for an \"=\" "
                                             "inside a keyword; a value that starts with \"=\" must be quoted")
                                  .arg(ShortForMessage(named)));
                }
                if (previousKeyword.isEmpty())
                    Malformed(keywordStart, QStringLiteral("the text there has no \"=\" and so no keyword"));
                Malformed(keywordStart, QStringLiteral("text without \"=\" follows the value of \"%1\"")
                                            .arg(ShortForMessage(previousKeyword)));
            }
            if (text[i] == u'=') {
                if (firstEquals < 0)
                    firstEquals = i;
                if (i + 1 < n && text[i + 1] == u'=') {
                    keyword += u'=';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            keyword += text[i++];
        }
        keyword = TrimBlanks(keyword);
        if (keyword.isEmpty())
            Malformed(keywordStart, QStringLiteral("a value without a keyword"));

        while (i < n && IsBlank(text[i]))
            ++i;

        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i];
            const qsizetype quoteAt = i++;
            bool closed = false;
            qsizetype runStart = i;
            while (i < n) {
                if (text[i] == quote) {
                    value += QStringView(text).mid(runStart, i - runStart);
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        runStart = i;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                ++i;
            }
            if (!closed)
                Malformed(quoteAt, QStringLiteral("the value of \"%1\" has no closing %2")
                                       .arg(ShortForMessage(keyword), QString(quote)));
            while (i < n && IsBlank(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                Malformed(i, QStringLiteral("text after the quoted value of \"%1\"").arg(ShortForMessage(keyword)));
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = TrimBlanks(text.mid(start, i - start));
        }

        result.Set(keyword, value);
        previousKeyword = keyword;
    }
    return result;
}

std::optional<QString> ConnectionProperties::Value(const QString& keyword) const
{
    const auto it = index_.constFind(Folded(keyword));
    if (it == index_.cend())
        return std::nullopt;
    return items_[static_cast<std::size_t>(*it)].second;
}

void ConnectionProperties::Set(const QString& keyword, const QString& value)
{
    const QString key = Folded(keyword);
    if (const auto it = index_.constFind(key); it != index_.cend()) {
        items_[static_cast<std::size_t>(*it)].second = value;
        return;
    }
    index_.insert(key, static_cast<qsizetype>(items_.size()));
    items_.emplace_back(TrimBlanks(keyword), value);
}

void ConnectionProperties::Remove(const QString& keyword)
{
    const auto it = index_.constFind(Folded(keyword));
    if (it == index_.cend())
        return;
    const qsizetype at = *it;
    items_.erase(items_.begin() + at);
    index_.erase(it);
    for (auto& place : index_)
        if (place > at)
            --place;
}

namespace {

// Ends that the reader would trim, or that a person could not see.
bool IsInvisibleEnd(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

bool NeedsQuotes(const QString& value)
{
    if (value.isEmpty() || value.contains(u';'))
        return true;
    const QChar first = value.front();
    return first == u'=' || first == u'"' || first == u'\'' || IsInvisibleEnd(first) || IsInvisibleEnd(value.back());
}

QString QuoteValue(const QString& value)
{
    if (!NeedsQuotes(value))
        return value;
    // Prefer the quote the value does not hold, so that nothing needs doubling.
    if (!value.contains(u'"'))
        return u'"' + value + u'"';
    if (!value.contains(u'\''))
        return u'\'' + value + u'\'';
    QString doubled = value;
    doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString WriteKeyword(const QString& keyword)
{
    if (keyword.isEmpty() || keyword.contains(u';') || IsBlank(keyword.front()) || IsBlank(keyword.back()))
        throw DataAccessError(QStringLiteral("The keyword \"%1\" cannot be written in a connection string: a keyword "
                                             "is not empty, holds no \";\" and has no blanks at its ends.")
                                  .arg(ShortForMessage(keyword)));
    QString k = keyword;
    k.replace(QStringLiteral("="), QStringLiteral("=="));
    return k;
}

} // namespace

QString ConnectionProperties::ToString() const
{
    QString out;
    for (const auto& [keyword, value] : items_) {
        if (!out.isEmpty())
            out += u';';
        out += WriteKeyword(keyword) + u'=' + QuoteValue(value);
    }
    return out;
}

} // namespace orvandel
