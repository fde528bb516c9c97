// The per-database table behind a box's 显示详情… for a whole instance:
// 32,767 rows, from the dialog's construction until its first frame has been
// painted, on the UI thread (wall time and that thread's CPU). The first
// opening in the process is measured apart from the steady state, which is
// the median of the later ones. A scroll from top to bottom is timed too.
//
// Targets: the table open in under 200 ms, first and steady.

#include "bench/bench_report.h"
#include "bench/qt_bench_main.h"
#include "bench/paint_watch.h"
#include "platform/outcome_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <vector>

using namespace orvandel;

namespace {

constexpr int kRows = 32767;

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

ReportTable WholeInstance()
{
    ReportTable t;
    t.columns = {"数据库", "结果", "文件", "大小", "用时", "服务器消息"};
    for (int i = 0; i < kRows; ++i) {
        const QString name = QStringLiteral("db%1_销售").arg(i, 5, 10, QLatin1Char('0'));
        const bool failed = i % 10 == 0;
        t.rows.push_back({name, failed ? "失败" : "完成",
                          failed ? QString() : QStringLiteral("D:\\Wexa\\%1_20261216101500_FULL.bak").arg(name),
                          failed ? QString() : "3.3 MB", failed ? QString() : "2 秒",
                          failed ? QStringLiteral("Cannot open backup device 'D:\\Wexa\\%1.bak'.").arg(name) : QString()});
        t.marked.push_back(failed);
    }
    return t;
}

struct Opening {
    double wallMs, cpuMs;
};

Opening OpenOnce(const ReportTable& table, double* scrollMs)
{
    QElapsedTimer clock;
    const double cpu = ThreadCpuMs();
    clock.start();
    OutcomeTableDialog dialog(table, nullptr);
    bench::PaintWatch paints(dialog.View()->viewport());
    dialog.show();
    paints.Wait(10000);
    const Opening o{double(clock.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpu};
    if (scrollMs) {
        QElapsedTimer scroll;
        scroll.start();
        QScrollBar* bar = dialog.View()->verticalScrollBar();
        // Twenty steps from the top to the bottom, each until it has painted.
        for (int step = 1; step <= 20; ++step) {
            paints.painted = false;
            bar->setValue(bar->maximum() * step / 20);
            paints.Wait(2000);
        }
        *scrollMs = double(scroll.nsecsElapsed()) / 1e6 / 20;
    }
    return o;
}

void BM_OpenTheTableOfAWholeInstance(benchmark::State& state)
{
    const ReportTable table = WholeInstance();
    std::vector<Opening> runs;
    double scrollMs = 0;
    for (auto _ : state)
        runs.push_back(OpenOnce(table, runs.empty() ? nullptr : &scrollMs));
    std::vector<double> wall;
    for (const Opening& o : runs)
        wall.push_back(o.wallMs);
    const double median = bench::SteadyMedian(wall);
    state.counters["first_ms"] = runs.front().wallMs;
    state.counters["first_cpu_ms"] = runs.front().cpuMs;
    state.counters["steady_ms"] = median;
    state.counters["scroll_step_ms"] = scrollMs;
    bench::Target("table of 32767 rows open, first", runs.front().wallMs, 200, "ms", true);
    bench::Target("table of 32767 rows open, steady (median)", median, 200, "ms", true);
    bench::Target("table of 32767 rows, one scroll step (paint)", scrollMs, 16, "ms");
}
BENCHMARK(BM_OpenTheTableOfAWholeInstance)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWithApplication(argc, argv);
}
