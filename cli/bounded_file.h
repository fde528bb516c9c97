#pragma once
// A small file read whole, as a job file or a data link file is: bounded in
// size, and given up when asked, so that a FIFO no one writes to or a device
// that never ends cannot hold a run that was cancelled.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace orvandel::cli {

struct BoundedRead {
    enum class Failure { None, Unreadable, NotRegular, TooLarge, Cancelled };
    std::optional<QByteArray> bytes; // set when Failure::None
    Failure failure = Failure::None;
    QString reason;                  // the system's words, for Unreadable
};

// Reads path to its end unless it holds more than maxBytes. A FIFO is waited
// for, as long as stop() says false; stop is asked a few times a second.
// Never blocks in open(): a FIFO without a writer is opened at once.
BoundedRead ReadBoundedFile(const QString& path, qint64 maxBytes, const std::function<bool()>& stop);

// The same bounds for a file another part of the program reads itself, which
// would block on a FIFO: NotRegular for anything but a regular file, TooLarge
// beyond maxBytes, Unreadable (with the system's reason) when it cannot be
// looked at, None otherwise.
BoundedRead::Failure CheckSmallRegularFile(const QString& path, qint64 maxBytes, QString* reason);

} // namespace orvandel::cli
