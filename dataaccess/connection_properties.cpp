#include "dataaccess/connection_properties.h"

#include "dataaccess/errors.h"

#include <QStringList>

namespace orvandel {

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

int FindKeyword(const std::vector<std::pair<QString, QString>>& items, const QString& keyword)
{
    const QString wanted = keyword.trimmed();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].first.compare(wanted, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

[[noreturn]] void Malformed(qsizetype at, const QString& what)
{
    throw DataAccessError(
        QStringLiteral("Malformed connection string at character %1: %2.").arg(at + 1).arg(what));
}

} // namespace

ConnectionProperties ConnectionProperties::Parse(const QString& text)
{
    ConnectionProperties result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (IsBlank(text[i]) || text[i] == u';'))
            ++i;
        if (i >= n)
            break;

        // Keyword: up to the first single "="; OLE DB writes a literal "=" in a keyword as "==".
        const qsizetype keywordStart = i;
        QString keyword;
        for (;;) {
            if (i >= n || text[i] == u';')
                Malformed(keywordStart, QStringLiteral("\"%1\" has no \"=\"")
                                                  .arg(text.mid(keywordStart, i - keywordStart).trimmed()));
            if (text[i] == u'=') {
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
        keyword = keyword.trimmed();
        if (keyword.isEmpty())
            Malformed(keywordStart, QStringLiteral("a value without a keyword"));

        while (i < n && IsBlank(text[i]))
            ++i;

        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i];
            const qsizetype quoteAt = i++;
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                Malformed(quoteAt, QStringLiteral("the value of \"%1\" has no closing %2")
                                             .arg(keyword, QString(quote)));
            while (i < n && IsBlank(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                Malformed(i, QStringLiteral("text after the quoted value of \"%1\"").arg(keyword));
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = text.mid(start, i - start).trimmed();
        }

        const int at = FindKeyword(result.items_, keyword);
        if (at >= 0)
            result.items_[at].second = value;
        else
            result.items_.emplace_back(keyword, value);
    }
    return result;
}

std::optional<QString> ConnectionProperties::Value(const QString& keyword) const
{
    const int at = FindKeyword(items_, keyword);
    if (at < 0)
        return std::nullopt;
    return items_[at].second;
}

void ConnectionProperties::Set(const QString& keyword, const QString& value)
{
    const int at = FindKeyword(items_, keyword);
    if (at >= 0)
        items_[at].second = value;
    else
        items_.emplace_back(keyword.trimmed(), value);
}

void ConnectionProperties::Remove(const QString& keyword)
{
    const int at = FindKeyword(items_, keyword);
    if (at >= 0)
        items_.erase(items_.begin() + at);
}

namespace {

QString QuoteValue(const QString& value)
{
    const bool needs = value.contains(u';')
        || (!value.isEmpty() && (IsBlank(value.front()) || IsBlank(value.back())
                                 || value.front() == u'"' || value.front() == u'\''));
    if (!needs)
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

} // namespace

QString ConnectionProperties::ToString() const
{
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(items_.size()));
    for (const auto& [keyword, value] : items_) {
        QString k = keyword;
        k.replace(QStringLiteral("="), QStringLiteral("=="));
        parts << k + u'=' + QuoteValue(value);
    }
    return parts.join(u';');
}

} // namespace orvandel
