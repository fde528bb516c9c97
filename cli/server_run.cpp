#include "cli/server_run.h"

#include "cli/connection_failure.h"
#include "cli/selection.h"
#include "commands/listing.h"
#include "commands/outcome.h"
#include "connection/datalink.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/datalink_model.h"
#include "dataaccess/query.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

namespace orvandel::cli {

namespace {

struct Run {
    Q_DECLARE_TR_FUNCTIONS(Run)
};

// Higher is worse: a cancel ends the whole run, a missing connection is
// worse than a failed database.
int Rank(int status)
{
    switch (status) {
    case kExitSuccess:
        return 0;
    case kExitUnknown:
        return 1;
    case kExitFailed:
        return 2;
    case kExitNoConnection:
        return 3;
    case kExitCancelled:
        return 4;
    default:
        return 2;
    }
}

DatabaseOutcome Named(const QString& name, Outcome outcome)
{
    DatabaseOutcome d;
    d.name = name;
    d.outcome = outcome;
    return d;
}

void From(ServerOutcome& out, const BackupReport& report)
{
    out.recordsUnreadable = report.recordsUnreadable;
    out.cleanUp = report.cleanUp;
    for (const BackupRecord& r : report.records) {
        DatabaseOutcome d = Named(r.name, FromResult(r.result));
        d.file = r.file;
        if (r.result == DatabaseResult::Done) {
            d.sizeBytes = r.sizeBytes;
            d.seconds = r.seconds;
        }
        d.verify = r.verify;
        d.chainBroken = r.chainBroken;
        d.fileNameAltered = r.fileNameAltered;
        d.serverErrors = r.serverDiagnostics;
        out.databases.push_back(std::move(d));
    }
}

void From(ServerOutcome& out, const ShrinkReport& report)
{
    out.recordsUnreadable = report.recordsUnreadable;
    for (const ShrinkRecord& r : report.records) {
        DatabaseOutcome d = Named(r.name, FromResult(r.result));
        d.recoveryModel = r.recoveryModel;
        if (r.found)
            d.logSizeKb = r.logSizeKb;
        d.chainBroken = r.chainBroken;
        d.serverErrors = r.serverDiagnostics;
        out.databases.push_back(std::move(d));
    }
}

bool CleanUpNeedsAttention(const BackupOutcome& o)
{
    return o.report.cleanUp.NeedsAttention();
}

bool CleanUpNeedsAttention(const ShrinkOutcome&)
{
    return false;
}

// The server's status as the command's outcome says it. A clean-up that
// erred or may have left a file fails the run, never a database.
template <typename CommandOutcome>
int StatusOf(const CommandOutcome& o, const std::vector<DatabaseOutcome>& databases)
{
    if (o.Cancelled())
        return kExitCancelled;
    bool unknown = false, failed = o.Failed() || CleanUpNeedsAttention(o);
    for (const DatabaseOutcome& d : databases) {
        unknown = unknown || d.outcome == Outcome::Unknown;
        failed = failed || (d.outcome != Outcome::Done && d.outcome != Outcome::Unknown && d.outcome != Outcome::Skipped);
    }
    return failed ? kExitFailed : unknown ? kExitUnknown : kExitSuccess;
}

template <typename CommandOutcome>
void Take(ServerOutcome& out, const CommandOutcome& o)
{
    out.failure = o.failure;
    out.logFile = o.logFile;
    From(out, o.report);
}

QDateTime NowUtc()
{
    return QDateTime::currentDateTimeUtc();
}

ServerOutcome RunListed(const Options& options, const QString& udl, CommandListener& listener, CancelSwitch& cancel,
                        std::optional<std::chrono::steady_clock::time_point> limit);

} // namespace

static_assert(std::is_nothrow_move_constructible_v<DatabaseOutcome>, "a vector of outcomes moves, not copies");

Outcome FromResult(DatabaseResult result)
{
    switch (result) {
    case DatabaseResult::Done:
        return Outcome::Done;
    case DatabaseResult::Failed:
        return Outcome::Failed;
    case DatabaseResult::NotFound:
        return Outcome::NotFound;
    case DatabaseResult::Cancelled:
        return Outcome::Cancelled;
    case DatabaseResult::Unknown:
        return Outcome::Unknown;
    }
    return Outcome::Unknown;
}

ServerPlace PlaceOfDataLink(const QString& udl)
{
    ServerPlace place;
    try {
        const DataLink link = ReadDataLink(ConnectionProperties::Parse(ReadDataLinkFile(udl)));
        if (link.Kind() == ProviderKind::SqlServer) {
            const ServerAddress a = link.Server();
            if (a.problem != ServerAddress::Problem::None)
                return place;
            place.host = a.host;
            place.instance = a.instance;
            place.port = a.port;
        } else if (link.Kind() == ProviderKind::Odbc) {
            if (link.odbcString.isEmpty()) {
                place.dataSourceName = link.dataSource;
            } else {
                int port = 0; // PORT= holds wherever it stands beside SERVER=
                for (const OdbcPair& pair : ReadOdbcConnectionString(link.odbcString, udl)) {
                    const auto is = [&](const char* keyword) {
                        return pair.keyword.trimmed().compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
                    };
                    if (is("SERVER") || is("ADDRESS") || is("SERVERNAME")) {
                        const ServerAddress a = ParseServerAddress(pair.value);
                        place.host = a.host.isEmpty() ? pair.value.trimmed() : a.host;
                        place.instance = a.instance;
                        place.port = a.port;
                    } else if (is("PORT")) {
                        port = pair.value.trimmed().toInt();
                    } else if (is("DSN")) {
                        place.dataSourceName = pair.value.trimmed();
                    }
                }
                if (port > 0)
                    place.port = port;
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    place.known = !place.host.isEmpty() || !place.dataSourceName.isEmpty();
    return place;
}

int WorstStatus(int a, int b)
{
    return Rank(b) > Rank(a) ? b : a;
}

CancelSwitch::CancelSwitch(CancelSwitch& whole) : whole_(&whole)
{
    const std::lock_guard lock(whole.mutex_);
    whole.parts_.push_back(this);
    cancelled_ = whole.cancelled_.load();
}

CancelSwitch::~CancelSwitch()
{
    if (!whole_)
        return;
    const std::lock_guard lock(whole_->mutex_);
    std::erase(whole_->parts_, this);
}

bool CancelSwitch::Attach(AdoQuery* query)
{
    const std::lock_guard lock(mutex_);
    if (cancelled_.load())
        return false;
    queries_.push_back(query);
    return true;
}

void CancelSwitch::Detach(AdoQuery* query)
{
    const std::lock_guard lock(mutex_);
    std::erase(queries_, query);
}

void CancelSwitch::Cancel()
{
    // The whole's lock, then a part's: the one order.
    const std::lock_guard lock(mutex_);
    for (CancelSwitch* part : parts_)
        part->Cancel();
    if (cancelled_.exchange(true))
        return;
    for (AdoQuery* q : queries_)
        q->Cancel();
}

void CancelSwitch::Abandon()
{
    Cancel();
    const std::lock_guard lock(mutex_);
    if (std::exchange(abandoned_, true))
        return;
    for (AdoQuery* q : queries_)
        q->Abandon();
}

TimeLimits::TimeLimits(Clock::duration limit, Clock::duration grace)
    : limit_(limit), grace_(grace), thread_([this] { Loop(); })
{
}

TimeLimits::~TimeLimits()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int TimeLimits::Start(CancelSwitch& server)
{
    int id;
    {
        const std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_.emplace(id, Watch{Clock::now() + limit_, &server, 0});
    }
    changed_.notify_all();
    return id;
}

bool TimeLimits::Stop(int id)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return acting_ != id; });
    const auto it = watches_.find(id);
    if (it == watches_.end())
        return false;
    const bool past = it->second.stage > 0;
    watches_.erase(it);
    return past;
}

void TimeLimits::Loop()
{
    std::unique_lock lock(mutex_);
    while (!ending_) {
        std::optional<Clock::time_point> next;
        const Clock::time_point now = Clock::now();
        for (auto& [id, w] : watches_) {
            if (w.stage == 2)
                continue;
            const Clock::time_point due = w.stage == 0 ? w.limit : w.limit + grace_;
            if (due > now) {
                next = next ? std::min(*next, due) : due;
                continue;
            }
            // The switch's own locks are taken outside this one: a stop
            // waits for the cancel instead of the other way round.
            w.stage += 1;
            acting_ = id;
            CancelSwitch* const server = w.server;
            const bool abandon = w.stage == 2;
            lock.unlock();
            abandon ? server->Abandon() : server->Cancel();
            lock.lock();
            acting_ = -1;
            changed_.notify_all();
            next = now; // the map may have changed meanwhile: look again
            break;
        }
        if (ending_ || (next && *next <= now))
            continue;
        if (next)
            changed_.wait_until(lock, *next);
        else
            changed_.wait(lock);
    }
}

std::optional<ServerOutcome> RunOnServerUntil(std::chrono::steady_clock::time_point giveUp,
                                              std::function<ServerOutcome()> run)
{
    struct Pending {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<ServerOutcome> outcome;
    };
    const auto pending = std::make_shared<Pending>();
    const auto shared = std::make_shared<std::function<ServerOutcome()>>(std::move(run));
    try {
        std::thread([pending, shared] {
            ServerOutcome o = (*shared)();
            const std::lock_guard lock(pending->mutex);
            pending->outcome = std::move(o);
            pending->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return (*shared)();
    }
    std::unique_lock lock(pending->mutex);
    pending->ended.wait_until(lock, giveUp, [&] { return pending->outcome.has_value(); });
    if (!pending->outcome)
        return std::nullopt;
    return std::move(*pending->outcome);
}

ServerOutcome GivenUp(const QString& udl, int limitSeconds, bool cancelled)
{
    ServerOutcome out;
    out.server = udl;
    if (cancelled) {
        out.failure = Run::tr("Cancelled; the server did not answer the cancel.");
        out.status = kExitCancelled;
    } else {
        MarkTimedOut(out, limitSeconds);
    }
    out.recordsUnreadable = Run::tr("The server answered neither the cancel nor the records query within %1 s after "
                                    "the limit; what it did is unknown.")
                                .arg(TimeLimits::kReadBackGrace.count() + kGiveUpAfterAbandon.count());
    return out;
}

QString TimedOutText(int limitSeconds)
{
    return Run::tr("Timed out after %1; the server's run was cancelled.").arg(DurationText(limitSeconds));
}

void MarkTimedOut(ServerOutcome& outcome, int limitSeconds)
{
    outcome.timedOut = true;
    const QString words = TimedOutText(limitSeconds);
    outcome.failure = outcome.failure.isEmpty() ? words : words + u'\n' + outcome.failure;
    outcome.status = kExitFailed;
}

ServerOutcome RunOnServer(const Options& options, const QString& udl, CommandListener& listener,
                          CancelSwitch& cancel, std::optional<std::chrono::steady_clock::time_point> limit)
{
    const QDateTime startTime = NowUtc();
    ServerOutcome out = RunListed(options, udl, listener, cancel, limit);
    out.place = PlaceOfDataLink(udl);
    if (out.started) {
        out.startTime = startTime;
        out.endTime = NowUtc();
    }
    return out;
}

namespace {

ServerOutcome RunListed(const Options& options, const QString& udl, CommandListener& listener, CancelSwitch& cancel,
                        std::optional<std::chrono::steady_clock::time_point> limit)
{
    ServerOutcome out;
    out.server = udl;
    std::unique_ptr<AdoQuery> query;
    try {
        query = std::make_unique<AdoQuery>();
        if (limit)
            query->LimitLogins(*limit);
    } catch (const std::exception&) {
        out.failure = FailureText(std::current_exception());
        out.status = kExitNoConnection;
        return out;
    }
    if (!cancel.Attach(query.get())) {
        out.started = false;
        out.status = kExitCancelled;
        return out;
    }
    struct Detach {
        CancelSwitch& cancel;
        AdoQuery* query;
        ~Detach() { cancel.Detach(query); }
    } detach{cancel, query.get()};

    // list shows the names as the window has them; the commands also need
    // each database's state and the server's collation, in the same round trip.
    DatabaseList names;
    ServerListing listing;
    try {
        if (options.command == Command::List)
            names = ReadDatabaseList(*query, DataLinkPath(udl));
        else
            listing = ReadServerListing(*query, DataLinkPath(udl));
    } catch (const DataAccessError& e) {
        out.failure = FailureText(e);
        out.status = e.ending() == Ending::Cancelled ? kExitCancelled
            : NeverReachedServer(e)                  ? kExitNoConnection
                                                     : kExitFailed;
        return out;
    } catch (const std::exception&) {
        out.failure = FailureText(std::current_exception());
        out.status = kExitFailed;
        return out;
    }

    if (options.command == Command::List) {
        out.listing = std::move(names);
        out.status = kExitSuccess;
        return out;
    }

    const ChosenDatabases chosen = ChooseDatabases(std::move(listing), options.choice, options.command, options.kind);
    const QStringList checked = CheckedNames(chosen.databases);
    out.databases.reserve(std::size_t(checked.size() + chosen.notFound.size() + chosen.unreadable.size()
                                      + chosen.skipped.size()));
    const auto rest = [&] {
        for (const QString& name : chosen.notFound)
            out.databases.push_back(Named(name, Outcome::NotFound));
        for (const QString& name : chosen.unreadable)
            out.databases.push_back(Named(name, Outcome::Unreadable));
        for (const SkippedDatabase& s : chosen.skipped) {
            DatabaseOutcome d = Named(s.name, Outcome::Skipped);
            d.skipReason = s.reason;
            out.databases.push_back(std::move(d));
        }
    };
    if (checked.isEmpty()) {
        rest();
        // Everything it would take the server would refuse: nothing failed.
        if (chosen.notFound.isEmpty() && chosen.unreadable.isEmpty() && !chosen.skipped.empty()) {
            out.status = kExitSuccess;
            return out;
        }
        out.failure = Run::tr("None of the chosen databases is on this server.");
        out.status = kExitFailed;
        return out;
    }
    // A cancel that comes from here on holds in the query: the command
    // sends nothing more and says so in its outcome.
    try {
        if (options.command == Command::Backup) {
            const BackupOutcome o = RunBackup(*query, {chosen.databases, options.folder, options.kind, options.backup}, listener);
            Take(out, o);
            rest();
            out.status = StatusOf(o, out.databases);
        } else {
            const ShrinkOutcome o = RunLogShrink(*query, chosen.databases, listener);
            Take(out, o);
            rest();
            out.status = StatusOf(o, out.databases);
        }
    } catch (const CommandFailure& f) {
        // Refused before anything was sent (a name that cannot reach the server intact).
        out.failure = f.message();
        for (const QString& name : checked)
            out.databases.push_back(Named(name, Outcome::Failed));
        rest();
        out.status = kExitFailed;
    }
    return out;
}

} // namespace

} // namespace orvandel::cli
