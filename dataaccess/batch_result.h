#pragma once
// What a batch hands back, whichever client library read it.

#include "dataaccess/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvandel {

// One row set, fetched whole: the text of every cell, row after row,
// columns.size() cells each, as UTF-8 in one buffer. 32,767 names are then
// one allocation, not 32,767, the buffer serves the next listing again, and
// each name is decoded once, when it is read.
class RowSet {
public:
    QStringList columns;

    std::size_t rowCount() const { return columns.isEmpty() ? 0 : ends_.size() / std::size_t(columns.size()); }
    std::size_t cellCount() const { return ends_.size(); }
    // UTF-8, valid until the row set changes. NULL reads as "".
    QByteArrayView Cell(std::size_t index) const
    {
        const qsizetype begin = index == 0 ? 0 : ends_[index - 1];
        return QByteArrayView(text_.constData() + begin, ends_[index] - begin);
    }

    void AppendUtf8(const char* data, qsizetype size)
    {
        text_.append(data, size);
        ends_.push_back(text_.size());
    }
    void Append(const QString& cell)
    {
        const QByteArray utf8 = cell.toUtf8();
        AppendUtf8(utf8.constData(), utf8.size());
    }
    void AppendNull() { ends_.push_back(text_.size()); }
    // Empty again; the memory stays for the next rows.
    void Clear()
    {
        columns.clear();
        text_.resize(0);
        ends_.clear();
    }

private:
    QByteArray text_;
    std::vector<qsizetype> ends_; // where each cell ends in text_
};

struct BatchOutcome {
    // How the reading ended. Anything but Completed means the batch was cut
    // short; the records say what the server and the library reported on the way.
    enum class Ending {
        Completed,
        Cancelled,      // the user asked for it; an attention was sent
        TimedOut,       // the command time-out passed; an attention was sent
        ConnectionLost, // the connection is gone, or could not be trusted any more
        ProtocolError,  // the server's reply made no sense; the connection was dropped
    };
    std::optional<RowSet> firstRowSet;
    std::vector<DiagRecord> errors;   // in the order the server sent them
    std::vector<DiagRecord> messages; // informational, in order
    Ending ending = Ending::Completed;
    bool connectionLost = false;      // the connection cannot be used again
};

} // namespace orvandel
