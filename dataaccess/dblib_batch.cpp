#include "dataaccess/dblib_batch.h"

#include "dataaccess/dblib_ending.h"
#include "dataaccess/dblib_state.h"

#include <algorithm>
#include <cstring>

namespace orvandel {

namespace {

// Characters of the text made into UTF-8 at a time.
constexpr qsizetype kCommandChunk = 128 * 1024;

// SQLSTATEs in the records, as the ODBC path gives them, so that callers can
// tell kinds apart whichever library read the batch.
QString ClientState(int dberr)
{
    switch (dberr) {
    case SYBETIME:
        return QStringLiteral("HYT00");
    case SYBECONN:
    case SYBEFCON:
    case SYBESOCK:
    case SYBEUHST:
        return QStringLiteral("08001");
    case SYBESEOF:
    case SYBEREAD:
    case SYBEWRIT:
    case SYBEBTOK:
    case SYBEDDNE:
        return QStringLiteral("08S01");
    default:
        return QStringLiteral("HY000");
    }
}

// Hands one record of the running statement to its listener, in its place
// in the stream. The listener keeps what it needs: a whole instance's backup
// sends hundreds of thousands of messages. Its failure must not cut the batch short.
void Deliver(DblibConnection::State& s, const DiagRecord& r)
{
    s.anyError = s.anyError || r.error;
    if (!s.onMessage || !*s.onMessage)
        return;
    try {
        (*s.onMessage)(r);
    } catch (...) {
    }
}

bool IsText(int type)
{
    switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
        return true;
    default:
        return false;
    }
}

// The row's cells from first on, after db-lib warned while reading the row
// that it changed some. It names no cell; only one holding the '?' it wrote
// can be one. Where more cells hold a '?' than were changed, each is marked
// all the same, and where none does, every text: a name must never pass for
// another.
void MarkUnconverted(RowSet& rows, std::size_t first, const std::vector<bool>& isText)
{
    bool marked = false;
    for (std::size_t c = 0; c < isText.size(); ++c) {
        if (isText[c] && rows.Cell(first + c).contains(QLatin1Char('?'))) {
            rows.MarkUnconvertible(first + c);
            marked = true;
        }
    }
    if (marked)
        return;
    for (std::size_t c = 0; c < isText.size(); ++c)
        if (isText[c])
            rows.MarkUnconvertible(first + c);
}

} // namespace

namespace dblib {

int OnServerMessage(DBPROCESS* proc, DBINT number, int state, int severity, char* text, char*, char*, int line)
{
    DblibConnection::State* s = StateOf(proc);
    if (!s)
        return 0;
    s->unconvertedAtMessage = s->unconverted;
    DiagRecord r;
    r.nativeError = number;
    r.severity = severity;
    r.state = state;
    r.line = line;
    r.message = QString::fromUtf8(text ? text : "");
    r.error = severity > 10;
    r.sqlState = !r.error ? QStringLiteral("01000") : number == 18456 ? QStringLiteral("28000") : QStringLiteral("42000");
    ++s->serverRecords;
    if (s->loggingIn) {
        // The login's "Changed database context" and the like belong to no statement.
        if (r.error)
            s->loginErrors.push_back(std::move(r));
        return 0;
    }
    if (s->running)
        Deliver(*s, r);
    return 0;
}

int OnLibraryError(DBPROCESS* proc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr)
{
    // Every server error also comes here as "check messages from the server";
    // the message handler has it already.
    if (dberr == SYBESMSG)
        return INT_CANCEL;
    DblibConnection::State* s = StateOf(proc);
    if (dberr == SYBETIME)
        return s ? s->OnTimeout() : INT_CANCEL;
    if (!s)
        return INT_CANCEL;
    DiagRecord r;
    r.nativeError = dberr;
    r.severity = severity;
    r.sqlState = ClientState(dberr);
    r.message = QString::fromUtf8(dberrstr ? dberrstr : "");
    if (oserr != DBNOERR && oserr != 0 && oserrstr && *oserrstr)
        r.message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(oserrstr));
    if (dberr == SYBEICONVI || dberr == SYBEICONVO) {
        // Characters that did not convert became '?': a warning, not a failure.
        if (dberr == SYBEICONVI)
            ++s->unconverted;
        r.sqlState = QStringLiteral("01000");
        if (s->running)
            Deliver(*s, r);
        return INT_CANCEL;
    }
    if (dberr == SYBEBTOK)
        s->protocolError = true;
    if (dberr == SYBESEOF || dberr == SYBEREAD || dberr == SYBEWRIT)
        s->lost = true;
    // "DBPROCESS is dead" only repeats what was reported when it died.
    if (dberr == SYBEDDNE && (s->lost || s->protocolError || s->abandoned))
        return INT_CANCEL;
    r.error = true;
    if (s->loggingIn || !s->running)
        s->loginErrors.push_back(std::move(r));
    else
        Deliver(*s, r);
    return INT_CANCEL;
}

} // namespace dblib

BatchOutcome DblibConnection::Run(const QString& text, bool keepFirstRowSet, int timeoutSeconds,
                                  const MessageHandler& onMessage, const std::atomic<bool>& cancel, RowSet storage)
{
    return Run(CommandText(text), keepFirstRowSet, timeoutSeconds, onMessage, cancel, std::move(storage));
}

