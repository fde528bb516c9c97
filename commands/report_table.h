#pragma once
// A per-item outcome as a table of texts: what a box shows behind 显示详情…,
// what a copy puts on the clipboard, what a log or a terminal prints.

#include <QString>
#include <QStringList>
#include <vector>

namespace orvandel {

struct ReportTable {
    QStringList columns;
    std::vector<QStringList> rows; // each with one cell per column, in the server's order
    std::vector<bool> marked;      // per row: it needs the user's attention (failed, missing, left in SIMPLE)

    bool Empty() const { return rows.empty(); }
    // The header and every row, cells separated by tabs, one row a line; a
    // line break inside a cell becomes a blank.
    QString TabSeparated() const;
};

} // namespace orvandel
