#include "app/check_list_box.h"

#include "app/check_list_accessible.h"

#include <QAction>
#include <QKeySequence>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace orvandel {

void CheckListModel::SetList(DatabaseList list)
{
    // One reset instead of one insertion per row: the view lays the rows out once.
    beginResetModel();
    list_ = std::move(list);
    endResetModel();
}

void CheckListModel::SetAllChecked(bool checked)
{
    if (list_.isEmpty())
        return;
    list_.SetAllChecked(checked);
    // One change for the whole range: the view repaints what it shows, once.
    emit dataChanged(index(0), index(int(list_.size()) - 1), {Qt::CheckStateRole});
}

int CheckListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(list_.size());
}

QVariant CheckListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return list_.Name(index.row());
    case Qt::CheckStateRole:
        return list_.Checked(index.row()) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool CheckListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    list_.SetChecked(index.row(), value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags CheckListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

namespace {

// The designed item height, whatever the font and the check box would ask for.
class FixedHeightDelegate final : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The style's check box is taller than the designed 13-pixel row: drawn at
// that size it is cut at the row's edges and touches its neighbours. It is
// drawn a little smaller than the row instead, at any DPI.
class FittingCheckStyle final : public QProxyStyle {
public:
    FittingCheckStyle(int rowHeight, QObject* parent) : rowHeight_(rowHeight) { setParent(parent); }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return std::min(size, rowHeight_ - 2);
        return size;
    }

private:
    int rowHeight_;
};

} // namespace

CheckListBox::CheckListBox(QWidget* parent) : QListView(parent), model_(new CheckListModel(this))
{
    setModel(model_);
    setStyle(new FittingCheckStyle(kItemHeight, this));
    setItemDelegate(new FixedHeightDelegate(kItemHeight, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has the same height: the view measures one row, not all of them.
    setUniformItemSizes(true);

    const auto add = [this](const char* name, const QString& text, const QKeySequence& keys, bool checked) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, [this, checked] { model_->SetAllChecked(checked); });
        addAction(action);
    };
    add("checkAll", QStringLiteral("全部选中"), QKeySequence(Qt::CTRL | Qt::Key_A), true);
    add("uncheckAll", QStringLiteral("全部取消"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), false);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    InstallCheckListAccessibility();
    setAccessibleName(QStringLiteral("数据库列表"));
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { ForgetCheckListItems(this); });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                if (roles.contains(Qt::CheckStateRole))
                    NotifyCheckChanged(this, from.row(), to.row());
            });
}

QVariant CheckListBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query != Qt::ImCursorRectangle || !currentIndex().isValid())
        return QListView::inputMethodQuery(query);
    // A row is as wide as the longest name asks, far wider than the list.
    const QModelIndex current = currentIndex();
    QRect shown = visualRect(current);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int text = fontMetrics().horizontalAdvance(current.data().toString());
    shown.setWidth(std::min(shown.width(), indicator + text + 3 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin)));
    shown &= viewport()->rect();
    if (shown.isEmpty())
        shown = QRect(viewport()->rect().topLeft(), QSize(1, 1));
    return shown.translated(viewport()->geometry().topLeft());
}

void CheckListBox::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // The list itself is told to assistive technology after this handler:
    // the current item follows it, so that it is what a screen reader reads.
    QMetaObject::invokeMethod(this, [this] {
        if (hasFocus() && currentIndex().isValid())
            NotifyItemFocused(this, currentIndex().row());
    }, Qt::QueuedConnection);
}

CheckListBox::~CheckListBox()
{
    ForgetCheckListItems(this);
}

} // namespace orvandel