BatchOutcome DblibConnection::Run(const CommandText& text, bool keepFirstRowSet, int timeoutSeconds,
                                  const MessageHandler& onMessage, const std::atomic<bool>& cancel, RowSet storage)
{
    State& s = *s_;
    const dblib::Sybdb& api = *s.api;
    DBPROCESS* proc = s.proc;
    s.anyError = false;
    s.cancel = &cancel;
    s.onMessage = &onMessage;
    s.deadline.reset();
    s.coarseDeadline = 0;
    if (timeoutSeconds > 0) {
        s.deadline = State::Clock::now() + std::chrono::seconds(timeoutSeconds);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        s.coarseDeadline = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + std::int64_t(timeoutSeconds) * 1000000000;
    }
    s.attentionAt.reset();
    s.attentionForCancel = false;
    s.abandoned = s.protocolError = s.lost = false;
    s.serverRecords = 0;
    s.unconverted = s.unconvertedAtMessage = 0;
    s.running = true;
    s.attentionSent.store(false);
    s.worker = pthread_self();
    s.nudgeable.store(true);
    struct Stop {
        State& s;
        ~Stop()
        {
            {
                std::lock_guard lock(s.nudgeMutex);
                s.nudgeable.store(false);
            }
            // This thread lives on until the nudger has stopped signalling it.
            if (s.nudger.joinable())
                s.nudger.join();
            s.running = false;
            s.onMessage = nullptr;
        }
    } stop{s};

    BatchOutcome out;
    bool cutShort = false;
    // The library appends each chunk to its own buffer, which is the one
    // whole copy of the text's bytes; it takes a text up to its first NUL.
    RETCODE rc = SUCCEED;
    bool any = false;
    text.ForEachUtf8Chunk(kCommandChunk, [&](const QByteArray& chunk) {
        any = true;
        rc = api.cmd(proc, chunk.constData());
        return rc != FAIL && !chunk.contains('\0');
    });
    if (!any)
        rc = api.cmd(proc, "");
    text.Sent();
    if (rc != FAIL)
        rc = api.sqlexec(proc);
    // The batch has been sent: its bytes need not stay while it runs.
    api.freebuf(proc);
    // A statement that failed without a word and left nothing read: stop
    // rather than loop (it does not happen with a server that keeps to the protocol).
    int silentFailures = 0;
    std::size_t recordsBefore = 0;
    bool rowsFailed = false;
    for (;;) {
        if (api.dead(proc) || rowsFailed)
            break;
        if (rc == FAIL) {
            const std::size_t records = s.serverRecords;
            silentFailures = records == recordsBefore ? silentFailures + 1 : 0;
            recordsBefore = records;
            if (silentFailures > 2) {
                cutShort = !s.attentionAt.has_value();
                break;
            }
        }
        rc = api.results(proc);
        if (rc == NO_MORE_RESULTS)
            break;
        if (rc == FAIL)
            continue;
        const int columns = api.numcols(proc);
        if (columns <= 0)
            continue;
        const bool keep = keepFirstRowSet && !out.firstRowSet;
        RowSet rows = keep ? std::move(storage) : RowSet{};
        rows.Clear();
        std::vector<bool> isText(static_cast<std::size_t>(columns));
        if (keep) {
            for (int c = 1; c <= columns; ++c) {
                const char* name = api.colname(proc, c);
                rows.columns.append(QString::fromUtf8(name ? name : ""));
                isText[static_cast<std::size_t>(c - 1)] = IsText(api.coltype(proc, c));
            }
        }
        QByteArray converted;
        for (;;) {
            // Rows that keep coming leave FreeTDS no quiet second to ask the
            // interrupt handler in: the time-out and the cancel are looked at
            // here too, on this thread, where dbcancel may run.
            if (!s.attentionAt && s.DueCheap()) {
                dblib::SendAttention(s);
                rowsFailed = true;
                break;
            }
            const std::size_t unconvertedBefore = s.unconverted;
            const STATUS row = api.nextrow(proc);
            if (row == FAIL) {
                // The reading cannot go on: an attention was answered, the
                // connection broke, or the stream is out of step.
                rowsFailed = true;
                cutShort = !s.attentionAt.has_value();
                break;
            }
            if (row == NO_MORE_ROWS || row == BUF_FULL)
                break;
            if (!keep || row != REG_ROW)
                continue;
            const std::size_t first = rows.cellCount();
            for (int c = 1; c <= columns; ++c) {
                const BYTE* data = api.data(proc, c);
                const DBINT length = api.datlen(proc, c);
                if (!data || length <= 0) {
                    rows.AppendNull();
                } else if (isText[static_cast<std::size_t>(c - 1)]) {
                    rows.AppendUtf8(reinterpret_cast<const char*>(data), length);
                } else {
                    converted.resize(2 * length + 128);
                    const DBINT n = api.convert(proc, api.coltype(proc, c), data, length, SYBCHAR,
                                                reinterpret_cast<BYTE*>(converted.data()), -1);
                    if (n < 0)
                        rows.AppendNull();
                    else
                        rows.AppendUtf8(converted.constData(), qsizetype(std::strlen(converted.constData())));
                }
            }
            if (s.unconverted > std::max(unconvertedBefore, s.unconvertedAtMessage))
                MarkUnconverted(rows, first, isText);
        }
        if (keep)
            out.firstRowSet = std::move(rows);
    }

    out.anyError = s.anyError;
    dblib::Conclude(s, cutShort, out);
    return out;
}

} // namespace orvandel
