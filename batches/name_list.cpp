#include "batches/name_list.h"

namespace orvandel {

QString UnicodeLiteral(const QString& text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("N'") + doubled + QLatin1Char('\'');
}

QString BuildQuotedNameList(std::span<const CheckListItem> items)
{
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

} // namespace orvandel
