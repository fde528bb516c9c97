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

// The name as a message shows it: control characters and lone surrogates as
// <U+XXXX>, so that what is wrong can be seen.
QString Visible(const QString& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += c;
            out += name[++i];
        } else if (c.isSurrogate() || c.category() == QChar::Other_Control) {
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
        if (item.checked && item.unconvertible)
            throw DataAccessError(CoreText("数据库“%1”的名称含有客户端库无法转换的字符（显示为“?”），"
                                           "可能与另一个数据库的名称相同，因此未执行任何操作")
                                      .arg(Visible(item.text)));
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

QString BuildQuotedNameList(std::span<const CheckListItem> items)
{
    RequireSendableNames(items);
    // Sized first and written in place: with a whole instance checked the
    // list runs to megabytes, and growing it, or quoting each name into a
    // text of its own, would copy it several times over.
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
