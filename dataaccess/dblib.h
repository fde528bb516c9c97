#pragma once
// The SQL Server path on FreeTDS's db-lib (libsybdb).
//
// db-lib hands every server message to a handler the moment its token is
// read, while dbsqlexec and dbresults still run, and reads a batch on after a
// failed statement; FreeTDS's ODBC driver does neither (it has no message
// callback and reads a batch without row sets to its end inside
// SQLExecDirect). The library is loaded on the first connection that needs it.
//
// Time-outs and cancel go through db-lib's interrupt handler, which FreeTDS
// asks after each second without data (and at once when a cancel wakes the
// reading thread with a signal): at the deadline or on a cancel it
// sends one attention and waits a short while for the server to acknowledge
// it, then gives the connection up. FreeTDS's own DBSETTIME restarts with
// every read and waits its whole length again for the acknowledgement, so a
// stalled reply would take twice the time-out; it is not used.
//
// A login is bounded as a whole by the target's Connect Timeout: FreeTDS's
// login time-out also restarts with every read, and no handler of ours runs
// while it reads the login reply, so a watcher thread shuts the login's
// socket down at the deadline (or when the user cancels).
//
// Threading: a connection belongs to the thread that uses it; the cancel flag
// it is given may be set from any thread.

#include "dataaccess/batch_result.h"
#include "dataaccess/command_text.h"
#include "dataaccess/errors.h"
#include "dataaccess/odbc_target.h"

#include <QString>
#include <atomic>
#include <memory>

namespace orvandel {

// The db-lib library loaded at run time: a path or a soname.
inline constexpr const char* kSybdbLibrary = "libsybdb.so.5";

class DblibConnection {
public:
    // Logs in to the target (Via::DbLib) within its Connect Timeout as a
    // whole. A cancel flag set meanwhile ends the login at once. Throws
    // DataAccessError with every record of the failure, its kind saying
    // whether it was cancelled or timed out; DataLinkError, before anything is sent,
    // when a certificate check the target needs cannot be set up.
    DblibConnection(const OdbcTarget& target, const std::atomic<bool>& cancel);
    ~DblibConnection();
    DblibConnection(const DblibConnection&) = delete;
    DblibConnection& operator=(const DblibConnection&) = delete;

    // Sends the text as one batch and reads it to its end: every row set
    // (the first kept when asked), every message and error, also after a
    // failed statement. onMessage sees each message and error as it arrives,
    // in the server's order; nothing of them is kept. timeoutSeconds 0: no
    // limit. A cancel flag that becomes set while the batch runs sends one attention.
    // storage: an emptied row set whose memory the kept rows may reuse.
    BatchOutcome Run(const QString& text, bool keepFirstRowSet, int timeoutSeconds, const MessageHandler& onMessage,
                     const std::atomic<bool>& cancel, RowSet storage = {});
    // The same for a text in pieces, handed to the library a chunk at a time.
    BatchOutcome Run(const CommandText& text, bool keepFirstRowSet, int timeoutSeconds,
                     const MessageHandler& onMessage, const std::atomic<bool>& cancel, RowSet storage = {});

    // Any thread, after the cancel flag was set: makes the running batch see
    // it now rather than at the next second without data from the server.
    void Nudge();

    struct State; // dblib_state.h

private:
    std::unique_ptr<State> s_;
};

} // namespace orvandel
