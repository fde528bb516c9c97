#pragma once
// The check list behind chklst1: the database list, held in a model, so that
// the 32,767 databases of one instance fill the list in linear time and only
// the visible rows are laid out and painted. The model only toggles the
// list's checks; a command takes the list whole.
// Threading: UI thread only.

#include "connection/database_list.h"
#include "dataaccess/text_list.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <vector>

namespace orvandel {

class CheckListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every item by the list's, in its order, with its checks.
    void SetList(DatabaseList list);
    const DatabaseList& List() const { return list_; }
    QString Text(int row) const { return list_.Name(row); }
    bool Checked(int row) const { return list_.Checked(row); }
    // Checks or unchecks every item at once, as the user's 全部选中 and 全部取消 do.
    void SetAllChecked(bool checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The names stay as the listing held them; the view asks for the few it shows.
    DatabaseList list_;
};

// A list that does not sort and selects one item at a time; the user alone
// sets check marks, with a click on the check box or the space bar, or all of
// them at once from the context menu (全部选中 Ctrl+A, 全部取消 Ctrl+Shift+A).
class CheckListBox final : public QListView {
public:
    explicit CheckListBox(QWidget* parent = nullptr);
    ~CheckListBox() override;

    void Clear() { model_->SetList({}); }
    void SetList(DatabaseList list) { model_->SetList(std::move(list)); }
    // Every name unchecked; unconvertible: indexes of names the client
    // library could not read whole.
    void SetNames(TextList names, std::vector<qsizetype> unconvertible = {})
    {
        model_->SetList(DatabaseList(std::move(names), std::move(unconvertible)));
    }
    int Count() const { return model_->rowCount(); }
    // Shares the names: a copy costs the checks' bits, not 32,767 strings.
    const DatabaseList& List() const { return model_->List(); }
    QString Text(int row) const { return model_->Text(row); }
    bool Checked(int row) const { return model_->Checked(row); }
    void SetAllChecked(bool checked) { model_->SetAllChecked(checked); }

    static constexpr int kItemHeight = 13;

    // Where an input method or the Menu key's context menu goes: the current
    // item's text as far as it is shown, not the middle of its whole row.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    CheckListModel* model_;
};

} // namespace orvandel
