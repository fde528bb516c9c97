#include "batches/name_list.h"

#include "dataaccess/core_text.h"

#include "dataaccess/errors.h"

#include <algorithm>
#include <cstring>

namespace orvandel {

namespace {

QString CodePoint(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, u'0'));
}

// The name as a message shows it: control characters, lone surrogates, the
// decoder's U+FFFD and an invisible U+FEFF as <U+XXXX>, so that what is wrong
// can be seen.
QString Visible(const QString& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += c;
            out += name[++i];
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter
                   || c == QChar::ByteOrderMark) {
            out += CodePoint(c.unicode());
        } else {
            out += c;
        }
    }
    return out;
}

// The first character of the name that cannot reach the server; none: -1.
qsizetype UnsendableAt(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate() || c.isNull())
            return i;
    }
    return -1;
}

// Whether the text may hold U+0000 or a surrogate, paired or not: a loop
// without early exit, which the compiler turns into vector code, so that a
// list of every database of an instance is passed in a millisecond or two.
bool MayBeUnsendable(QStringView text)
{
    bool suspect = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        suspect |= (u == 0) | (char16_t(u - 0xD800u) < 0x800u);
    }
    return suspect;
}

// The length of the text's literal: N, two apostrophes, and the text with
// each of its apostrophes doubled.
qsizetype LiteralSize(QStringView text)
{
    qsizetype apostrophes = 0;
    for (const QChar c : text)
        apostrophes += c.unicode() == u'\'';
    return 3 + text.size() + apostrophes;
}

// Writes the text's literal at out, LiteralSize(text) characters; returns its end.
QChar* WriteLiteral(QStringView text, QChar* out)
{
    *out++ = QLatin1Char('N');
    *out++ = QLatin1Char('\'');
    for (qsizetype at; (at = text.indexOf(u'\'')) >= 0; text = text.sliced(at + 1)) {
        out = std::copy(text.begin(), text.begin() + at + 1, out);
        *out++ = QLatin1Char('\'');
    }
    out = std::copy(text.begin(), text.end(), out);
    *out++ = QLatin1Char('\'');
    return out;
}

} // namespace

QString UnicodeLiteral(const QString& text)
{
    QString literal(LiteralSize(text), Qt::Uninitialized);
    WriteLiteral(text, literal.data());
    return literal;
}

void RequireSendableNames(std::span<const CheckListItem> items)
{
    for (const CheckListItem& item : items) {
        if (item.checked && item.unconvertible) {
            // What the reader made of the server's name says how it was lost:
            // the decoder's U+FFFD for bytes that were not UTF-8, else db-lib's
            // '?' for a character it could not convert.
            if (item.text.contains(QChar(QChar::ReplacementCharacter)))
                throw DataAccessError(CoreText("数据库“%1”的名称从服务器读出的字节不是有效的 UTF-8（显示为 %2），"
                                               "读出的名称与服务器上的不同，因此未执行任何操作")
                                          .arg(Visible(item.text), CodePoint(QChar::ReplacementCharacter)));
            throw DataAccessError(CoreText("数据库“%1”的名称含有客户端库无法转换的字符（显示为“?”），"
                                           "可能与另一个数据库的名称相同，因此未执行任何操作")
                                      .arg(Visible(item.text)));
        }
        if (!item.checked || !MayBeUnsendable(item.text))
            continue;
        const qsizetype at = UnsendableAt(item.text);
        if (at < 0)
            continue;
        const QChar c = item.text[at];
        const QString what = c.isNull() ? CoreText("空字符 %1").arg(CodePoint(0))
                                        : CoreText("不成对的代理项 %1").arg(CodePoint(c.unicode()));
        throw DataAccessError(CoreText("数据库“%1”的名称含有%2，无法原样发送到服务器，因此未执行任何操作")
                                  .arg(Visible(item.text), what));
    }
}

