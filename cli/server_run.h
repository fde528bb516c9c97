#pragma once
// One server's run of a command: the listing on its own connection, the
// choice of databases, the command, and each database's outcome.

#include "cli/options.h"
#include "cli/selection.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/progress.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvandel {
class AdoQuery;
}

namespace orvandel::cli {

// The documented exit statuses; a run's status is the worst of its servers'.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoConnection = 3,
    kExitUnknown = 4, // none failed, but the records could not tell whether some succeeded
    kExitCancelled = 130,
};
int WorstStatus(int a, int b);

// A database's line of the output: the command's DatabaseResult as it is,
// or what the choice of databases said before anything was sent.
enum class Outcome {
    Listed,     // list: the server has it
    Done,
    Failed,
    NotFound,   // the server does not have it: nothing was sent for it
    Cancelled,  // the cancel came before it was done
    Unreadable, // the client library could not read its name whole: never sent
    Unknown,    // no error in its turn, but the server's records could not be read
    Skipped,    // --all or --user-only left it out: the server would refuse it (skipReason)
};
Outcome FromResult(DatabaseResult result);

// Strings, numbers, then the two small fields side by side, without padding:
// a whole instance's listing holds 32,767 of these.
struct DatabaseOutcome {
    QString name;
    QString file;          // backup
    QString recoveryModel; // log shrink
    std::vector<DiagRecord> serverErrors; // the errors of its turn, in the order they came
    qint64 sizeBytes = -1; // backup
    qint64 seconds = -1;   // backup
    qint64 logSizeKb = -1; // log shrink
    Outcome outcome = Outcome::NotFound;
    bool chainBroken = false;
    SkipReason skipReason = SkipReason::None; // Skipped
    VerifyResult verify = VerifyResult::NotAsked; // backup
    bool fileNameAltered = false; // backup: the file's name has characters of the name replaced
};
static_assert(sizeof(DatabaseOutcome) <= 4 * sizeof(QString) + 4 * sizeof(qint64));

// Where a data link file says the server is: never its log-on.
struct ServerPlace {
    QString host;
    QString instance; // empty: none
    int port = 0;     // 0: not given (the browser service names an instance's port)
    QString dataSourceName; // an ODBC data source that names the server in odbc.ini
    bool known = false;     // the file could be read and names a server or a data source
};
// Reads the file as the data layer does; a file it cannot read is not known.
ServerPlace PlaceOfDataLink(const QString& udl);

struct ServerOutcome {
    QString server;               // the data link file, as named
    ServerPlace place;
    QDateTime startTime, endTime; // UTC; null for a server a cancel kept from starting
    int status = kExitSuccess;
    QString failure;              // the command's failure in the user's words; empty: none
    QString recordsUnreadable;    // why the server's records could not be read
    QString logFile;              // the run log of its command; empty: none
    bool started = true;          // false: a cancel came before its turn
    bool timedOut = false;        // its run went past --timeout and was cancelled for it
    std::vector<DatabaseOutcome> databases; // backup, log shrink
    BackupCleanUp cleanUp;                  // backup with --keep-days
    // list: the names as read, each listed or, where unconvertible, unreadable.
    // A whole instance's outcomes would be 4 MB of memory touched for nothing.
    DatabaseList listing;
};

// Asks for a cancel: a thread other than the one that runs the command may
// call Cancel(); it reaches the query that runs now, and no statement
// is sent after it but what the command reads back of the server's records.
// A run's switch has a part per server: the run's cancel (a signal) reaches
// every part, a part's own (its time limit) only that server.
class CancelSwitch {
public:
    CancelSwitch() = default;
    explicit CancelSwitch(CancelSwitch& whole);
    ~CancelSwitch();
    CancelSwitch(const CancelSwitch&) = delete;
    CancelSwitch& operator=(const CancelSwitch&) = delete;

    bool Cancelled() const { return cancelled_.load(); }
    // Returns false when a cancel came first: the caller must not start.
    bool Attach(AdoQuery* query);
    void Detach(AdoQuery* query);
    // Any thread but a signal handler's.
    void Cancel();
    // Cancels, and stops what the command reads back of the records too:
    // the server had its time to answer the cancel and did not.
    void Abandon();

private:
    CancelSwitch* whole_ = nullptr;
    std::atomic<bool> cancelled_{false};
    bool abandoned_ = false;
    std::mutex mutex_;
    std::vector<AdoQuery*> queries_;
    std::vector<CancelSwitch*> parts_;
};

// Each server's time limit, on one thread of its own: at the limit the
// server's switch is cancelled, as a signal cancels it; a grace later, in
// which the server may answer the attention and the records be read, it is
// abandoned, so that a server silent even then cannot hold the run.
class TimeLimits {
public:
    using Clock = std::chrono::steady_clock;
    TimeLimits(Clock::duration limit, Clock::duration grace);
    ~TimeLimits();
    TimeLimits(const TimeLimits&) = delete;
    TimeLimits& operator=(const TimeLimits&) = delete;

    // The switch is watched from now on, until Stop(id); it must outlive that.
    int Start(CancelSwitch& server);
    // True when the limit came before the stop. Waits for a cancel that is under way.
    bool Stop(int id);

    // Past the limit the records still get this long to answer.
    static constexpr std::chrono::seconds kReadBackGrace{30};

private:
    struct Watch {
        Clock::time_point limit;
        CancelSwitch* server = nullptr;
        int stage = 0; // 0: within the limit, 1: cancelled, 2: abandoned
    };
    void Loop();

    const Clock::duration limit_, grace_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Watch> watches_;
    int nextId_ = 0;
    int acting_ = -1; // the watch whose switch is being cancelled, outside the lock
    bool ending_ = false;
    std::thread thread_;
};

// Runs the command on the server of one data link file, on the calling
// thread, with a connection of its own. The status and every database's
// line are the command's outcome as it came back, rendered, not decided again.
// limit: when the server's time is up; a login the driver cannot be stopped
// in is given no longer.
ServerOutcome RunOnServer(const Options& options, const QString& udl, CommandListener& listener,
                          CancelSwitch& cancel, std::optional<std::chrono::steady_clock::time_point> limit = {});

// Runs run() on a thread of its own and waits for it until giveUp. A
// driver that waits for good on a server that answers nothing, not even the
// attention, holds that thread alone: nothing comes back, and the thread,
// with everything run holds, is left to the process's end. Runs run() on
// the calling thread when no thread can be started.
inline constexpr std::chrono::seconds kGiveUpAfterAbandon{5};
std::optional<ServerOutcome> RunOnServerUntil(std::chrono::steady_clock::time_point giveUp,
                                              std::function<ServerOutcome()> run);
// The report of a server given up so: timed out, or cancelled when the
// run's cancel (a signal) came first.
ServerOutcome GivenUp(const QString& udl, int limitSeconds, bool cancelled);

// What a server's run that went past its limit says and ends with: the
// server's own outcome stays, but it is not the operator's cancel.
void MarkTimedOut(ServerOutcome& outcome, int limitSeconds);
// "Timed out after 15m; ...": the words of it.
QString TimedOutText(int limitSeconds);

} // namespace orvandel::cli
