// The UI thread's worst event-loop delay while the long-work runner runs a
// command, measured by a timer on that thread alone. Two variants around the
// same runner and dialog: work that only sleeps (the baseline), and a long
// batch whose server streams progress messages. The test server runs in a
// child process, so that only the client shares the machine's cores with it
// as it would with a real server. Goal: under 50 ms worst delay.
//
// Then the storm of a whole instance, unpaced, as a real server sends it with
// STATS = 10: for each of 1,000, 10,000 and 32,767 databases ten "N percent
// processed.", one "Processed ... pages for database ...", one "BACKUP
// DATABASE successfully processed ...". Each message is read as the backup
// command reads it (progress on the worker, the line and the status to the
// dialog). Printed: the worst loop delay (target under 50 ms), how the
// dialog's size changed (target: not at all), and the growth of the
// process's resident memory at its peak (target at most 64 MB).

#include "batches/execute_batch.h"
#include "bench/bench_report.h"
#include "commands/progress.h"
#include "dataaccess/query.h"
#include "platform/background.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

constexpr int kStatements = 40;   // one per database of the batch
constexpr int kMessagesEach = 4;  // progress lines per statement
constexpr int kPauseMs = 25;      // the server's work between statements
constexpr int kTickMs = 5;        // how often the UI thread expects its timer
constexpr int kTargetMs = 50;

quint16 g_serverPort = 0;

QString StormName(int i)
{
    return QStringLiteral("db%1").arg(i, 5, 10, QLatin1Char('0'));
}

// What a server sends for a backup of n databases with STATS = 10.
Script Storm(int n)
{
    Script s;
    s.reserve(std::size_t(n) * 13 + 1);
    for (int i = 0; i < n; ++i) {
        for (int p = 10; p <= 100; p += 10)
            s.push_back(Info(3211, 1, 0, QStringLiteral("%1 percent processed.").arg(p)));
        s.push_back(Info(4035, 1, 0, QStringLiteral("Processed 328 pages for database '%1', file '%1' on file 1.")
                                         .arg(StormName(i))));
        s.push_back(Info(3014, 1, 0,
                         "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec)."));
        s.push_back(DoneInProc(DoneFlags::More));
    }
    s.push_back(Done());
    return s;
}

