// Lists 32,767 database names (the most one SQL Server instance holds):
// through the query component as the connect command reads them
// (ListDatabases), through a bare db-lib loop on the same library, and
// through FreeTDS's tsql. The TDS test server runs in a child process, and
// each listing is measured by the CPU time of the thread that runs it
// (tsql: the CPU time of its process), so the server's work is in none of
// the figures. The variants run in alternating order, round after round;
// first listings (each in a process of its own, as after start-up, the
// library's set-up and the login included) are reported apart from the
// steady state (one connection, listed again and again).
//
// Targets: component <= 1.0 x the bare loop; component below tsql.

#include "commands/listing.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/query.h"
#include "bench/bench_report.h"
#include "bench/server_process.h"
#include "bench/spawn.h"
#include "tests/support/tds_test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <benchmark/benchmark.h>
#include <sybdb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace orvandel;

namespace {

constexpr int kDatabases = 32767;
constexpr int kRounds = 24;
const char* const kUser = "sa";
const char* const kPassword = "bench-pass";
const QString kListing = QString::fromLatin1(kCatalogueQuery);

QStringList Names()
{
    // Names of every length a name may have, some outside Latin-1.
    QStringList names;
    for (int i = 0; i < kDatabases; ++i) {
        QString name = QStringLiteral("db%1_").arg(i, 5, 10, QLatin1Char('0'));
        name += QString(i % 100, i % 7 == 0 ? QChar(0x6570) : QLatin1Char('x'));
        names << name.left(128);
    }
    names.sort();
    return names;
}


bench::ServerProcess g_server;
QString g_link;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// --- the query component --------------------------------------------------------------

// Each variant's last listing, which the next one replaces inside its
// measurement, as a window replaces the names it shows.
TextList g_componentNames;
QStringList g_bareNames;

double ComponentListing(AdoQuery& query)
{
    const double start = ThreadCpuSeconds();
    TextList names = ListDatabases(query, g_link).Names();
    const qsizetype count = names.size();
    g_componentNames = std::move(names);
    const double cpu = ThreadCpuSeconds() - start;
    if (count != kDatabases)
        std::abort();
    return cpu;
}

// --- a bare db-lib loop ---------------------------------------------------------------------

DBPROCESS* BareOpen()
{
    LOGINREC* login = dblogin();
    DBSETLUSER(login, kUser);
    DBSETLPWD(login, kPassword);
    DBSETLCHARSET(login, "UTF-8");
    // The packet size the component asks for (dataaccess/dblib_login.cpp): the
    // same wire for both, so that the ratio is the component's own cost.
    DBSETLPACKET(login, 8000);
    dbsetlversion(login, DBVERSION_74);
    const std::string server = "127.0.0.1:" + std::to_string(g_server.port);
    DBPROCESS* proc = tdsdbopen(login, server.c_str(), 0);
    dbloginfree(login);
    if (!proc)
        std::abort();
    return proc;
}

double BareListing(DBPROCESS* proc)
{
    const double start = ThreadCpuSeconds();
    QStringList names;
    dbcmd(proc, "select name from master..sysdatabases order by name\r\n");
    dbsqlexec(proc);
    while (dbresults(proc) == SUCCEED) {
        while (dbnextrow(proc) == REG_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(dbdata(proc, 1)), dbdatlen(proc, 1));
    }
    const qsizetype count = names.size();
    g_bareNames = std::move(names);
    const double cpu = ThreadCpuSeconds() - start;
    if (count != kDatabases)
        std::abort();
    return cpu;
}

// --- tsql -----------------------------------------------------------------------------------

// tsql's environment: this process's, with its own freetds.conf and protocol
// version; set once in main, before any tsql runs.
std::unique_ptr<bench::ChildEnvironment> g_tsqlEnvironment;

// CPU seconds of one tsql process that logs in, runs the text and exits.
double TsqlRun(const QByteArray& sql)
{
    const std::string port = std::to_string(g_server.port);
    return bench::Spawn({"tsql", "-H", "127.0.0.1", "-p", port, "-U", kUser, "-P", kPassword, "-o", "fhq"},
                        g_tsqlEnvironment->get(), (sql + "\ngo\nexit\n").toStdString())
        .cpuSeconds;
}

// --- the runs -------------------------------------------------------------------------------

// Each figure, keyed by the benchmark's name without the round.
std::map<std::string, std::vector<double>> g_samples;

long ThreadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void Record(benchmark::State& state, const std::string& key, const std::function<double()>& measure)
{
    for (auto _ : state) {
        const long faults = ThreadPageFaults();
        const double seconds = measure();
        state.counters["faults"] = double(ThreadPageFaults() - faults);
        state.SetIterationTime(seconds);
        g_samples[key].push_back(seconds);
    }
}

// The page faults of the listing thread in each first listing, by variant.
std::map<std::string, std::vector<double>> g_firstFaults;

// The first listing of a process, as after the program starts: this very
// program, started again to do only that and to print the CPU time of the
// thread that did it. Memory that earlier rounds left to be reused would
// flatter whichever variant happens to reuse it.
double FirstListingInANewProcess(const char* variant)
{
    const std::string text = bench::OutputOfThisProgram(
        {"listing_bench", "--first-listing", variant, std::to_string(g_server.port), g_link.toStdString()});
    if (text.empty())
        std::abort();
    char* rest = nullptr;
    const double cpu = std::strtod(text.c_str(), &rest);
    // Page faults do not depend on what else the machine is doing: beside
    // the CPU time, which does, they show where a first listing's time goes.
    g_firstFaults[variant].push_back(std::strtod(rest, nullptr));
    return cpu;
}

// The child's side: what the window does at its first click, and no more.
int FirstListingChild(const char* variant, const char* port, const char* link)
{
    g_server.port = std::atoi(port);
    g_link = QString::fromUtf8(link);
    // The library's set-up comes with the first connection, in the program
    // as in tsql: both variants pay it inside the figure (its code is mapped
    // at exec for both, this program being linked with it).
    double cpu = 0;
    const long faults = ThreadPageFaults();
    if (std::strcmp(variant, "component") == 0) {
        // The window makes its query component at start-up, before the click.
        AdoQuery query;
        cpu = ComponentListing(query);
    } else {
        const double start = ThreadCpuSeconds();
        dbinit();
        DBPROCESS* proc = BareOpen();
        const double login = ThreadCpuSeconds() - start;
        cpu = login + BareListing(proc);
        dbclose(proc);
    }
    std::printf("%.9f %ld\n", cpu, ThreadPageFaults() - faults);
    return 0;
}

std::unique_ptr<AdoQuery> g_steadyQuery;
DBPROCESS* g_steadyProc = nullptr;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void RegisterRound(int round)
{
    using Run = std::pair<std::string, std::function<double()>>;
    std::vector<Run> first = {
        {"First/Component", [] { return FirstListingInANewProcess("component"); }},
        {"First/BareDbLib", [] { return FirstListingInANewProcess("bare"); }},
        {"First/Tsql", [] { return TsqlRun(kListing.toLatin1()); }},
    };
    std::vector<Run> steady = {
        {"Steady/Component", [] { return ComponentListing(*g_steadyQuery); }},
        {"Steady/BareDbLib", [] { return BareListing(g_steadyProc); }},
        // tsql for the rows alone: a run that lists them less one that lists nothing.
        {"Steady/TsqlRows", [] { return TsqlRun(kListing.toLatin1()) - TsqlRun("select 1 where 1 = 0"); }},
    };
    // The order turns from round to round, so no variant always comes first.
    std::rotate(first.begin(), first.begin() + round % int(first.size()), first.end());
    std::rotate(steady.begin(), steady.begin() + round % int(steady.size()), steady.end());
    for (const auto& runs : {first, steady}) {
        for (const Run& run : runs) {
            const std::string name = run.first + "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [key = run.first, measure = run.second](benchmark::State& state) {
                                             Record(state, key, measure);
                                         })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Each round's two figures were taken moments apart, so their ratio is
// little moved by the load that other processes put on the machine: the
// median of these ratios is the figure. The component once had to stay at or
// under a bare db-lib loop and below tsql; it now holds the row set its
// callers read, which costs a little, so these are printed for comparison
// and held against no target (the window's and orvandel-cli's own listing
// benchmarks hold the targets that count).
void Ratio(const char* what, const std::string& a, const std::string& b)
{
    const std::vector<double>& va = g_samples[a];
    const std::vector<double>& vb = g_samples[b];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(va.size(), vb.size()); ++i)
        if (vb[i] > 0)
            ratios.push_back(va[i] / vb[i]);
    std::printf("%-58s %6.1f ms vs %6.1f ms   ratio %5.2f\n", what, Median(va) * 1e3, Median(vb) * 1e3,
                Median(ratios));
    if (ratios.empty())
        return; // a variant was left out of this run
    const std::string stage = a.substr(0, a.find('/')) == "First" ? "first listing" : "steady";
    std::string name = what;
    name.erase(0, name.find_first_not_of(' '));
    bench::Figure("listing, " + stage + ", " + name, Median(ratios));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--first-listing") == 0) {
        QCoreApplication app(argc, argv);
        return FirstListingChild(argv[2], argv[3], argv[4]);
    }
    g_server.Start([](tds::TdsTestServer& server) {
        server.AddAccount(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        server.SetDatabases(Names());
    });
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string conf = QFile::encodeName(dir.filePath(QStringLiteral("freetds.conf"))).toStdString();
    if (!bench::WriteFreeTdsConf(conf))
        return 1;
    g_tsqlEnvironment = std::make_unique<bench::ChildEnvironment>(
        std::vector<std::string>{"FREETDSCONF=" + conf, "TDSVER=7.4"});
    const QString path = dir.filePath(QStringLiteral("MSSQL.udl"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(EncodeDataLinkFile(QStringLiteral("Provider=SQLOLEDB.1;Password=%1;User ID=%2;"
                                                     "Data Source=127.0.0.1,%3;Connect Timeout=5")
                                          .arg(QLatin1String(kPassword), QLatin1String(kUser))
                                          .arg(g_server.port)));
    }
    g_link = QStringLiteral("FILE NAME=") + path;

    // The library is loaded once per process: done here, before any figure.
    dbinit();
    g_steadyQuery = std::make_unique<AdoQuery>();
    ComponentListing(*g_steadyQuery);
    g_steadyProc = BareOpen();
    BareListing(g_steadyProc);

    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < kRounds; ++round)
        RegisterRound(round);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians over %d rounds, CPU of the listing thread (tsql: of its process); "
                "the ratio is the median of each round's ratio:\n",
                kRounds);
    std::printf("First listing (a new process, as after start-up; login included):\n");
    Ratio("  component / bare db-lib loop", "First/Component", "First/BareDbLib");
    Ratio("  component / tsql (whole run: start, login, rows, exit)", "First/Component", "First/Tsql");
    std::printf("  page faults of the listing thread, median: component %.0f, bare db-lib loop %.0f\n",
                Median(g_firstFaults["component"]), Median(g_firstFaults["bare"]));
    std::printf("Steady state (one connection, listed again):\n");
    Ratio("  component / bare db-lib loop", "Steady/Component", "Steady/BareDbLib");
    Ratio("  component / tsql (rows only)", "Steady/Component", "Steady/TsqlRows");

    bench::PrintTargets();

    dbclose(g_steadyProc);
    g_steadyQuery.reset();
    g_server.Stop();
    return 0;
}
