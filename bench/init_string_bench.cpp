// The init-string parser and the .udl decoder against the number of keywords
// and the size of the file: both must grow linearly (a crafted data link of
// 150,000 keywords once took minutes), which Complexity() reports.

#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvandel;

QString Keywords(qsizetype count)
{
    QString text;
    for (qsizetype i = 0; i < count; ++i)
        text += QStringLiteral("Keyword %1=\"value;%1\";").arg(i);
    return text;
}

void ParseDistinctKeywords(benchmark::State& state)
{
    const QString text = Keywords(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ConnectionProperties::Parse(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(ParseDistinctKeywords)->RangeMultiplier(4)->Range(1 << 10, 150'000)->Complexity(benchmark::oN);

// One long piece without "=": the error must not copy it.
void RefuseLongPieceWithoutEquals(benchmark::State& state)
{
    const QString text = QStringLiteral("Password=a;") + QString(state.range(0), u'x');
    for (auto _ : state) {
        try {
            ConnectionProperties::Parse(text);
        } catch (const std::exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(RefuseLongPieceWithoutEquals)->RangeMultiplier(8)->Range(1 << 12, 2 << 20)->Complexity(benchmark::oN);

void DecodeFile(benchmark::State& state)
{
    const QString init = QStringLiteral("Provider=SQLOLEDB.1;Data Source=dbhost;Password=")
        + QString(state.range(0), u'p');
    const QByteArray bytes = EncodeDataLinkFile(init);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeDataLinkFile(bytes, QStringLiteral("x.udl")));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(DecodeFile)->RangeMultiplier(8)->Range(1 << 10, 500'000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
