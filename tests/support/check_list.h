#pragma once
// The window's check list as tests read and set it: through the model the
// view shows, row by row, as the user sees it.

#include "app/check_list_box.h"

#include <QAbstractItemView>
#include <QStringList>

namespace orvandel::fixtures {

inline int ItemCount(const QAbstractItemView* list)
{
    return list->model()->rowCount();
}

inline QString ItemText(const QAbstractItemView* list, int row)
{
    return list->model()->index(row, 0).data(Qt::DisplayRole).toString();
}

inline QStringList ItemTexts(const QAbstractItemView* list)
{
    QStringList texts;
    for (int row = 0; row < ItemCount(list); ++row)
        texts << ItemText(list, row);
    return texts;
}

inline bool ItemChecked(const QAbstractItemView* list, int row)
{
    return list->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

inline int CheckedCount(const QAbstractItemView* list)
{
    int n = 0;
    for (int row = 0; row < ItemCount(list); ++row)
        n += ItemChecked(list, row);
    return n;
}

// Sets the check mark as a click on the item's check box would.
inline bool CheckItem(QAbstractItemView* list, int row)
{
    return list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

inline bool UncheckItem(QAbstractItemView* list, int row)
{
    return list->model()->setData(list->model()->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
}

} // namespace orvandel::fixtures
