// Building the backup and the log shrink batch from the check list's items,
// all checked, for 1, 100, 10,000 and 32,767 names: the quoted name list and
// the batch around it, as the worker thread builds them. Measured: the
// building thread's CPU time and wall time, and the peak of the memory held
// on top of what was held before (every allocation of the process is
// counted), against the batch's own size.
// Targets: at most 20 ms and at most 3 times the batch's size, at 32,767.

#include "batches/backup_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "bench/alloc_meter.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace orvandel;
using namespace orvandel::bench;

namespace {

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::vector<CheckListItem> CheckedItems(int count)
{
    std::vector<CheckListItem> items;
    for (const QString& name : InstanceNames(count))
        items.push_back({name, true});
    return items;
}

using Builder = std::function<QString(const std::vector<CheckListItem>&)>;

void Measure(benchmark::State& state, const char* kind, const Builder& build)
{
    const int count = int(state.range(0));
    const std::vector<CheckListItem> items = CheckedItems(count);
    // Google Benchmark calls this several times; the first run is the process's first build of this batch.
    struct FirstRun {
        double wallMs, cpuMs;
        long faults;
    };
    static std::map<std::string, FirstRun> firstRuns;
    const std::string key = std::string(kind) + std::to_string(count);
    double worstRatio = 0;
    double cpuMs = 0;
    qsizetype batchBytes = 0;
    long faults = 0;
    for (auto _ : state) {
        ResetPeak();
        const long long before = HeldBytes();
        rusage usage0{};
        getrusage(RUSAGE_THREAD, &usage0);
        const double cpu0 = ThreadCpuMs();
        const auto wall0 = std::chrono::steady_clock::now();
        QString batch = build(items);
        const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        const double runCpuMs = ThreadCpuMs() - cpu0;
        rusage usage1{};
        getrusage(RUSAGE_THREAD, &usage1);
        faults = usage1.ru_minflt - usage0.ru_minflt;
        cpuMs += runCpuMs;
        const long long extra = PeakBytes() - before;
        batchBytes = batch.size() * qsizetype(sizeof(QChar));
        worstRatio = std::max(worstRatio, double(extra) / double(batchBytes));
        if (!firstRuns.count(key))
            firstRuns[key] = {wallMs, runCpuMs, faults};
        state.SetIterationTime(wallMs / 1e3);
        benchmark::DoNotOptimize(batch.data());
    }
    const double meanCpuMs = cpuMs / double(state.iterations());
    state.counters["page_faults"] = double(faults);
    state.counters["batch_MB"] = double(batchBytes) / 1e6;
    state.counters["peak_extra_per_batch_size"] = worstRatio;
    state.counters["thread_cpu_ms"] = meanCpuMs;
    const auto [firstMs, firstCpuMs, firstFaults] = firstRuns[key];
    state.counters["first_run_page_faults"] = double(firstFaults);
    state.counters["first_run_ms"] = firstMs;
    state.counters["first_run_cpu_ms"] = firstCpuMs;
    if (count == kInstanceDatabases) {
        const std::string what = std::string(kind) + " batch for 32767 names";
        Target(what + ", extra peak memory / batch size", worstRatio, 3.0);
        Target(what + ", thread CPU, steady", meanCpuMs, 20.0, " ms");
        Target(what + ", thread CPU, first run", firstCpuMs, 20.0, " ms");
        Target(what + ", wall time, first run", firstMs, 20.0, " ms");
    }
}

void BackupBatch(benchmark::State& state)
{
    Measure(state, "backup", [](const std::vector<CheckListItem>& items) {
        return BuildBackupBatch(BuildQuotedNameList(items), QStringLiteral("D:\\Wexa"), TBackupKind::bkFull);
    });
}

void LogShrinkBatch(benchmark::State& state)
{
    Measure(state, "log shrink", [](const std::vector<CheckListItem>& items) {
        return BuildLogShrinkBatch(BuildQuotedNameList(items));
    });
}

BENCHMARK(BackupBatch)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LogShrinkBatch)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    return 0;
}
