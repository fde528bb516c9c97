// The UI thread's worst event-loop delay while a long batch streams messages
// from the server on the worker thread. Goal: under 50 ms.

#include "batches/execute_batch.h"
#include "tests/support/datalink_fixture.h"
#include "dataaccess/query.h"
#include "platform/background.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

constexpr int kStatements = 40;   // one per database of the batch
constexpr int kMessagesEach = 4;  // progress lines per statement
constexpr int kPauseMs = 25;      // the server's work between statements
constexpr int kTickMs = 5;        // how often the UI thread expects its timer

void BM_EventLoopDelayDuringLongBatch(benchmark::State& state)
{
    TdsTestServer server;
    server.AddAccount("sa", "pw");
    server.SetDatabases({"master"});
    server.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP"))
            return std::nullopt;
        Script s;
        for (int i = 0; i < kStatements; ++i) {
            for (int m = 0; m < kMessagesEach; ++m)
                s.push_back(Info(3211, 1, 0, QStringLiteral("%1 percent processed.").arg((m + 1) * 25)));
            s.push_back(Done(DoneFlags::Final));
            s.push_back(Pause(kPauseMs));
        }
        s.push_back(Done(DoneFlags::Final));
        return s;
    });
    QTemporaryDir dir;
    const QString udl = dir.filePath("bench.udl");
    fixtures::WriteDataLinkFile(udl, fixtures::TestServerInitString(server.Port(), "sa", "pw"));
    QWidget window;
    window.show();
    AdoQuery query;
    query.SetConnectionString("FILE NAME=" + udl);
    BackgroundRunner runner(&window);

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
        runner.Run({"正在备份数据库",
                    [&](WorkProgress& p) {
                        ExecuteBatch(query, "BACKUP DATABASE @dbname to disk = @fileName",
                                     [&p](const DiagRecord& m) { p.Message(m.message); });
                    },
                    [&] { query.Cancel(); }});
        tick.stop();
        worst = std::max(worst, worstThisRun);
    }
    state.counters["worst_loop_delay_ms"] = benchmark::Counter(double(worst));
    state.counters["messages_per_batch"] = benchmark::Counter(double(kStatements * kMessagesEach));
}

BENCHMARK(BM_EventLoopDelayDuringLongBatch)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
