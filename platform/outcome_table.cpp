#include "platform/outcome_table.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QClipboard>
#include <QColor>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace orvandel {

namespace {

// The key that sorts by this column.
QString SortKeyText(int column);

} // namespace

OutcomeTableModel::OutcomeTableModel(ReportTable table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)), order_(table_.rows.size())
{
    table_.marked.resize(table_.rows.size(), false);
    std::iota(order_.begin(), order_.end(), 0);
}

int OutcomeTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(order_.size());
}

int OutcomeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(table_.columns.size());
}

bool OutcomeTableModel::Marked(int row) const
{
    return row >= 0 && std::size_t(row) < order_.size() && table_.marked[std::size_t(order_[std::size_t(row)])];
}

QVariant OutcomeTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto row = std::size_t(order_[std::size_t(index.row())]);
    const bool marked = table_.marked[row];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return table_.rows[row].value(index.column());
    case Qt::DecorationRole:
        if (marked && index.column() == 0)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    case Qt::ForegroundRole:
        if (marked)
            return QColor(0xA0, 0x10, 0x10);
        return {};
    case Qt::BackgroundRole:
        if (marked)
            return QColor(0xFF, 0xE8, 0xE8);
        return {};
    case Qt::AccessibleDescriptionRole:
        if (marked && index.column() == 0)
            return QStringLiteral("需要注意");
        return {};
    default:
        return {};
    }
}

namespace {

QString SortKeyText(int column)
{
    return QStringLiteral("Ctrl+%1").arg(column + 1);
}

} // namespace

QVariant OutcomeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return table_.columns.value(section);
    if (orientation == Qt::Horizontal && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
        && section < std::min<qsizetype>(table_.columns.size(), 9))
        return QStringLiteral("按此列排序：%1（再按一次反向）").arg(SortKeyText(section));
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

void OutcomeTableModel::sort(int column, Qt::SortOrder order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> rowsBefore;
    rowsBefore.reserve(std::size_t(before.size()));
    for (const QModelIndex& i : before)
        rowsBefore.push_back(order_[std::size_t(i.row())]);

    std::iota(order_.begin(), order_.end(), 0);
    if (column >= 0 && column < table_.columns.size()) {
        const auto less = [&](int a, int b) {
            const bool ma = table_.marked[std::size_t(a)], mb = table_.marked[std::size_t(b)];
            if (column == 1 && ma != mb)
                return ma;
            return table_.rows[std::size_t(a)].value(column).localeAwareCompare(
                       table_.rows[std::size_t(b)].value(column)) < 0;
        };
        if (order == Qt::AscendingOrder)
            std::stable_sort(order_.begin(), order_.end(), less);
        else
            std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return less(b, a); });
    }
    std::vector<int> shownAt(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
        shownAt[std::size_t(order_[i])] = int(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after << index(shownAt[std::size_t(rowsBefore[std::size_t(k)])], before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString OutcomeTableModel::TabSeparated() const
{
    ReportTable shown;
    shown.columns = table_.columns;
    shown.rows.reserve(order_.size());
    for (const int row : order_)
        shown.rows.push_back(table_.rows[std::size_t(row)]);
    return shown.TabSeparated();
}

OutcomeTableDialog::OutcomeTableDialog(ReportTable table, QWidget* parent)
    : QDialog(parent), model_(new OutcomeTableModel(std::move(table), this)), view_(new QTableView(this))
{
    setObjectName(QStringLiteral("outcomeTable"));
    setWindowTitle(QStringLiteral("详情"));
    setSizeGripEnabled(true);
    view_->setObjectName(QStringLiteral("outcomeTableView"));
    view_->setAccessibleName(QStringLiteral("每个数据库的结果"));
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setWordWrap(false);
    view_->setAlternatingRowColors(false);
    // Tab leaves the table for 复制 and 关闭; the arrows move between cells.
    view_->setTabKeyNavigation(false);
    view_->setTextElideMode(Qt::ElideMiddle);
    // Every row one line high: the view lays out no row it does not show.
    QHeaderView* rows = view_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    QHeaderView* columns = view_->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    // Measured on the first rows only: a whole instance is 32,767 of them.
    columns->setResizeContentsPrecision(200);
    view_->resizeColumnsToContents();
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);

    // Ctrl+C copies the whole table, not the view's current cell.
    view_->installEventFilter(this);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* copyButton = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    copyButton->setObjectName(QStringLiteral("outcomeCopy"));
    copyButton->setAutoDefault(false);
    connect(copyButton, &QPushButton::clicked, this, [this] { Copy(); });
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("outcomeClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addWidget(buttons);

    // Sorting from the keyboard: Ctrl+1 for the first column and so on, as
    // the header's tooltips say; again the same key reverses the order.
    for (int c = 0; c < std::min(model_->columnCount(), 9); ++c) {
        auto* sort = new QAction(this);
        sort->setShortcut(QKeySequence(SortKeyText(c)));
        sort->setShortcutContext(Qt::WindowShortcut);
        connect(sort, &QAction::triggered, this, [this, c] { SortBy(c); });
        addAction(sort);
    }

    // As wide as the columns and as tall as the rows ask, within the screen;
    // no column takes more than its share, a long name is cut in the middle
    // and shown whole in its tooltip and in the copy.
    const int chrome = view_->verticalHeader()->sizeHint().width() + view_->frameWidth() * 2 + 24;
    int width = chrome;
    for (int c = 0; c < model_->columnCount(); ++c)
        width += columns->sectionSize(c);
    const int height = columns->sizeHint().height() + rows->defaultSectionSize() * std::min(model_->rowCount(), 20)
        + buttons->sizeHint().height() + 48;
    QSize wanted(width, height);
    if (const QScreen* screen = parent ? parent->screen() : QApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    wanted = wanted.expandedTo(QSize(360, 200));
    const int share = std::max(60, (wanted.width() - chrome) * 2 / 5);
    for (int c = 0; c < model_->columnCount(); ++c)
        if (columns->sectionSize(c) > share)
            columns->resizeSection(c, share);
    resize(wanted);
}

void OutcomeTableDialog::SortBy(int column)
{
    QHeaderView* header = view_->horizontalHeader();
    const Qt::SortOrder order = header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder
        ? Qt::DescendingOrder
        : Qt::AscendingOrder;
    header->setSortIndicator(column, order);
}

bool OutcomeTableDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        Copy();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void OutcomeTableDialog::Copy() const
{
    QApplication::clipboard()->setText(model_->TabSeparated());
}

} // namespace orvandel
