// orvandel-cli measured as cron runs it: a whole process, start to exit, by
// the CPU time the kernel reports for it (wait4) and its own peak resident
// size, read as it exits (bench/spawn.h says why not wait4's). The
// TDS test server runs in a child process of its own, so its work is in no
// figure.
//
// - "list" of 32,767 names beside the bare db-lib loop in a process that
//   loads Qt Core, as orvandel-cli does. Target: orvandel-cli <= 1.2 x that
//   loop. And its cost per name beside tsql's, each the time for 32,767
//   names less the time for a small listing, over the names between:
//   target <= 1.3 x tsql's. (The ratio of the whole runs against tsql is
//   printed, held against nothing: loading Qt Core alone costs more.)
// - A full backup of 32,767 databases whose batch brings twelve messages per
//   database, as STATS = 10 gives (393,204 in all), beside a bare db-lib loop,
//   also a process of its own, that sends the same three statements (the
//   listing, the batch, the records query) and drains the same stream.
//   Target: orvandel-cli <= 1.5 x the loop. The peak memory of the same
//   command against a batch without messages is subtracted from its peak with
//   them: what the messages themselves cost, printed per message, held
//   against what the outcome keeps of them (nothing, for databases that
//   succeed).
// - The same backup with the default output and standard error not a
//   terminal (/dev/null), as cron runs it, beside the same run with -q:
//   target <= 1.2 x, what the progress lines cost.
// - A fleet of 16 servers, each a process of its own with a whole instance,
//   listed with --jobs 16 beside --jobs 1, by the time one waits for the
//   run (wall clock, spawn to exit): target >= 6 x as fast.
//
// The variants alternate round after round. The first round is a first run
// (nothing of orvandel-cli in the page cache's recent use, no warm server)
// and is printed apart; each target is checked on the steady state, the
// median of the later rounds' ratios.

#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "dataaccess/datalink_file.h"
#include "bench/server_process.h"
#include "bench/spawn.h"
#include "tests/support/tds_test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sybdb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace orvandel;

