// orvandel-cli: the window's commands for unattended runs.
#include "cli/datalink_command.h"
#include "cli/arguments.h"
#include "cli/bounded_file.h"
#include "cli/connection_failure.h"
#include "cli/job_file.h"
#include "cli/journal_stream.h"
#include "cli/options.h"
#include "cli/output_stream.h"
#include "cli/progress_output.h"
#include "cli/report_format.h"
#include "cli/run_logs.h"
#include "cli/secrets.h"
#include "cli/selection.h"
#include "cli/server_run.h"
#include "cli/signal_watch.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/outcome.h"
#include "config/program_info.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::cli;

namespace {

struct Main {
    Q_DECLARE_TR_FUNCTIONS(Main)
};

// A data link file is a few hundred bytes; the data layer reads it whole.
constexpr qint64 kMaxDataLinkBytes = 1024 * 1024;

OutputStream& Out()
{
    static OutputStream out(stdout, Main::tr("standard output"));
    return out;
}

OutputStream& Err()
{
    static OutputStream err(stderr, Main::tr("standard error"));
    return err;
}

// Whether standard error and standard output are journald's streams: their
// lines then carry their priority. Set once, before any thread starts.
struct JournalStreams {
    bool err = false;
    bool out = false;
};
JournalStreams& Journal()
{
    static JournalStreams streams;
    return streams;
}

// The run's logs, once the servers have started; Finished() closes them.
RunLogs*& Logs()
{
    static RunLogs* logs = nullptr;
    return logs;
}

void WriteErr(const QString& text, Priority priority)
{
    const QByteArray bytes = text.toUtf8();
    Err().Write(Journal().err ? WithPriority(priority, bytes) : bytes);
}

void Say(const QString& text, Priority priority = Priority::Error)
{
    WriteErr(QStringLiteral("orvandel-cli: ") + text + u'\n', priority);
}

int UsageError(const QString& reason)
{
    WriteErr(QStringLiteral("orvandel-cli: ") + reason + u'\n' + UsageText(), Priority::Error);
    return kExitUsage;
}

// A run's status once its output has been written: output that did not
// reach its reader is a failed run, whatever the servers did.
int Finished(int status)
{
    if (!Out().Finish()) {
        Say(Out().Reason());
        status = WorstStatus(status, kExitFailed);
    }
    if (!Err().Finish())
        status = WorstStatus(status, kExitFailed);
    // The run log is where a failed output's reason is still read.
    if (RunLogs* logs = Logs()) {
        for (const OutputStream* stream : {&Out(), &Err()})
            if (stream->Failed())
                logs->ToEvery(stream->Reason());
        if (status != kExitSuccess && (Out().Failed() || Err().Failed()))
            logs->ToEvery(Main::tr("Exit status %1.").arg(status));
        logs->Close();
    }
    return status;
}

QString BatchFor(const Options& options, const DatabaseList& databases)
{
    return options.command == Command::Backup ? BackupBatchText({databases, options.folder, options.kind, options.backup})
                                              : LogShrinkBatchText(databases);
}

// The batch each server would get, chosen from its own listing when the choice
// needs one; nothing else is sent.
int PrintBatch(const Options& options, const QStringList& udls, CancelSwitch& cancel)
{
    if (!options.choice.NeedsListing()) {
        try {
            Out().Write((BatchFor(options, NamedDatabases(options.choice)) + u'\n').toUtf8());
            return Finished(kExitSuccess);
        } catch (const DataAccessError& e) {
            Say(FailureText(e));
            return Finished(kExitFailed);
        }
    }
    int status = kExitSuccess;
    std::unique_ptr<TimeLimits> limits;
    if (options.timeoutSeconds > 0)
        limits = std::make_unique<TimeLimits>(std::chrono::seconds(options.timeoutSeconds), TimeLimits::kReadBackGrace);
    for (const QString& udl : udls) {
        if (cancel.Cancelled())
            return Finished(kExitCancelled);
        const auto failed = [&](const QString& why, int code) {
            Say(udl + QStringLiteral(": ") + why);
            status = WorstStatus(status, cancel.Cancelled() ? kExitCancelled : code);
        };
        // As in a run: the server's time limit ends its listing alone.
        CancelSwitch own(cancel);
        struct Limit {
            TimeLimits* limits;
            int id;
            std::optional<bool> past;
            bool Past()
            {
                if (!past)
                    past = limits && limits->Stop(id);
                return *past;
            }
            ~Limit() { Past(); }
        } limit{limits.get(), limits ? limits->Start(own) : -1, {}};
        const TimeLimits::Clock::time_point limitAt =
            TimeLimits::Clock::now() + std::chrono::seconds(options.timeoutSeconds);
        // A login the driver ended at the limit ended for the limit.
        const auto timedOut = [&] {
            return limits && !cancel.Cancelled() && (limit.Past() || TimeLimits::Clock::now() >= limitAt);
        };
        try {
            AdoQuery query;
            if (limits)
                query.LimitLogins(limitAt);
            if (!own.Attach(&query))
                return Finished(kExitCancelled);
            struct Detach {
                CancelSwitch& cancel;
                AdoQuery* query;
                ~Detach() { cancel.Detach(query); }
            } detach{own, &query};
            ServerListing listing = ReadServerListing(query, DataLinkPath(udl));
            if (cancel.Cancelled())
                return Finished(kExitCancelled);
            if (own.Cancelled() && timedOut()) {
                failed(TimedOutText(options.timeoutSeconds), kExitFailed);
                continue;
            }
            const ChosenDatabases chosen = ChooseDatabases(std::move(listing), options.choice, options.command, options.kind);
            for (const QString& name : chosen.notFound)
                failed(Main::tr("The server has no database '%1'.").arg(name), kExitFailed);
            for (const SkippedDatabase& skipped : chosen.skipped)
                Say(Main::tr("%1: skipped '%2': %3").arg(udl, skipped.name, SkipText(skipped.reason)));
            if (chosen.databases.CheckedCount() == 0) {
                // Only what the server would refuse: nothing to print, nothing failed.
                if (chosen.skipped.empty() || !chosen.notFound.isEmpty())
                    failed(Main::tr("None of the chosen databases is on this server."), kExitFailed);
                continue;
            }
            QString text = BatchFor(options, chosen.databases) + u'\n';
            if (udls.size() > 1)
                text.prepend(QStringLiteral("-- ") + udl + u'\n');
            Out().Write(text.toUtf8());
        } catch (const DataAccessError& e) {
            if (timedOut())
                failed(TimedOutText(options.timeoutSeconds) + u'\n' + FailureText(e), kExitFailed);
            else
                failed(FailureText(e), NeverReachedServer(e) ? kExitNoConnection : kExitFailed);
        } catch (const std::exception&) {
            failed(FailureText(std::current_exception()), kExitFailed);
        }
    }
    return Finished(status);
}

void LoadTranslations(QCoreApplication& app, QTranslator& own, QTranslator& core, QTranslator& qt)
{
    // English is the source; a zh locale finds the Chinese texts. The core's
    // texts are written in Chinese: where the program speaks English, so do they.
    if (own.load(QLocale(), QStringLiteral("orvandel-cli"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        app.installTranslator(&own);
    else if (core.load(QStringLiteral(":/i18n/orvandel-core_en.qm")))
        app.installTranslator(&core);
    if (qt.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qt);
}

// Why a data link file is refused before the data layer opens it, which
// would wait on a FIFO for good; empty when it may be read.
QString RefusedDataLink(const QString& udl)
{
    switch (CheckSmallRegularFile(udl, kMaxDataLinkBytes, nullptr)) {
    case BoundedRead::Failure::NotRegular:
        return Main::tr("The data link file '%1' is not a regular file.").arg(udl);
    case BoundedRead::Failure::TooLarge:
        return Main::tr("The data link file '%1' is larger than %2 bytes.").arg(udl).arg(kMaxDataLinkBytes);
    default:
        // A missing file is the data layer's to report, in its words.
        return {};
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits the mask.
    BlockWatchedSignals();
    {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        Journal() = {IsJournalStream(STDERR_FILENO, stream), IsJournalStream(STDOUT_FILENO, stream)};
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvandel-cli"));
    QTranslator own, core, qt;
    LoadTranslations(app, own, core, qt);

    // Read here rather than by Qt, which drops a name's leading U+FEFF.
    std::vector<QByteArray> raw;
    raw.reserve(std::size_t(std::max(argc - 1, 0)));
    for (int i = 1; i < argc; ++i)
        raw.emplace_back(argv[i]);
    const DecodedArguments decoded = DecodeArguments(raw);
    if (!decoded.error.isEmpty()) {
        UsageError(decoded.error);
        return Finished(kExitUsage);
    }
    const QStringList& arguments = decoded.arguments;

    if (IsDataLinkCommand(arguments))
        return Finished(RunDataLinkCommand(arguments.mid(1),
                                  {[] { return ReadPasswordFromStdin([](const QByteArray& b) { Err().Write(b); }); },
                                   [](const QByteArray& b) { Out().Write(b); },
                                   [](const QByteArray& b) { Err().Write(b); }}));

    // Watched from here on, so that a signal during a job file's reading
    // cancels as one during the batch does.
    CancelSwitch cancel;
    const SignalWatch watch([&cancel] { cancel.Cancel(); },
                            [] {
                                // Not through Err(): a writer blocked on a full pipe may hold it.
                                [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
                                _exit(kExitCancelled);
                            });

    BoundedRead::Failure jobFailure = BoundedRead::Failure::None;
    QString jobReason;
    const ExpandedArguments expanded =
        ExpandJobs(arguments, JobFolder(), [&](const QString& path) -> std::optional<QString> {
            BoundedRead read = ReadBoundedFile(path, kMaxJobFileBytes, [&cancel] { return cancel.Cancelled(); });
            jobFailure = read.failure;
            jobReason = read.reason;
            if (!read.bytes)
                return std::nullopt;
            return DecodeJobText(*read.bytes, &jobReason);
        });
    if (!expanded.error.isEmpty()) {
        if (jobFailure == BoundedRead::Failure::Cancelled) {
            Say(Main::tr("Cancelled while reading the job file; nothing was sent."), Priority::Warning);
            return Finished(kExitCancelled);
        }
        QString why = expanded.error;
        if (jobFailure == BoundedRead::Failure::TooLarge)
            why += u' ' + Main::tr("It is larger than %1 bytes.").arg(kMaxJobFileBytes);
        else if (!jobReason.isEmpty())
            why += u' ' + jobReason;
        UsageError(why);
        return Finished(kExitUsage);
    }
    const ParsedArguments parsed = ParseArguments(expanded.arguments);
    if (parsed.help) {
        Out().Write(HelpText(DataLinkFileName()).toUtf8());
        return Finished(kExitSuccess);
    }
    if (parsed.version) {
        Out().Write(VersionText(QStringLiteral("orvandel-cli")).toUtf8());
        return Finished(kExitSuccess);
    }
    if (!parsed.options) {
        UsageError(parsed.error);
        return Finished(kExitUsage);
    }
    const Options& options = *parsed.options;
    if (const QString why = SetUpCliLogin(options.passwordFile, options.allowReadableSecret); !why.isEmpty()) {
        Say(why);
        return Finished(kExitNoConnection);
    }
    const QStringList udls = options.udls.isEmpty() ? QStringList{DataLinkFileName()} : options.udls;
    QStringList refused;
    refused.reserve(udls.size());
    for (const QString& udl : udls)
        refused << RefusedDataLink(udl);
    if (options.printBatch) {
        for (const QString& why : refused)
            if (!why.isEmpty()) {
                Say(why);
                return Finished(kExitNoConnection);
            }
        return PrintBatch(options, udls, cancel);
    }

    const bool terminal = isatty(STDERR_FILENO) == 1;
    auto progress = options.quiet ? nullptr
                                  : std::make_unique<ProgressOutput>([](const QByteArray& b) { Err().Write(b); },
                                                                     terminal, SteadyMilliseconds, Journal().err);
    // Never destroyed: Finished() closes its files, after the last word of the run.
    static RunLogs& logs = *new RunLogs(options.command, udls.size());
    Logs() = &logs;

    // Kept to the process's end and never destroyed: a whole instance's
    // listing is 32,767 strings, and freeing them one by one on the way out
    // is work no one sees.
    static RunSummary& summary = *new RunSummary;
    summary.options = options;
    summary.servers.resize(std::size_t(udls.size()));
    std::atomic<qsizetype> next{0};
    // Workers at or past it take no server; lowered when the system runs out of threads.
    std::atomic<qsizetype> allowed{std::numeric_limits<qsizetype>::max()};
    std::unique_ptr<TimeLimits> limits;
    // A server's thread that did not come back: the process ends without it.
    std::atomic<bool> givenUp{false};
    if (options.timeoutSeconds > 0)
        limits = std::make_unique<TimeLimits>(std::chrono::seconds(options.timeoutSeconds), TimeLimits::kReadBackGrace);
    // In text, each server's report goes out whole as soon as it ends, in
    // the order they end: a server that hangs holds back no one else's.
    const bool streamed = options.format == OutputFormat::Text;
    const int serverWidth = streamed && udls.size() > 1 ? ServerColumnWidth(udls) : 0;
    std::mutex printing;
    bool headerPrinted = false;
    const auto print = [&](const ServerOutcome& s) {
        if (!streamed)
            return;
        const QByteArray block = FormatServerText(options, s, udls.size(), false, serverWidth, Journal().out);
        const std::lock_guard lock(printing);
        if (!std::exchange(headerPrinted, true) && options.command == Command::List && udls.size() > 1)
            Out().Write(FormatServerText(options, ServerOutcome{}, udls.size(), true, serverWidth, Journal().out));
        Out().Write(block);
    };
    const auto work = [&](qsizetype slot) {
        for (qsizetype i; slot < allowed.load() && (i = next++) < udls.size();) {
            ServerOutcome& s = summary.servers[std::size_t(i)];
            if (!refused.at(i).isEmpty()) {
                s.server = udls.at(i);
                s.failure = refused.at(i);
                s.status = kExitNoConnection;
                print(s);
                continue;
            }
            // Shared with the run's thread, which may outlive the wait for it.
            std::shared_ptr<CommandListener> listener =
                logs.For(i, progress ? progress->ForServer(udls.at(i)) : nullptr);
            // This server's own: its time limit cancels it alone, a signal all.
            const auto own = std::make_shared<CancelSwitch>(cancel);
            if (!limits) {
                s = RunOnServer(options, udls.at(i), *listener, *own);
                logs.Ended(i, s);
                print(s);
                continue;
            }
            const TimeLimits::Clock::time_point limit =
                TimeLimits::Clock::now() + std::chrono::seconds(options.timeoutSeconds);
            const int watch = limits->Start(*own);
            const auto giveUp = limit + TimeLimits::kReadBackGrace + kGiveUpAfterAbandon;
            std::optional<ServerOutcome> ran =
                RunOnServerUntil(giveUp, [&options, limit, udl = udls.at(i), listener, own] {
                    return RunOnServer(options, udl, *listener, *own, limit);
                });
            // A login the driver ended at the limit ended for the limit.
            const bool past = limits->Stop(watch) || TimeLimits::Clock::now() >= limit;
            if (!ran) {
                givenUp = true;
                s = GivenUp(udls.at(i), options.timeoutSeconds, cancel.Cancelled());
            } else {
                s = std::move(*ran);
                if (past && !cancel.Cancelled() && (s.status == kExitCancelled || s.status == kExitNoConnection))
                    MarkTimedOut(s, options.timeoutSeconds);
            }
            logs.Ended(i, s);
            print(s);
        }
    };
    const qsizetype wanted = std::min<qsizetype>(options.jobs, udls.size());
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(wanted));
    for (qsizetype j = 1; j < wanted; ++j) {
        try {
            workers.emplace_back(work, j);
        } catch (const std::system_error& e) {
            // The system's limit on threads is the limit on servers at a
            // time. A connection has up to three threads of its own beside
            // its worker (the name lookup, the login's watch, a cancel's
            // nudge): a quarter of what there is works, the rest of the
            // servers wait their turn.
            const qsizetype running = std::max<qsizetype>(1, qsizetype(workers.size() + 1) / 4);
            allowed = running;
            Say(Main::tr("--jobs %1: the system allows no more threads (%2); running %3 servers at a time.")
                    .arg(options.jobs)
                    .arg(QString::fromLocal8Bit(e.what()))
                    .arg(running),
                Priority::Warning);
            break;
        }
    }
    // The workers left out end at once; their threads go back to the
    // connections before the first server starts.
    for (qsizetype j = 1; j <= qsizetype(workers.size()); ++j)
        if (j >= allowed.load())
            workers[std::size_t(j - 1)].join();
    work(0);
    for (std::thread& t : workers)
        if (t.joinable())
            t.join();
    // A thread left behind may still report progress.
    if (!givenUp)
        progress.reset();

    for (const ServerOutcome& s : summary.servers)
        summary.status = WorstStatus(summary.status, s.status);
    if (!givenUp)
        limits.reset();
    if (options.format == OutputFormat::Json)
        Out().Write(FormatJson(summary));
    else
        Out().Write(FormatSummaryText(summary, Journal().out));
    const int status = Finished(summary.status);
    // A thread still inside the driver must not see the libraries torn down under it.
    if (givenUp)
        std::_Exit(status);
    return status;
}
