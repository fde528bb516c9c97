// The real main window under the offscreen platform, against a TDS test
// server that holds the 32,767 databases of a full instance and runs in a
// child process, so that its CPU is not this process's.
//
// ClickToListShown: a click on 连接数据库 until the check list has painted
// with every name, against ListDatabases alone on a query component of its
// own (same server, same rows), in alternating order; the first run of each
// (which logs in) is reported apart from the steady state (the median of
// the rest); the driver's once-per-process set-up is paid before either.
// The UI thread's longest stretch is the longest gap between the ticks of a
// 1 ms timer on it, less the tick (wall time), and the thread's CPU time in
// that gap (its own work, whatever else the machine runs).
// Targets: click → shown at most 1.2 times ListDatabases alone; no stretch
// above 50 ms.
//
// BackupClick: every name checked, a click on 备份数据库 until the success
// message: the UI thread's CPU time and longest stretch, while the batch of
// some 4 MB is built and sent by the worker.

#include "app/MSSQLlogmove.h"
#include "app/check_list_box.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"
#include "bench/paint_watch.h"
#include "commands/listing.h"
#include "tests/gui/fake_services.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvandel;
using namespace orvandel::bench;

namespace {

const QString kUser = QStringLiteral("sa");
const QString kPassword = QStringLiteral("bench-pass");

// The test server in a child process, forked before this process has any
// thread of its own. It ends when its end of the pipe closes.
class ServerProcess {
public:
    ServerProcess()
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ < 0)
            std::abort();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            {
                tds::TdsTestServer server;
                server.AddAccount(kUser, kPassword);
                server.SetDatabases(InstanceNames());
                const quint16 port = server.Port();
                if (write(ready[1], &port, sizeof port) != sizeof port)
                    _exit(1);
                char c;
                while (read(hold[0], &c, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (read(ready[0], &port_, sizeof port_) != sizeof port_)
            std::abort();
        close(ready[0]);
    }
    ~ServerProcess()
    {
        close(hold_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    quint16 Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    quint16 port_ = 0;
};

ServerProcess* server = nullptr;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The longest time the UI thread went without getting to its timer: as wall
// time (what the user waits, machine load included) and as the thread's own
// CPU time between two ticks (the program's own work, which the target is about).
class StretchMeter {
public:
    static constexpr int kTickMs = 1;
    StretchMeter()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        worstMs_ = worstCpuMs_ = 0;
        clock_.start();
        lastNs_ = 0;
        lastCpuMs_ = ThreadCpuMs();
        tick_.start(kTickMs);
    }
    void Stop()
    {
        Tick();
        tick_.stop();
    }
    double WorstMs() const { return worstMs_; }
    double WorstCpuMs() const { return worstCpuMs_; }

private:
    void Tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const double cpu = ThreadCpuMs();
        worstMs_ = std::max(worstMs_, double(now - lastNs_) / 1e6 - kTickMs);
        worstCpuMs_ = std::max(worstCpuMs_, cpu - lastCpuMs_);
        lastNs_ = now;
        lastCpuMs_ = cpu;
    }
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    double lastCpuMs_ = 0;
    double worstMs_ = 0;
    double worstCpuMs_ = 0;
};

struct Window {
    QTemporaryDir dir;
    QString udl = dir.filePath(QStringLiteral("MSSQL.udl"));
    FakeServices services;
    std::unique_ptr<TMSSQL> window;

    Window()
    {
        fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(server->Port(), kUser, kPassword));
        window = std::make_unique<TMSSQL>(services, udl);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            std::abort();
    }
};

void ClickToListShown(benchmark::State& state)
{
    Window w;
    AdoQuery alone;
    const QString connectionString = QStringLiteral("FILE NAME=") + w.udl;
    bench::PaintWatch paints(w.window->chklst1->viewport());
    StretchMeter stretches;

    // The driver's first use in the process (its own set-up, on the first
    // connection) is paid here, by neither of the two compared.
    {
        AdoQuery warmUp;
        ListDatabases(warmUp, connectionString);
    }
    std::vector<double> aloneMs, clickMs, uiCpuMs;
    double worstStretchMs = 0, worstStretchCpuMs = 0;
    int run = 0;
    for (auto _ : state) {
        const auto listAlone = [&] {
            QElapsedTimer clock;
            stretches.Start(); // ticking as it does for the click, so that both bear its cost
            clock.start();
            const QStringList names = ListDatabases(alone, connectionString).names;
            aloneMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            stretches.Stop();
            if (names.size() != kInstanceDatabases)
                state.SkipWithError("ListDatabases: wrong row count");
        };
        const auto clickAndWait = [&] {
            paints.painted = false;
            QElapsedTimer clock;
            stretches.Start();
            clock.start();
            const double cpu0 = ThreadCpuMs();
            QTest::mouseClick(w.window->连接数据库, Qt::LeftButton);
            while (!paints.painted || w.window->chklst1->Count() != kInstanceDatabases) {
                if (clock.elapsed() > 60000 || !w.services.errors.isEmpty())
                    break;
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            uiCpuMs.push_back(ThreadCpuMs() - cpu0);
            stretches.Stop();
            worstStretchMs = std::max(worstStretchMs, stretches.WorstMs());
            worstStretchCpuMs = std::max(worstStretchCpuMs, stretches.WorstCpuMs());
            clickMs.push_back(ms);
            state.SetIterationTime(ms / 1e3);
            if (w.window->chklst1->Count() != kInstanceDatabases || !w.services.errors.isEmpty())
                state.SkipWithError("the click did not fill the list");
        };
        // The click goes first on the first run: whatever else is done once
        // per process, the click pays it.
        if (run++ % 2 == 0) {
            clickAndWait();
            listAlone();
        } else {
            listAlone();
            clickAndWait();
        }
    }
    if (clickMs.size() < 2)
        return;
    const std::vector<double> steadyAlone(aloneMs.begin() + 1, aloneMs.end());
    const std::vector<double> steadyClick(clickMs.begin() + 1, clickMs.end());
    const std::vector<double> steadyUi(uiCpuMs.begin() + 1, uiCpuMs.end());
    state.counters["alone_first_ms"] = aloneMs.front();
    state.counters["click_first_ms"] = clickMs.front();
    state.counters["alone_ms"] = Median(steadyAlone);
    state.counters["click_ms"] = Median(steadyClick);
    state.counters["ui_thread_cpu_first_ms"] = uiCpuMs.front();
    state.counters["ui_thread_cpu_ms"] = Median(steadyUi);
    state.counters["worst_stretch_ms"] = worstStretchMs;
    state.counters["worst_stretch_cpu_ms"] = worstStretchCpuMs;
    Target("click -> 32767 names shown / ListDatabases alone, first run", clickMs.front() / aloneMs.front(), 1.2);
    Target("click -> 32767 names shown / ListDatabases alone, steady (median)",
           Median(steadyClick) / Median(steadyAlone), 1.2);
    Target("longest UI-thread stretch, click -> 32767 names shown, its CPU time", worstStretchCpuMs, 50.0, " ms");
    Target("longest UI-thread stretch, click -> 32767 names shown, wall time", worstStretchMs, 50.0, " ms");
}

void BackupClick(benchmark::State& state)
{
    Window w;
    QTest::mouseClick(w.window->连接数据库, Qt::LeftButton);
    auto* model = w.window->chklst1->model();
    for (int row = 0; row < model->rowCount(); ++row)
        model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    StretchMeter stretches;
    std::vector<double> uiCpuMs;
    double worstStretchMs = 0, worstStretchCpuMs = 0;
    for (auto _ : state) {
        w.services.messages.clear();
        QElapsedTimer clock;
        stretches.Start();
        clock.start();
        const double cpu0 = ThreadCpuMs();
        QTest::mouseClick(w.window->Button1, Qt::LeftButton);
        uiCpuMs.push_back(ThreadCpuMs() - cpu0);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
        stretches.Stop();
        worstStretchMs = std::max(worstStretchMs, stretches.WorstMs());
        worstStretchCpuMs = std::max(worstStretchCpuMs, stretches.WorstCpuMs());
        if (w.services.messages != QStringList{QStringLiteral("备份成功！！")})
            state.SkipWithError("the backup did not succeed");
    }
    state.counters["ui_thread_cpu_first_ms"] = uiCpuMs.front();
    state.counters["ui_thread_cpu_ms"] = Median(uiCpuMs);
    state.counters["worst_stretch_ms"] = worstStretchMs;
    state.counters["worst_stretch_cpu_ms"] = worstStretchCpuMs;
    Target("longest UI-thread stretch, backup click with 32767 names checked, its CPU time", worstStretchCpuMs, 50.0,
           " ms");
    Target("longest UI-thread stretch, backup click with 32767 names checked, wall time", worstStretchMs, 50.0, " ms");
}

BENCHMARK(ClickToListShown)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BackupClick)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ServerProcess child; // before any thread of this process exists
    server = &child;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    return 0;
}
