#pragma once
// What a batch hands back, whichever client library read it.

#include "dataaccess/errors.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <vector>

namespace orvandel {

// A hint only: it never faults, whatever the address.
inline void PrefetchForWrite(const void* address)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// One row set, fetched whole: every cell, row after row, columns.size()
// cells each. The cells are the strings the caller gets: reading one shares
// it, so a listing's names are decoded and allocated once. Emptied, it keeps
// its room for the next listing.
//
// The cells are a QStringList, not a vector: it grows by realloc, which moves
// a block mapped on its own without copying it, and a one-column row set
// hands its cells over whole.
class RowSet {
public:
    QStringList columns;

    std::size_t rowCount() const { return columns.isEmpty() ? 0 : cellCount() / std::size_t(columns.size()); }
    std::size_t cellCount() const { return std::size_t(cells_.size()); }
    // NULL reads as "".
    const QString& Cell(std::size_t index) const { return cells_.at(qsizetype(index)); }
    // Every row's cell of one column, in row order; a one-column row set's
    // cells themselves, shared.
    QStringList Column(qsizetype column) const
    {
        if (columns.size() == 1)
            return cells_;
        QStringList values;
        values.reserve(qsizetype(rowCount()));
        for (qsizetype i = column; i < cells_.size(); i += columns.size())
            values.append(cells_.at(i));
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

    void AppendUtf8(const char* data, qsizetype size) { cells_.append(QString::fromUtf8(data, size)); }
    void Append(QString cell) { cells_.append(std::move(cell)); }
    void AppendNull() { cells_.emplaceBack(); }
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
    // Readies the cell's string for a reference to be taken or dropped. The
    // strings were written long before they are read, and one a few rows
    // ahead is no longer in the cache.
    void Prefetch(std::size_t index) const
    {
        if (index < cellCount())
            PrefetchForWrite(const_cast<QString&>(Cell(index)).data_ptr().d_ptr()); // no detach: only reads the pointer
    }
    void Clear()
    {
        columns.clear();
        cells_.clear();
        lossy_.clear();
    }
    // How many rows ahead a reader in row order fetches.
    static constexpr std::size_t kPrefetchAhead = 12;

private:
    QStringList cells_;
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