// The process's resident memory now, in MB.
double ResidentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the test server in a child process until the parent goes; returns its port.
quint16 StartServerProcess()
{
    int port[2], alive[2];
    if (::pipe(port) != 0 || ::pipe(alive) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid < 0)
        return 0;
    if (pid == 0) {
        ::close(port[0]);
        ::close(alive[1]);
        {
            TdsTestServer server;
            server.AddAccount("sa", "pw");
            server.SetDatabases({"master"});
            server.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
                if (sql.startsWith("STORM "))
                    return Storm(sql.mid(6).trimmed().toInt());
                if (!sql.contains("BACKUP"))
                    return std::nullopt;
                Script s;
                for (int i = 0; i < kStatements; ++i) {
                    for (int m = 0; m < kMessagesEach; ++m)
                        s.push_back(Info(3211, 1, 0, QStringLiteral("%1 percent processed.").arg((m + 1) * 25)));
                    s.push_back(Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds (128.466 MB/sec)."));
                    s.push_back(Done());
                    s.push_back(Pause(kPauseMs));
                }
                s.push_back(Done());
                return s;
            });
            const quint16 p = server.Port();
            (void)!::write(port[1], &p, sizeof p);
            char byte;
            while (::read(alive[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(port[1]);
    ::close(alive[0]); // stays open in the parent until it ends
    quint16 p = 0;
    if (::read(port[0], &p, sizeof p) != sizeof p)
        return 0;
    ::close(port[0]);
    return p;
}

enum class Variant { SleepingWork, LongBatch };

const char* Name(Variant v)
{
    return v == Variant::SleepingWork ? "sleeping work (baseline)" : "long batch streaming messages";
}

// Worst delay of each run, in the order the runs happened.
std::map<Variant, std::vector<qint64>> g_runs;

void BM_UiEventLoopDelay(benchmark::State& state, Variant variant)
{
    if (g_serverPort == 0) {
        state.SkipWithError("the test server process did not start");
        return;
    }
    QTemporaryDir dir;
    const QString udl = dir.filePath("bench.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(g_serverPort, "sa", "pw"));
    QWidget window;
    window.show();
    AdoQuery query;
    query.SetConnectionString("FILE NAME=" + udl);
    BackgroundRunner runner(&window);
    const QStringList databases = [] {
        QStringList names;
        for (int i = 0; i < kStatements; ++i)
            names << QStringLiteral("db%1").arg(i, 2, 10, QLatin1Char('0'));
        return names;
    }();

    qint64 worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 worstThisRun = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worstThisRun = std::max(worstThisRun, now - last - kTickMs);
            last = now;
        });
        clock.start();
        tick.start(kTickMs);
        if (variant == Variant::SleepingWork) {
            runner.Run({"正在备份数据库",
                        [](WorkProgress&) { std::this_thread::sleep_for(std::chrono::milliseconds(kStatements * kPauseMs)); },
                        [] {}});
        } else {
            runner.Run({"正在备份数据库",
                        [&](WorkProgress& p) {
                            // As the backup command reads its messages on its own thread.
                            BatchProgress progress(databases);
                            ExecuteBatch(query, "BACKUP DATABASE @dbname to disk = @fileName",
                                         [&](const DiagRecord& m) {
                                             p.Line(m.message);
                                             if (progress.Take(m))
                                                 p.Status({progress.Current(), progress.Percent(), progress.Done(),
                                                           progress.Total()});
                                         });
                        },
                        [&] { query.Cancel(); }});
        }
        tick.stop();
        worst = std::max(worst, worstThisRun);
        g_runs[variant].push_back(worstThisRun);
    }
    state.counters["worst_loop_delay_ms"] = benchmark::Counter(double(worst));
    state.counters["target_ms"] = benchmark::Counter(double(kTargetMs));
}

void BM_Storm(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (g_serverPort == 0) {
        state.SkipWithError("the test server process did not start");
        return;
    }
    QTemporaryDir dir;
    const QString udl = dir.filePath("bench.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(g_serverPort, "sa", "pw"));
    QWidget window;
    window.show();
    AdoQuery query;
    query.SetConnectionString("FILE NAME=" + udl);
    BackgroundRunner runner(&window, {.dialogDelayMs = 100});
    QStringList names;
    for (int i = 0; i < n; ++i)
        names << StormName(i);

    qint64 worst = 0, worstFirst = -1;
    double peakGrowth = 0;
    bool sizeChanged = false;
    for (auto _ : state) {
        const double before = ResidentMb();
        double peak = before;
        QSize firstSize;
        QElapsedTimer clock;
        qint64 last = 0, worstThisRun = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worstThisRun = std::max(worstThisRun, now - last - kTickMs);
            last = now;
            peak = std::max(peak, ResidentMb());
            if (auto* d = window.findChild<QWidget*>("progress"); d && d->isVisible()) {
                if (!firstSize.isValid())
                    firstSize = d->size();
                sizeChanged |= d->size() != firstSize;
            }
        });
        clock.start();
        tick.start(kTickMs);
        runner.Run({"正在备份数据库",
                    [&](WorkProgress& p) {
                        BatchProgress progress(names);
                        ExecuteBatch(query, QStringLiteral("STORM %1").arg(n), [&](const DiagRecord& m) {
                            p.Line(m.message);
                            if (progress.Take(m))
                                p.Status({progress.Current(), progress.Percent(), progress.Done(), progress.Total()});
                        });
                    },
                    [&] { query.Cancel(); }});
        tick.stop();
        worstFirst = worstFirst < 0 ? worstThisRun : worstFirst;
        worst = std::max(worst, worstThisRun);
        peakGrowth = std::max(peakGrowth, peak - before);
    }
    state.counters["worst_loop_delay_ms"] = double(worst);
    state.counters["peak_growth_MB"] = peakGrowth;
    const std::string what = "runner alone (offscreen), storm of " + std::to_string(n) + " databases ("
                             + std::to_string(n * 12) + " messages), ";
    bench::Target(what + "worst UI loop delay, first", double(worstFirst), kTargetMs, " ms", true);
    bench::Target(what + "worst UI loop delay, any run", double(worst), kTargetMs, " ms", true);
    bench::Target(what + "dialog size changed (1 yes, 0 no)", sizeChanged ? 1 : 0, 0, "");
    bench::Target(what + "resident memory growth at peak", peakGrowth, 64, " MB");
}

// The variants alternate, A B B A, so that neither always runs first or on a
// warmer machine.
void RegisterAlternating()
{
    const Variant order[] = {Variant::SleepingWork, Variant::LongBatch, Variant::LongBatch, Variant::SleepingWork};
    int round = 0;
    for (const Variant v : order) {
        const std::string name = std::string("BM_UiEventLoopDelay/")
                                 + (v == Variant::SleepingWork ? "sleeping_work" : "long_batch") + "/round:"
                                 + std::to_string(++round);
        benchmark::RegisterBenchmark(name.c_str(), BM_UiEventLoopDelay, v)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

void PrintSummary()
{
    for (const Variant v : {Variant::SleepingWork, Variant::LongBatch}) {
        const std::vector<qint64>& runs = g_runs[v];
        if (runs.empty())
            continue;
        const qint64 steady = runs.size() > 1 ? *std::max_element(runs.begin() + 1, runs.end()) : runs.front();
        const std::string what = std::string("runner alone (offscreen), UI event-loop delay, ") + Name(v);
        bench::Target(what + ", first", double(runs.front()), kTargetMs, " ms", true);
        bench::Target(what + ", steady (worst of " + std::to_string(runs.size() - 1) + " later runs)", double(steady),
                      kTargetMs, " ms", true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts its threads: the child is a plain copy of this process.
    g_serverPort = StartServerProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RegisterAlternating();
    benchmark::RegisterBenchmark("BM_Storm", BM_Storm)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(32767)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    bench::PrintTargets();
    return 0;
}
