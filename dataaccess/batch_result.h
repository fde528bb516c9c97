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
class RowSet {
public:
    QStringList columns;

    std::size_t rowCount() const { return columns.isEmpty() ? 0 : cells_.size() / std::size_t(columns.size()); }
    std::size_t cellCount() const { return cells_.size(); }
    // NULL reads as "".
    const QString& Cell(std::size_t index) const { return cells_[index]; }

    void AppendUtf8(const char* data, qsizetype size) { cells_.push_back(QString::fromUtf8(data, size)); }
    void Append(const QString& cell) { cells_.push_back(cell); }
    void AppendNull() { cells_.emplace_back(); }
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
        if (index < cells_.size())
            PrefetchForWrite(const_cast<QString&>(cells_[index]).data_ptr().d_ptr()); // no detach: only reads the pointer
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
    std::vector<QString> cells_;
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
