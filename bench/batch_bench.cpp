// Building the backup and the log shrink batch from the check list's items,
// all checked, for 1, 100, 10,000 and 32,767 names: the names (up to 1,000 a
// list, above it the rows of a table variable) and the batch around them, as
// the worker thread builds them. Beside each, "before": the quoted name list
// of every name in one "in" list and the batch around it, as the batches were
// built before the table, with the same text around the list; the batch for a
// whole instance may take at most 1.2 times as long as that. Measured: the
// building thread's CPU time and wall time, and the peak of the memory held
// on top of what was held before (every allocation of the process is
// counted), against the batch's own size. A process builds a batch much
// faster once it has built one (its memory is then already mapped), so the
// first build of each kind is measured in a fresh process of its own, this
// program started again with --first-build, in alternating order.
// Targets: at most 20 ms and at most 3 times the batch's size, at 32,767;
// at most 1.2 times the time before, steady and first build alike.

#include "batches/backup_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "bench/alloc_meter.h"
#include "bench/bench_report.h"
#include "bench/instance_names.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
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

struct BuildFigures {
    double cpuMs = 0, wallMs = 0;
    long faults = 0;
};

// One build on this thread: its CPU time, wall time and page faults.
BuildFigures TimedBuild(const Builder& build, const std::vector<CheckListItem>& items, QString& batch)
{
    rusage usage0{};
    getrusage(RUSAGE_THREAD, &usage0);
    const double cpu0 = ThreadCpuMs();
    const auto wall0 = std::chrono::steady_clock::now();
    batch = build(items);
    BuildFigures figures;
    figures.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    figures.cpuMs = ThreadCpuMs() - cpu0;
    rusage usage1{};
    getrusage(RUSAGE_THREAD, &usage1);
    figures.faults = usage1.ru_minflt - usage0.ru_minflt;
    return figures;
}

// Steady thread CPU at 32,767 names, by kind, to hold each against its "before".
std::map<std::string, double>& SteadyCpu()
{
    static std::map<std::string, double> cpu;
    return cpu;
}

void Measure(benchmark::State& state, const char* kind, const Builder& build)
{
    const int count = int(state.range(0));
    const std::vector<CheckListItem> items = CheckedItems(count);
    double worstRatio = 0;
    double cpuMs = 0;
    qsizetype batchBytes = 0;
    long faults = 0;
    for (auto _ : state) {
        ResetPeak();
        const long long before = HeldBytes();
        QString batch;
        const BuildFigures run = TimedBuild(build, items, batch);
        faults = run.faults;
        cpuMs += run.cpuMs;
        const long long extra = PeakBytes() - before;
        batchBytes = batch.size() * qsizetype(sizeof(QChar));
        worstRatio = std::max(worstRatio, double(extra) / double(batchBytes));
        state.SetIterationTime(run.wallMs / 1e3);
        benchmark::DoNotOptimize(batch.data());
    }
    const double meanCpuMs = cpuMs / double(state.iterations());
    state.counters["page_faults"] = double(faults);
    state.counters["batch_MB"] = double(batchBytes) / 1e6;
    state.counters["peak_extra_per_batch_size"] = worstRatio;
    state.counters["thread_cpu_ms"] = meanCpuMs;
    if (count == kInstanceDatabases)
        SteadyCpu()[kind] = meanCpuMs;
    if (count == kInstanceDatabases && !std::string(kind).ends_with("before")) {
        const std::string what = std::string(kind) + " batch for 32767 names";
        Target(what + ", extra peak memory / batch size", worstRatio, 3.0);
        Target(what + ", thread CPU, steady", meanCpuMs, 20.0, " ms");
    }
}

QString BuildBackup(const std::vector<CheckListItem>& items)
{
    return BuildBackupBatch(BuildNameFilter(items), QStringLiteral("D:\\Wexa"), TBackupKind::bkFull);
}

QString BuildLogShrink(const std::vector<CheckListItem>& items)
{
    return BuildLogShrinkBatch(BuildNameFilter(items));
}

// The batches as they were built before: one "in" list whatever the number
// of names, enclosed in place by the same text around it.
QString BackupBefore(const std::vector<CheckListItem>& items)
{
    static const QString around = BuildBackupBatch(QString(), QStringLiteral("D:\\Wexa"), TBackupKind::bkFull);
    static const qsizetype at = around.indexOf(QLatin1String("in ()")) + 4;
    return EncloseList(BuildQuotedNameList(items), QStringView(around).first(at), QStringView(around).sliced(at));
}

QString LogShrinkBefore(const std::vector<CheckListItem>& items)
{
    static const QString around = BuildLogShrinkBatch(QString());
    static const qsizetype at = around.indexOf(QLatin1String("in ()")) + 4;
    return EncloseList(BuildQuotedNameList(items), QStringView(around).first(at), QStringView(around).sliced(at));
}

