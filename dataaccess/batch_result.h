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
// cells each. A one-column row set (a listing's names) is handed over whole,
// as one compact list of texts (dataaccess/text_list.h); the cells of a wider
// one are read one by one into the caller's rows, and are strings that a
// reader shares rather than copies. The columns are set before the first cell.
class RowSet {
public:
    QStringList columns;

    std::size_t rowCount() const { return columns.isEmpty() ? 0 : cellCount() / std::size_t(columns.size()); }
    std::size_t cellCount() const { return std::size_t(Single() ? texts_.size() : cells_.size()); }
    // NULL reads as "".
    QString Cell(std::size_t index) const
    {
        return Single() ? texts_.at(qsizetype(index)) : cells_.at(qsizetype(index));
    }
    // Every row's cell of one column, in row order; a one-column row set's
    // cells themselves, shared.
    TextList Column(qsizetype column) const
    {
        if (Single())
            return texts_;
        TextList values;
        values.Reserve(qsizetype(rowCount()));
        for (qsizetype i = column; i < cells_.size(); i += columns.size())
            values.Append(cells_.at(i));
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

    void AppendUtf8(const char* data, qsizetype size)
    {
        const std::size_t index = cellCount();
        bool exact = true;
        if (Single()) {
            exact = texts_.AppendUtf8(QByteArrayView(data, size));
        } else if (const QString* same = SameAsAbove(index, data, size)) {
            // A value that repeats down a column (a flag, a count) is one
            // string, shared: 32,767 rows would otherwise hold 32,767 of them.
            cells_.append(*same);
        } else {
            // The decoder sizes a string by its bytes: past ASCII up to three
            // times the room it needs, which 32,767 rows would keep as megabytes of nothing.
            QString cell = DecodeUtf8(QByteArrayView(data, size), exact);
            if (cell.capacity() > cell.size())
                cell.squeeze();
            cells_.append(std::move(cell));
        }
        if (!exact)
            MarkUnconvertible(index);
    }
    void Append(const QString& cell)
    {
        if (Single())
            texts_.Append(cell);
        else
            cells_.append(cell);
    }
    void AppendNull()
    {
        if (Single())
            texts_.Append(QStringView());
        else
            cells_.emplaceBack();
    }
    // The client library put its own characters ('?') in place of some it
    // could not convert, or its bytes were not UTF-8: the text is not what
    // the server sent.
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
    // Empties the row set; its room stays for the next rows.
    void Clear()
    {
        columns.clear();
        texts_.Clear();
        cells_.clear();
        lossy_.clear();
    }

private:
    bool Single() const { return columns.size() == 1; }
    // The cell above the one at index, in the same column, when the bytes are
    // ASCII and spell exactly that text; else null.
    const QString* SameAsAbove(std::size_t index, const char* data, qsizetype size) const
    {
        const std::size_t width = std::size_t(columns.size());
        if (width == 0 || index < width || (!lossy_.empty() && Unconvertible(index - width)))
            return nullptr;
        const QString& above = cells_.at(qsizetype(index - width));
        if (above.size() != size)
            return nullptr;
        for (qsizetype i = 0; i < size; ++i)
            if (static_cast<unsigned char>(data[i]) >= 0x80 || above.at(i).unicode() != char16_t(data[i]))
                return nullptr;
        return &above;
    }

    TextList texts_;     // the cells of a one-column row set
    QStringList cells_;  // the cells of a wider one
    // Sorted indexes of the marked cells; most listings have none.
    std::vector<std::size_t> lossy_;
};

// How a batch ended, beside what it handed back. Its messages and errors are
// not here: each went to the statement's MessageHandler as it came.
struct BatchOutcome {
    using Ending = orvandel::Ending;
    std::optional<RowSet> firstRowSet;
    Ending ending = Ending::Completed;
    bool anyError = false;            // an error came among the messages
    bool connectionLost = false;      // the connection cannot be used again
};

} // namespace orvandel
