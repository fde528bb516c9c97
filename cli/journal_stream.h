#pragma once
// Lines for journald. A service's standard error (and standard output, by
// default) is a stream the journal reads; systemd names it in JOURNAL_STREAM
// as "device:inode". On that stream each line may begin with its syslog
// priority ("<3>"), which the journal keeps as the entry's priority and
// strips from its text.

#include <QByteArray>
#include <QByteArrayView>

namespace orvandel::cli {

enum class Priority : int {
    Error = 3,   // a server's error, a failed database, a failed run
    Warning = 4, // unknown, cancelled, timed out, skipped
    Info = 6,    // progress, done
};

// Whether JOURNAL_STREAM's value names this device and inode; a value that is
// not two decimal numbers names none.
bool NamesStream(QByteArrayView journalStream, quint64 device, quint64 inode);
// Whether the open file fd is the journal's stream, as journalStream names it.
bool IsJournalStream(int fd, QByteArrayView journalStream);

// Each line of text with its priority before it; a last line without its
// end gets one too, so the next write starts a line of its own.
QByteArray WithPriority(Priority priority, QByteArrayView text);

} // namespace orvandel::cli
