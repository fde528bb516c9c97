#pragma once
// The main of a benchmark of widgets: an application, the benchmarks, and
// the targets' lines after their tables.

#include "bench/bench_report.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace orvandel::bench {

inline int RunWithApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    return 0;
}

} // namespace orvandel::bench
