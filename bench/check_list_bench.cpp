// Checking every database of a whole instance at once (全部选中), and
// unchecking them (全部取消), in the window's check list: 32,767 items, from
// the action until the list has painted, on the UI thread.
//
// Target: 32,767 items checked in at most 50 ms, first and steady.

#include "app/check_list_box.h"
#include "bench/bench_report.h"
#include "bench/qt_bench_main.h"
#include "bench/paint_watch.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace orvandel;

namespace {

constexpr int kItems = 32767;

double Until(bench::PaintWatch& paints, QAction* action)
{
    QElapsedTimer clock;
    paints.painted = false;
    clock.start();
    action->trigger();
    paints.Wait();
    return double(clock.nsecsElapsed()) / 1e6;
}

void BM_CheckAllOfAWholeInstance(benchmark::State& state)
{
    CheckListBox list;
    list.resize(153, 161);
    QStringList names;
    for (int i = 0; i < kItems; ++i)
        names << QStringLiteral("db%1_销售").arg(i, 5, 10, QLatin1Char('0'));
    list.SetNames(TextList(names));
    list.show();
    QApplication::processEvents();
    bench::PaintWatch paints(list.viewport());
    QAction* checkAll = list.findChild<QAction*>(QStringLiteral("checkAll"));
    QAction* uncheckAll = list.findChild<QAction*>(QStringLiteral("uncheckAll"));
    std::vector<double> checkMs, uncheckMs;
    for (auto _ : state) {
        checkMs.push_back(Until(paints, checkAll));
        bool all = true;
        for (int row = 0; row < list.Count() && all; ++row)
            all = list.Checked(row);
        if (!all)
            state.SkipWithError("not every item was checked");
        uncheckMs.push_back(Until(paints, uncheckAll));
    }
    const double median = bench::SteadyMedian(checkMs);
    state.counters["first_check_ms"] = checkMs.front();
    state.counters["steady_check_ms"] = median;
    state.counters["first_uncheck_ms"] = uncheckMs.front();
    bench::Target("32767 items checked, first", checkMs.front(), 50, "ms");
    bench::Target("32767 items checked, steady (median)", median, 50, "ms");
}
BENCHMARK(BM_CheckAllOfAWholeInstance)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWithApplication(argc, argv);
}