const std::map<std::string, Builder>& Kinds()
{
    static const std::map<std::string, Builder> kinds{{"backup", BuildBackup},
                                                      {"log shrink", BuildLogShrink},
                                                      {"backup before", BackupBefore},
                                                      {"log shrink before", LogShrinkBefore}};
    return kinds;
}

// In the fresh process: one build of the named kind for a whole instance.
int MeasureFirstBuild(const std::string& kind)
{
    const std::vector<CheckListItem> items = CheckedItems(kInstanceDatabases);
    const Builder& build = Kinds().at(kind);
    QString batch;
    const BuildFigures figures = TimedBuild(build, items, batch);
    benchmark::DoNotOptimize(batch.data());
    std::printf("%f %f %ld\n", figures.cpuMs, figures.wallMs, figures.faults);
    return batch.isEmpty() ? 1 : 0;
}

// A run that gives no figures counts as infinitely slow, so that it cannot pass.
BuildFigures RunFirstBuild(const std::string& kind)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --first-build '" + kind + "'";
    FILE* child = popen(command.c_str(), "r");
    BuildFigures result;
    const bool read = child && std::fscanf(child, "%lf %lf %ld", &result.cpuMs, &result.wallMs, &result.faults) == 3;
    const bool ended = child && pclose(child) == 0;
    if (!read || !ended) {
        std::fprintf(stderr, "the first build of the %s batch gave no figures\n", kind.c_str());
        result.cpuMs = result.wallMs = std::numeric_limits<double>::infinity();
    }
    return result;
}

// Seven fresh processes per kind, each round in another order; the median of each.
void FirstBuilds()
{
    constexpr int kRounds = 7;
    std::vector<std::string> order;
    for (const auto& [kind, build] : Kinds())
        order.push_back(kind);
    std::map<std::string, std::vector<BuildFigures>> runs;
    for (int round = 0; round < kRounds; ++round) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
        for (const std::string& kind : order)
            runs[kind].push_back(RunFirstBuild(kind));
    }
    std::map<std::string, double> cpu;
    for (auto& [kind, builds] : runs) {
        const auto median = [&](auto field) {
            std::vector<double> v;
            for (const BuildFigures& b : builds)
                v.push_back(double(b.*field));
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%s batch for 32767 names, first build in a fresh process (median of %d): "
                    "thread CPU %.2f ms, wall %.2f ms, %.0f page faults\n",
                    kind.c_str(), kRounds, median(&BuildFigures::cpuMs), median(&BuildFigures::wallMs),
                    median(&BuildFigures::faults));
        cpu[kind] = median(&BuildFigures::cpuMs);
        if (kind.ends_with("before"))
            continue;
        const std::string what = kind + " batch for 32767 names";
        Target(what + ", thread CPU, first build in a fresh process", median(&BuildFigures::cpuMs), 20.0, " ms");
        Target(what + ", wall time, first build in a fresh process", median(&BuildFigures::wallMs), 20.0, " ms");
    }
    for (const char* kind : {"backup", "log shrink"})
        Target(std::string(kind) + " batch for 32767 names, thread CPU of a first build / before",
               cpu[kind] / cpu[std::string(kind) + " before"], 1.2);
}

void BackupBatch(benchmark::State& state)
{
    Measure(state, "backup", BuildBackup);
}

void LogShrinkBatch(benchmark::State& state)
{
    Measure(state, "log shrink", BuildLogShrink);
}

void BackupBatchBefore(benchmark::State& state)
{
    Measure(state, "backup before", BackupBefore);
}

void LogShrinkBatchBefore(benchmark::State& state)
{
    Measure(state, "log shrink before", LogShrinkBefore);
}

void SteadyAgainstBefore()
{
    for (const char* kind : {"backup", "log shrink"}) {
        const auto now = SteadyCpu().find(kind);
        const auto before = SteadyCpu().find(std::string(kind) + " before");
        if (now != SteadyCpu().end() && before != SteadyCpu().end())
            Target(std::string(kind) + " batch for 32767 names, thread CPU, steady / before",
                   now->second / before->second, 1.2);
    }
}

BENCHMARK(BackupBatch)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BackupBatchBefore)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LogShrinkBatch)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LogShrinkBatchBefore)->Arg(1)->Arg(100)->Arg(10000)->Arg(kInstanceDatabases)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--first-build")
        return MeasureFirstBuild(argv[2]);
    benchmark::Initialize(&argc, argv);
    FirstBuilds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SteadyAgainstBefore();
    PrintTargets();
    return 0;
}
