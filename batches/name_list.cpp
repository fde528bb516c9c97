#include "batches/name_list.h"

#include "dataaccess/errors.h"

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

} // namespace

QString UnicodeLiteral(const QString& text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("N'") + doubled + QLatin1Char('\'');
}

void RequireSendableNames(std::span<const CheckListItem> items)
{
    for (const CheckListItem& item : items) {
        if (!item.checked)
            continue;
        const qsizetype at = UnsendableAt(item.text);
        if (at < 0)
            continue;
        const QChar c = item.text[at];
        const QString what = c.isNull() ? QStringLiteral("空字符 %1").arg(CodePoint(0))
                                        : QStringLiteral("不成对的代理项 %1").arg(CodePoint(c.unicode()));
        throw DataAccessError(QStringLiteral("数据库“%1”的名称含有%2，无法原样发送到服务器，因此未执行任何操作")
                                  .arg(Visible(item.text), what));
    }
}

QString BuildQuotedNameList(std::span<const CheckListItem> items)
{
    RequireSendableNames(items);
    QString list;
    for (const CheckListItem& item : items) {
        if (!item.checked)
            continue;
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += UnicodeLiteral(item.text);
    }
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
