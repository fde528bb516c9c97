#pragma once
// What a batch hands back, whichever client library read it.

#include "dataaccess/errors.h"
#include "dataaccess/text_list.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <vector>

namespace orvandel {

// One row set, fetched whole: every cell, row after row, columns.size()
// cells each, held as one list of texts (dataaccess/text_list.h). Emptied, it
// keeps its room for the next listing.
class RowSet {
public:
    QStringList columns;

    std::size_t rowCount() const { return columns.isEmpty() ? 0 : cellCount() / std::size_t(columns.size()); }
    std::size_t cellCount() const { return std::size_t(cells_.size()); }
    // NULL reads as "".
    QString Cell(std::size_t index) const { return cells_.at(qsizetype(index)); }
    // Every row's cell of one column, in row order; a one-column row set's
    // cells themselves, shared.
    TextList Column(qsizetype column) const
    {
        if (columns.size() == 1)
            return cells_;
        TextList values;
        values.Reserve(qsizetype(rowCount()));
        for (qsizetype i = column; i < cells_.size(); i += columns.size())
            values.AppendFrom(cells_, i);
        return values;
    }
    // The rows whose cell of one column is marked, ascending.
    std::vector<qsizetype> UnconvertibleRows(qsizetype column) const
    {
        std::vector<qsizetype> rows;
        const std::size_t width = std::size_t(columns.size());
        for (const std::size_t index : lossy_)
            if (index % width == std::size_t(column))
                rows.push_back(qsizetype(index / width));
        return rows;
    }

    void AppendUtf8(const char* data, qsizetype size) { cells_.AppendUtf8(QByteArrayView(data, size)); }
    void Append(QStringView cell) { cells_.Append(cell); }
    void AppendNull() { cells_.Append(QStringView()); }
    // The client library put its own characters ('?') in place of some it
    // could not convert: the text is not what the server sent.
    void MarkUnconvertible(std::size_t index)
    {
        if (lossy_.empty() || lossy_.back() < index)
            lossy_.push_back(index);
        else if (!std::binary_search(lossy_.begin(), lossy_.end(), index))
            lossy_.insert(std::lower_bound(lossy_.begin(), lossy_.end(), index), index);
    }
    bool Unconvertible(std::size_t index) const
    {
        return !lossy_.empty() && std::binary_search(lossy_.begin(), lossy_.end(), index);
    }
    void Clear()
    {
        columns.clear();
        cells_.Clear();
        lossy_.clear();
    }

private:
    TextList cells_;
    // Sorted indexes of the marked cells; most listings have none.
    std::vector<std::size_t> lossy_;
};

struct BatchOutcome {
    using Ending = orvandel::Ending;
    std::optional<RowSet> firstRowSet;
    std::vector<DiagRecord> errors;   // in the order the server sent them
    std::vector<DiagRecord> messages; // informational, in order
    Ending ending = Ending::Completed;
    bool connectionLost = false;      // the connection cannot be used again
};

} // namespace orvandel
