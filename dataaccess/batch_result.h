#pragma once
// What a batch hands back, whichever client library read it.

#include "dataaccess/errors.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace orvandel {

// One row set, fetched whole.
struct RowSet {
    QStringList columns;
    std::vector<QString> cells; // row after row, columns.size() cells each; NULL as ""
    std::size_t rowCount() const { return columns.isEmpty() ? 0 : cells.size() / columns.size(); }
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