namespace {

constexpr int kRounds = 7;
constexpr int kFleet = 16;
// A small listing: what any listing costs beside its names.
const QStringList kSmallInstance = {"master", "model", "msdb", "tempdb"};
constexpr int kMessagesPerDatabase = 12;
const char* const kUser = "sa";
const char* const kPassword = "bench-pass";
const char* const kFolder = "D:\\Bench";

bool IsRecordsQuery(const QString& sql)
{
    return sql.startsWith(QLatin1String("select d.name as name"));
}

bool IsBackupBatch(const QString& sql)
{
    return sql.startsWith(QLatin1String("declare @fileName"));
}

// What a backup of each database says with STATS = 10: ten percentages, the
// pages it read, its success; each statement ends with DONE and DONE_MORE.
tds::Script BackupReply(const QStringList& names, bool messages)
{
    using namespace tds;
    Script s;
    if (messages)
        s.reserve(std::size_t(names.size()) * (kMessagesPerDatabase + 1) + 1);
    for (const QString& name : names) {
        if (messages) {
            for (int p = 10; p <= 100; p += 10)
                s.push_back(Info(3211, 1, 0, QStringLiteral("%1 percent processed.").arg(p)));
            s.push_back(Info(4035, 1, 0,
                             QStringLiteral("Processed 328 pages for database '%1', file '%1' on file 1.").arg(name)));
            s.push_back(Info(3014, 1, 0,
                             QStringLiteral("BACKUP DATABASE successfully processed 329 pages in 0.020 seconds.")));
        }
        s.push_back(Done(DoneFlags::More));
    }
    s.push_back(Done(DoneFlags::Final));
    return s;
}

// The records query's reply: no rows, the same for every variant.
tds::Script NoRecords()
{
    using namespace tds;
    return Script{ColMetadata({NVarChar("name", 128), NVarChar("file", 260), NVarChar("size", 30),
                               NVarChar("seconds", 30), NVarChar("chain_broken", 1)}),
                  Done(DoneFlags::Count, 0)};
}


// The instance on the child's server; withMessages: whether the backup
// batch brings its messages.
void ServeInstance(tds::TdsTestServer& server, bool withMessages)
{
    const QStringList names = bench::InstanceNames();
    const tds::Script backup = BackupReply(names, withMessages);
    const tds::Script records = NoRecords();
    server.AddAccount(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    server.SetDatabases(names);
    server.SetBatchHandler([=](const QString& sql) -> std::optional<tds::Script> {
        if (IsRecordsQuery(sql))
            return records;
        if (IsBackupBatch(sql))
            return backup;
        return std::nullopt;
    });
}

bench::ServerProcess g_messages;   // the backup batch with its messages
bench::ServerProcess g_quiet;      // ... without them
bench::ServerProcess g_small;      // four databases
std::vector<bench::ServerProcess> g_fleet(kFleet); // a whole instance each
QString g_dir;

using bench::Usage;

std::unique_ptr<bench::ChildEnvironment> g_environment; // set once in main

Usage Spawn(const std::vector<std::string>& args, const std::string& input, std::initializer_list<int> allowed)
{
    return bench::Spawn(args, g_environment->get(), input, allowed);
}

std::string Udl(const bench::ServerProcess& server)
{
    return (g_dir + QStringLiteral("/%1.udl").arg(server.port)).toStdString();
}

Usage CliList(const bench::ServerProcess& server = g_messages)
{
    return Spawn({ORVANDEL_CLI_PROGRAM, "list", "--quiet", "--udl", Udl(server)}, {}, {0});
}

Usage TsqlList(const bench::ServerProcess& server = g_messages)
{
    return Spawn({"tsql", "-H", "127.0.0.1", "-p", std::to_string(server.port), "-U", kUser, "-P", kPassword,
                  "-o", "fhq"},
                 std::string(kCatalogueQuery) + "\ngo\nexit\n", {0});
}

// Wall-clock seconds of each fleet run, by variant: what the operator waits for.
std::map<std::string, std::vector<double>> g_wall;

Usage FleetList(int jobs)
{
    std::vector<std::string> args = {ORVANDEL_CLI_PROGRAM, "list", "--quiet", "--jobs", std::to_string(jobs)};
    for (const bench::ServerProcess& s : g_fleet) {
        args.push_back("--udl");
        args.push_back(Udl(s));
    }
    const auto start = std::chrono::steady_clock::now();
    const Usage u = Spawn(args, {}, {0});
    g_wall["Fleet/Jobs" + std::to_string(jobs)].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return u;
}

// What the library costs at least: db-lib's loop printing the names in a
// process without Qt, and the same loop in a process that loads Qt Core, as
// orvandel-cli does, without using it.
Usage BareList(const char* program)
{
    return Spawn({program, std::to_string(g_messages.port), kUser, kPassword, kCatalogueQuery}, {}, {0});
}

// No database in the records: each unknown (exit status 4), the same work every run.
// quiet: -q; else the default output, standard error not a terminal.
Usage CliBackup(const bench::ServerProcess& server, bool quiet = true)
{
    std::vector<std::string> args = {ORVANDEL_CLI_PROGRAM, "backup", "--kind", "full", "--folder", kFolder, "--all",
                                     "--udl", Udl(server)};
    if (quiet)
        args.insert(args.begin() + 2, "--quiet");
    return Spawn(args, {}, {0, 1, 4});
}

Usage BareBackup()
{
    return Spawn({"/proc/self/exe", "--bare-backup", std::to_string(g_messages.port)}, {}, {0});
}

// The bare loop's process: the three statements orvandel-cli sends, each
// drained to its end, every message's text taken and let go.
long long g_bareMessages = 0;

int MessageHandler(DBPROCESS*, DBINT, int, int, char* text, char*, char*, int)
{
    const std::string taken(text);
    g_bareMessages += !taken.empty();
    return 0;
}

int ErrorHandler(DBPROCESS*, int, int, int, char*, char*)
{
    return INT_CANCEL;
}

int BareBackupChild(const char* port)
{
    dbinit();
    dbmsghandle(MessageHandler);
    dberrhandle(ErrorHandler);
    LOGINREC* login = dblogin();
    DBSETLUSER(login, kUser);
    DBSETLPWD(login, kPassword);
    DBSETLCHARSET(login, "UTF-8");
    DBSETLPACKET(login, 8000);
    dbsetlversion(login, DBVERSION_74);
    const std::string server = std::string("127.0.0.1:") + port;
    DBPROCESS* proc = tdsdbopen(login, server.c_str(), 0);
    dbloginfree(login);
    if (!proc)
        return 1;
    const QStringList names = bench::InstanceNames();
    std::vector<CheckListItem> items;
    for (const QString& n : names)
        items.push_back({n, true, false});
    const QString quoted = BuildQuotedNameList(items);
    const QString statements[] = {QString::fromLatin1(kCatalogueQuery),
                                  BuildBackupBatch(quoted, QString::fromLatin1(kFolder), TBackupKind::bkFull),
                                  BuildBackupRecordsQuery(quoted, TBackupKind::bkFull, 5)};
    long long rows = 0;
    for (const QString& sql : statements) {
        dbcmd(proc, sql.toUtf8().constData());
        dbsqlexec(proc);
        while (dbresults(proc) == SUCCEED)
            while (dbnextrow(proc) == REG_ROW)
                ++rows;
    }
    dbclose(proc);
    dbexit();
    const long long expected = (long long)names.size() * kMessagesPerDatabase;
    return rows == names.size() && g_bareMessages >= expected ? 0 : 2;
}

std::map<std::string, std::vector<Usage>> g_samples;

void Register(int round)
{
    using Run = std::pair<std::string, std::function<Usage()>>;
    std::vector<Run> runs = {
        {"List/OrvandelCli", [] { return CliList(); }},
        {"List/Tsql", [] { return TsqlList(); }},
        {"List/BareDbLib", [] { return BareList(ORVANDEL_BARE_LIST_PROGRAM); }},
        {"List/BareDbLibQtCore", [] { return BareList(ORVANDEL_BARE_LIST_QTCORE_PROGRAM); }},
        {"Backup/OrvandelCli", [] { return CliBackup(g_messages); }},
        {"Backup/BareDbLib", BareBackup},
        {"Backup/OrvandelCliNoMessages", [] { return CliBackup(g_quiet); }},
        {"Backup/OrvandelCliProgress", [] { return CliBackup(g_messages, false); }},
        {"ListSmall/OrvandelCli", [] { return CliList(g_small); }},
        {"ListSmall/Tsql", [] { return TsqlList(g_small); }},
        {"Fleet/Jobs1", [] { return FleetList(1); }},
        {"Fleet/Jobs16", [] { return FleetList(16); }},
    };
    std::rotate(runs.begin(), runs.begin() + round % int(runs.size()), runs.end());
    for (const Run& run : runs) {
        const std::string name = run.first + "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [key = run.first, measure = run.second](benchmark::State& state) {
                                         for (auto _ : state) {
                                             const Usage u = measure();
                                             const auto wall = g_wall.find(key);
                                             state.SetIterationTime(wall != g_wall.end() ? wall->second.back()
                                                                                         : u.cpuSeconds);
                                             state.counters["peak_MB"] = u.peakKb / 1024;
                                             g_samples[key].push_back(u);
                                         }
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> Samples(const std::string& key, double Usage::*field)
{
    std::vector<double> out;
    for (const Usage& u : g_samples[key])
        out.push_back(u.*field);
    return out;
}

// The median of each round's ratio of a's CPU to b's; held against limit
// where there is one, printed for comparison where there is none.
void Ratio(const std::string& what, const std::string& a, const std::string& b, std::optional<double> limit)
{
    const std::vector<double> va = Samples(a, &Usage::cpuSeconds);
    const std::vector<double> vb = Samples(b, &Usage::cpuSeconds);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(va.size(), vb.size()); ++i)
        if (vb[i] > 0)
            ratios.push_back(va[i] / vb[i]);
    std::printf("%-52s %7.1f ms vs %7.1f ms CPU   ratio %5.2f", what.c_str(), Median(va) * 1e3, Median(vb) * 1e3,
                Median(ratios));
    if (limit)
        std::printf("   target <= %.2f", *limit);
    std::printf("\n");
    if (ratios.empty())
        return;
    if (limit)
        bench::Target("orvandel-cli, " + what, Median(ratios), *limit);
    else
        bench::Figure("orvandel-cli, " + what, Median(ratios));
}

// A figure per round: first run, then the steady state (the median of the
// later rounds), printed; the steady state held against the target where
// there is one.
void Rounds(const std::string& what, const std::vector<double>& perRound, const char* unit,
            std::optional<double> limit)
{
    if (perRound.empty())
        return;
    const double steady = bench::SteadyMedian(perRound);
    std::printf("%-52s first run %7.2f%s   steady %7.2f%s", what.c_str(), perRound.front(), unit, steady, unit);
    if (limit)
        std::printf("   target <= %.2f%s", *limit, unit);
    std::printf("\n");
    bench::Figure("orvandel-cli, " + what + ", first run", perRound.front(), unit);
    if (!limit) {
        bench::Figure("orvandel-cli, " + what + ", steady", steady, unit);
        return;
    }
    bench::Target("orvandel-cli, " + what, steady, *limit, unit);
}

std::vector<double> RatioPerRound(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0)
            out.push_back(a[i] / b[i]);
    return out;
}

// Seconds per name beyond a small listing's, round by round.
std::vector<double> PerName(const std::string& big, const std::string& small)
{
    const std::vector<double> b = Samples(big, &Usage::cpuSeconds), s = Samples(small, &Usage::cpuSeconds);
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(b.size(), s.size()); ++i)
        out.push_back((b[i] - s[i]) / double(bench::kInstanceDatabases - kSmallInstance.size()));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--bare-backup") == 0)
        return BareBackupChild(argv[2]);
    g_messages.Start([](tds::TdsTestServer& server) { ServeInstance(server, true); });
    g_quiet.Start([](tds::TdsTestServer& server) { ServeInstance(server, false); });
    g_small.Start([](tds::TdsTestServer& server) {
        server.AddAccount(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        server.SetDatabases(kSmallInstance);
    });
    for (bench::ServerProcess& s : g_fleet)
        s.Start([](tds::TdsTestServer& server) {
            server.AddAccount(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
            server.SetDatabases(bench::InstanceNames());
        });
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = dir.path();
    std::vector<const bench::ServerProcess*> servers = {&g_messages, &g_quiet, &g_small};
    for (const bench::ServerProcess& s : g_fleet)
        servers.push_back(&s);
    for (const bench::ServerProcess* s : servers) {
        QFile file(QString::fromStdString(Udl(*s)));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(EncodeDataLinkFile(QStringLiteral("Provider=SQLOLEDB.1;Password=%1;User ID=%2;"
                                                     "Data Source=127.0.0.1,%3;Connect Timeout=10")
                                          .arg(QLatin1String(kPassword), QLatin1String(kUser))
                                          .arg(s->port)));
        // A file that holds a password is used only when its owner alone may read it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const std::string conf = QFile::encodeName(dir.filePath(QStringLiteral("freetds.conf"))).toStdString();
    if (!bench::WriteFreeTdsConf(conf))
        return 1;
    // Both programs in English, tsql with its own freetds.conf and protocol version.
    g_environment = std::make_unique<bench::ChildEnvironment>(
        std::vector<std::string>{"FREETDSCONF=" + conf, "TDSVER=7.4", "LC_ALL=C.UTF-8"}, std::vector<std::string>{"LANG"});

    // Profiling by hand: the two servers, their data link files and the
    // environment stay up until standard input ends.
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) {
        std::printf("FREETDSCONF=%s TDSVER=7.4 LC_ALL=C.UTF-8\nwith messages: %s\nwithout: %s\n",
                    conf.c_str(),
                    Udl(g_messages).c_str(), Udl(g_quiet).c_str());
        std::fflush(stdout);
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        for (auto s = g_fleet.rbegin(); s != g_fleet.rend(); ++s)
            s->Stop();
        g_small.Stop();
        g_quiet.Stop();
        g_messages.Stop();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < kRounds; ++round)
        Register(round);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians over %d rounds, whole-process CPU (user + system), start to exit; the ratio is the "
                "median of each round's ratio:\n",
                kRounds);
    Ratio("list of 32,767 names / tsql", "List/OrvandelCli", "List/Tsql", std::nullopt);
    Ratio("backup, 393,204 messages / bare db-lib loop", "Backup/OrvandelCli", "Backup/BareDbLib", 1.5);
    // Where the listing's target stands against its dependencies.
    Ratio("list, bare db-lib loop without Qt / tsql", "List/BareDbLib", "List/Tsql", std::nullopt);
    Ratio("list, bare db-lib loop loading Qt Core / tsql", "List/BareDbLibQtCore", "List/Tsql", std::nullopt);

    std::printf("\nFirst run and steady state (the median of rounds 2 to %d):\n", kRounds);
    Rounds("list of 32,767 names / bare db-lib loop loading Qt Core",
           RatioPerRound(Samples("List/OrvandelCli", &Usage::cpuSeconds),
                         Samples("List/BareDbLibQtCore", &Usage::cpuSeconds)),
           "x", 1.2);
    const std::vector<double> cliPerName = PerName("List/OrvandelCli", "ListSmall/OrvandelCli");
    const std::vector<double> tsqlPerName = PerName("List/Tsql", "ListSmall/Tsql");
    std::vector<double> microseconds;
    for (double v : cliPerName)
        microseconds.push_back(v * 1e6);
    Rounds("list, CPU per name", microseconds, " us", std::nullopt);
    microseconds.clear();
    for (double v : tsqlPerName)
        microseconds.push_back(v * 1e6);
    Rounds("list, tsql's CPU per name", microseconds, " us", std::nullopt);
    Rounds("list, CPU per name / tsql's", RatioPerRound(cliPerName, tsqlPerName), "x", 1.3);
    Rounds("backup, default output off a terminal / -q",
           RatioPerRound(Samples("Backup/OrvandelCliProgress", &Usage::cpuSeconds),
                         Samples("Backup/OrvandelCli", &Usage::cpuSeconds)),
           "x", 1.2);
    // At least 6 x as fast: the time at most a sixth.
    Rounds("list of 16 servers, wall time --jobs 16 / --jobs 1", RatioPerRound(g_wall["Fleet/Jobs16"], g_wall["Fleet/Jobs1"]),
           "x", 1.0 / 6);
    Rounds("list of 16 servers, speed-up of --jobs 16 over --jobs 1",
           RatioPerRound(g_wall["Fleet/Jobs1"], g_wall["Fleet/Jobs16"]), "x", std::nullopt);
    if (!g_wall["Fleet/Jobs1"].empty())
        std::printf("Fleet of %d, wall clock, median: --jobs 1 %.0f ms, --jobs 16 %.0f ms; peak memory (the child's own "
                    "VmHWM) %.1f MB and %.1f MB\n",
                    kFleet, Median(g_wall["Fleet/Jobs1"]) * 1e3, Median(g_wall["Fleet/Jobs16"]) * 1e3,
                    Median(Samples("Fleet/Jobs1", &Usage::peakKb)) / 1024,
                    Median(Samples("Fleet/Jobs16", &Usage::peakKb)) / 1024);
    if (!g_samples["Backup/OrvandelCliProgress"].empty())
        std::printf("Backup peak memory (the child's own VmHWM), median: default output %.1f MB, -q %.1f MB\n",
                    Median(Samples("Backup/OrvandelCliProgress", &Usage::peakKb)) / 1024,
                    Median(Samples("Backup/OrvandelCli", &Usage::peakKb)) / 1024);

    if (!g_samples["List/OrvandelCli"].empty())
        std::printf("Peak memory of a list (each process's own VmHWM), median: orvandel-cli %.1f MB, bare loop loading Qt Core %.1f MB, "
                    "without Qt %.1f MB, tsql %.1f MB\n",
                    Median(Samples("List/OrvandelCli", &Usage::peakKb)) / 1024,
                    Median(Samples("List/BareDbLibQtCore", &Usage::peakKb)) / 1024,
                    Median(Samples("List/BareDbLib", &Usage::peakKb)) / 1024,
                    Median(Samples("List/Tsql", &Usage::peakKb)) / 1024);

    const double messages = double(bench::kInstanceDatabases) * kMessagesPerDatabase;
    const double withKb = Median(Samples("Backup/OrvandelCli", &Usage::peakKb));
    const double withoutKb = Median(Samples("Backup/OrvandelCliNoMessages", &Usage::peakKb));
    const double bareKb = Median(Samples("Backup/BareDbLib", &Usage::peakKb));
    std::printf("Peak memory (each process's own VmHWM), median: orvandel-cli %.1f MB with the messages, %.1f MB without them; "
                "bare db-lib loop %.1f MB\n",
                withKb / 1024, withoutKb / 1024, bareKb / 1024);
    const double perMessage = (withKb - withoutKb) * 1024 / messages;
    std::printf("Growth with the messages: %.1f MB, %.1f bytes per message (the outcome keeps none of a "
                "succeeded database's)\n",
                (withKb - withoutKb) / 1024, perMessage);
    // A page or two of noise is allowed: 8 bytes a message is 3 MB over the run.
    if (!g_samples["Backup/OrvandelCli"].empty() && !g_samples["Backup/OrvandelCliNoMessages"].empty())
        bench::Target("orvandel-cli, backup, peak memory growth per server message", perMessage, 8.0, " B");

    bench::PrintTargets();
    // A later child holds the earlier ones' ends of their pipes: the latest goes first.
    for (auto s = g_fleet.rbegin(); s != g_fleet.rend(); ++s)
        s->Stop();
    g_small.Stop();
    g_quiet.Stop();
    g_messages.Stop();
    return 0;
}
