#include "app/check_list_accessible.h"

#include "app/check_list_box.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace orvandel {

namespace {

class ItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ItemAccessible(CheckListBox* list, int row) : list_(list), row_(row) {}

    int Row() const { return row_; }

    bool isValid() const override { return list_ && row_ >= 0 && row_ < list_->Count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return list_->Text(row_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = list_->visualRect(Index());
        return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    // A check box in the list: the bridge tells a screen reader an item's check
    // state only for a role that has one (it does not pass on "checkable").
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = list_->Checked(row_);
        s.selectable = true;
        s.selected = list_->selectionModel()->isSelected(Index());
        s.focusable = true;
        s.focused = list_->hasFocus() && list_->currentIndex() == Index();
        s.invisible = !list_->isVisible() || !list_->viewport()->rect().intersects(list_->visualRect(Index()));
        s.offscreen = s.invisible;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override
    {
        if (action != toggleAction() || !isValid())
            return;
        const bool checked = list_->Checked(row_);
        list_->model()->setData(Index(), checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }

private:
    QModelIndex Index() const { return list_->model()->index(row_, 0); }

    QPointer<CheckListBox> list_;
    int row_;
};

// The interfaces handed out for each list, by row; Qt owns them once registered.
std::unordered_map<const CheckListBox*, std::unordered_map<int, QAccessible::Id>>& Items()
{
    static std::unordered_map<const CheckListBox*, std::unordered_map<int, QAccessible::Id>> items;
    return items;
}

QAccessibleInterface* ItemOf(CheckListBox* list, int row)
{
    auto& ids = Items()[list];
    if (const auto it = ids.find(row); it != ids.end())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second))
            return known;
    auto* item = new ItemAccessible(list, row);
    ids[row] = QAccessible::registerAccessibleInterface(item);
    return item;
}

class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(CheckListBox* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return List()->Count(); }
    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < List()->Count() ? ItemOf(List(), index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* item = dynamic_cast<const ItemAccessible*>(child);
        return item && item->parent() == this ? item->Row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = List()->indexAt(List()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? ItemOf(List(), index.row()) : nullptr;
    }

private:
    CheckListBox* List() const { return static_cast<CheckListBox*>(widget()); }
};

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    if (auto* list = dynamic_cast<CheckListBox*>(object))
        return new ListAccessible(list);
    return nullptr;
}

} // namespace

void InstallCheckListAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ForgetCheckListItems(CheckListBox* list)
{
    const auto it = Items().find(list);
    if (it == Items().end())
        return;
    for (const auto& [row, id] : it->second)
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
    Items().erase(it);
}

void NotifyCheckChanged(CheckListBox* list, int first, int last)
{
    if (!QAccessible::isActive() || first < 0 || last < first)
        return;
    // 全部选中 over 32,767 rows: one event per row a reader could be on, not
    // per row changed.
    std::vector<int> rows;
    if (const QModelIndex current = list->currentIndex(); current.isValid())
        rows.push_back(current.row());
    const QRect shown = list->viewport()->rect();
    const QModelIndex top = list->indexAt(shown.topLeft());
    const int from = std::max(first, top.isValid() ? top.row() : 0);
    for (int row = from; row <= last; ++row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        if (!r.intersects(shown))
            break;
        if (rows.empty() || row != rows.front())
            rows.push_back(row);
    }
    if (first == last)
        rows.assign(1, first);
    QAccessible::State changed;
    changed.checked = true;
    for (const int row : rows) {
        if (row < first || row > last)
            continue;
        QAccessibleStateChangeEvent event(ItemOf(list, row), changed);
        QAccessible::updateAccessibility(&event);
    }
}

void NotifyItemFocused(CheckListBox* list, int row)
{
    if (!QAccessible::isActive() || row < 0 || row >= list->Count())
        return;
    QAccessibleEvent event(list, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

} // namespace orvandel
