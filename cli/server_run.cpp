#include "cli/server_run.h"

#include "cli/selection.h"
#include "commands/listing.h"
#include "commands/outcome.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <type_traits>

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
    case kExitFailed:
        return 1;
    case kExitNoConnection:
        return 2;
    case kExitCancelled:
        return 3;
    default:
        return 1;
    }
}

DatabaseOutcome Named(const QString& name, Outcome outcome)
{
    DatabaseOutcome d;
    d.name = name;
    d.outcome = outcome;
    return d;
}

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
    }
    return Outcome::Unknown;
}

// The checked names when the server's records say nothing of them.
void WithoutRecords(ServerOutcome& out, const QStringList& checked, bool cancelled, bool failed)
{
    const Outcome outcome = cancelled ? Outcome::Cancelled : failed ? Outcome::Failed : Outcome::Unknown;
    for (const QString& name : checked)
        out.databases.push_back(Named(name, outcome));
}

void FromBackup(ServerOutcome& out, const BackupReport& report, const QStringList& checked, bool cancelled,
                bool failed)
{
    out.recordsUnreadable = report.recordsUnreadable;
    if (report.records.empty()) {
        WithoutRecords(out, checked, cancelled, failed);
        return;
    }
    for (const BackupRecord& r : report.records) {
        DatabaseOutcome d = Named(r.name, FromResult(r.result));
        if (r.result == DatabaseResult::Done) {
            d.file = r.file;
            d.sizeBytes = r.sizeBytes;
            d.seconds = r.seconds;
        }
        d.chainBroken = r.chainBroken;
        d.serverErrors = r.serverErrors;
        out.databases.push_back(std::move(d));
    }
}

void FromShrink(ServerOutcome& out, const ShrinkReport& report, const QStringList& checked, bool cancelled,
                bool failed)
{
    out.recordsUnreadable = report.recordsUnreadable;
    if (report.records.empty()) {
        WithoutRecords(out, checked, cancelled, failed);
        return;
    }
    // A shrink's records say where each database stands, not how its turn
    // went: after a failure or a cancel none is called done.
    const Outcome reached = cancelled ? Outcome::Cancelled : failed ? Outcome::Failed : Outcome::Done;
    for (const ShrinkRecord& r : report.records) {
        DatabaseOutcome d = Named(r.name, r.found ? reached : Outcome::NotFound);
        d.recoveryModel = r.recoveryModel;
        if (r.found)
            d.logSizeKb = r.logSizeKb;
        d.chainBroken = r.chainBroken;
        out.databases.push_back(std::move(d));
    }
}

} // namespace

static_assert(std::is_nothrow_move_constructible_v<DatabaseOutcome>, "a vector of outcomes moves, not copies");

int WorstStatus(int a, int b)
{
    return Rank(b) > Rank(a) ? b : a;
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
    const std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true))
        return;
    for (AdoQuery* q : queries_)
        q->Cancel();
}

ServerOutcome RunOnServer(const Options& options, const QString& udl, CommandListener& listener,
                          CancelSwitch& cancel)
{
    ServerOutcome out;
    out.server = udl;
    std::unique_ptr<AdoQuery> query;
    try {
        query = std::make_unique<AdoQuery>();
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

    DatabaseListing listing;
    try {
        listing = ReadDatabaseList(*query, DataLinkConnectionString(udl));
    } catch (const DataAccessError& e) {
        out.failure = FailureText(e);
        const bool noConnection = e.kind().login || dynamic_cast<const DataLinkError*>(&e);
        out.status = cancel.Cancelled() ? kExitCancelled : noConnection ? kExitNoConnection : kExitFailed;
        return out;
    } catch (const std::exception&) {
        out.failure = FailureText(std::current_exception());
        out.status = cancel.Cancelled() ? kExitCancelled : kExitFailed;
        return out;
    }

    if (options.command == Command::List) {
        out.listing = std::move(listing);
        out.status = cancel.Cancelled() ? kExitCancelled : kExitSuccess;
        return out;
    }

    const ChosenDatabases chosen = ChooseDatabases(listing, options.choice);
    const QStringList checked = CheckedNames(chosen.items);
    out.databases.reserve(std::size_t(checked.size() + chosen.notFound.size() + chosen.unreadable.size()));
    if (cancel.Cancelled()) {
        WithoutRecords(out, checked, true, false);
    } else if (checked.isEmpty()) {
        out.failure = Run::tr("None of the chosen databases is on this server.");
    } else if (options.command == Command::Backup) {
        try {
            FromBackup(out, RunBackup(*query, {chosen.items, options.folder, options.kind}, listener), checked,
                       false, false);
        } catch (const BackupFailure& f) {
            out.failure = f.message();
            FromBackup(out, f.report(), checked, cancel.Cancelled(), true);
        } catch (const std::exception&) {
            out.failure = FailureText(std::current_exception());
            WithoutRecords(out, checked, cancel.Cancelled(), true);
        }
    } else {
        try {
            FromShrink(out, RunLogShrink(*query, chosen.items, listener), checked, false, false);
        } catch (const ShrinkFailure& f) {
            out.failure = f.message();
            FromShrink(out, f.report(), checked, cancel.Cancelled(), true);
        } catch (const std::exception&) {
            out.failure = FailureText(std::current_exception());
            WithoutRecords(out, checked, cancel.Cancelled(), true);
        }
    }
    for (const QString& name : chosen.notFound)
        out.databases.push_back(Named(name, Outcome::NotFound));
    for (const QString& name : chosen.unreadable)
        out.databases.push_back(Named(name, Outcome::Unreadable));

    const bool allDone = std::all_of(out.databases.begin(), out.databases.end(),
                                     [](const DatabaseOutcome& d) { return d.outcome == Outcome::Done; });
    if (cancel.Cancelled())
        out.status = kExitCancelled;
    else if (!out.failure.isEmpty() || !out.recordsUnreadable.isEmpty() || !allDone)
        out.status = kExitFailed;
    return out;
}

} // namespace orvandel::cli