namespace {

// The checked items' literals joined by commas, sized first and written in
// place: with a whole instance checked the text runs to megabytes, and
// growing it, or quoting each name into a text of its own, would copy it
// several times over.
QString QuotedList(std::span<const CheckListItem> items)
{
    qsizetype size = 0;
    for (const CheckListItem& item : items)
        if (item.checked)
            size += (size ? 1 : 0) + LiteralSize(item.text);
    QString list(size, Qt::Uninitialized);
    QChar* out = list.data();
    for (const CheckListItem& item : items) {
        if (!item.checked)
            continue;
        if (out != list.data())
            *out++ = QLatin1Char(',');
        out = WriteLiteral(item.text, out);
    }
    Q_ASSERT(out == list.data() + size);
    return list;
}

// The key's collation is binary: a name matches only itself, as the server
// holds it, and the lookups seek on the key. A name typed twice is dropped
// with the server's informational message 3604, not refused.
constexpr QStringView kNamesTable =
    u"declare @names table (name sysname collate Latin1_General_BIN2 primary key with (ignore_dup_key = on))";
constexpr QStringView kInsert = u" insert into @names (name) values ";
constexpr QStringView kInNamesTable = u" collate Latin1_General_BIN2 in (select name from @names)";

QChar* Write(QStringView text, QChar* out)
{
    return std::copy(text.begin(), text.end(), out);
}

} // namespace

QString BuildQuotedNameList(std::span<const CheckListItem> items)
{
    RequireSendableNames(items);
    return QuotedList(items);
}

NameFilter BuildNameFilter(std::span<const CheckListItem> items)
{
    RequireSendableNames(items);
    qsizetype checked = 0;
    qsizetype literals = 0;
    for (const CheckListItem& item : items) {
        if (item.checked) {
            ++checked;
            literals += LiteralSize(item.text);
        }
    }
    NameFilter names;
    if (checked <= kMaxListedNames) {
        names.list = QuotedList(items);
        return names;
    }
    // Each row is "(literal)", the rows of one insert joined by commas.
    const qsizetype inserts = (checked + kMaxListedNames - 1) / kMaxListedNames;
    const qsizetype size = kNamesTable.size() + inserts * kInsert.size() + literals + 2 * checked + (checked - inserts);
    QString head(size, Qt::Uninitialized);
    QChar* out = Write(kNamesTable, head.data());
    qsizetype row = 0;
    for (const CheckListItem& item : items) {
        if (!item.checked)
            continue;
        if (row == 0)
            out = Write(kInsert, out);
        else
            *out++ = QLatin1Char(',');
        *out++ = QLatin1Char('(');
        out = WriteLiteral(item.text, out);
        *out++ = QLatin1Char(')');
        row = row + 1 == kMaxListedNames ? 0 : row + 1;
    }
    Q_ASSERT(out == head.data() + size);
    names.head = std::move(head);
    return names;
}

QString NameFilter::Predicate(QStringView column) const
{
    if (head.isEmpty())
        return column.toString() + QLatin1String(" in (") + list + QLatin1Char(')');
    return column.toString().append(kInNamesTable);
}

QString NameFilter::Enclose(QStringView before, QStringView column, QStringView after) &&
{
    if (head.isEmpty())
        return EncloseList(std::move(list), before.toString().append(column).append(QLatin1String(" in (")),
                           QString(QLatin1Char(')')).append(after));
    // The head is the bulk of the text: it grows where it lies.
    QString text = std::move(head);
    text.reserve(text.size() + 1 + before.size() + column.size() + kInNamesTable.size() + after.size());
    text += QLatin1Char(' ');
    text += before;
    text += column;
    text += kInNamesTable;
    text += after;
    return text;
}

QString EncloseList(QString list, QStringView head, QStringView tail)
{
    const qsizetype middle = list.size();
    // A list of its own is grown where it lies (a large one is remapped, not
    // copied) and shifted along; a shared one is copied once, into its place.
    list.reserve(head.size() + middle + tail.size());
    list.resize(head.size() + middle + tail.size());
    QChar* text = list.data();
    std::memmove(text + head.size(), text, size_t(middle) * sizeof(QChar));
    std::copy(head.begin(), head.end(), text);
    std::copy(tail.begin(), tail.end(), text + head.size() + middle);
    return list;
}

QStringList CheckedNames(std::span<const CheckListItem> items)
{
    QStringList names;
    for (const CheckListItem& item : items)
        if (item.checked)
            names << item.text;
    return names;
}

} // namespace orvandel
