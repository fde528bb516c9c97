#pragma once
// The per-item outcome behind a box's 显示详情…: a table over a model, so that
// the 32,767 rows of a whole instance open at once and scroll smoothly. Rows
// that need attention carry an icon and a colour; any column sorts, those
// rows first by 结果; Ctrl+C and 复制 copy the table with its header.
// UI thread only.

#include "commands/report_table.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

class QTableView;

namespace orvandel {

class OutcomeTableModel final : public QAbstractTableModel {
public:
    explicit OutcomeTableModel(ReportTable table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Column -1: the server's order. The rows that need attention sort as the
    // smallest, so that an ascending sort puts them first.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The rows in their shown order, as tab-separated text with the header.
    QString TabSeparated() const;
    bool Marked(int row) const;

private:
    ReportTable table_;
    std::vector<int> order_; // shown row -> table row
};

class OutcomeTableDialog final : public QDialog {
public:
    OutcomeTableDialog(ReportTable table, QWidget* parent);
    QTableView* View() const { return view_; }
    void Copy() const;
    // As a click on the column's header does: ascending, then reversed.
    void SortBy(int column);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    OutcomeTableModel* model_;
    QTableView* view_;
};

} // namespace orvandel
