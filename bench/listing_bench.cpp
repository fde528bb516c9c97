// Lists 32,767 database names (the most one SQL Server instance holds) from
// the TDS test server, through the FreeTDS driver: once through the query
// component as the window reads it, once through a bare ODBC fetch loop on
// the same driver. The component should cost at most 1.2 times the bare loop.
// Wall time is the measure; the CPU column is the whole process's, since the
// test server's thread does most of the work and it does the same for both.

#include "dataaccess/datalink_file.h"
#include "dataaccess/odbc.h"
#include "dataaccess/odbc_target.h"
#include "dataaccess/query.h"
#include "tests/support/tds_test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace orvandel;

namespace {

constexpr int kDatabases = 32767;
const QString kListing = QStringLiteral("select name from master..sysdatabases order by name");

struct Fixture {
    tds::TdsTestServer server;
    QTemporaryDir dir;
    QStringList names;
    QString link;

    Fixture()
    {
        server.AddAccount(QStringLiteral("sa"), QStringLiteral("bench-pass"));
        // Names of every length a name may have, some outside Latin-1.
        for (int i = 0; i < kDatabases; ++i) {
            QString name = QStringLiteral("db%1_").arg(i, 5, 10, QLatin1Char('0'));
            name += QString(i % 100, i % 7 == 0 ? QChar(0x6570) : QLatin1Char('x'));
            names << name.left(128);
        }
        names.sort();
        server.SetDatabases(names);
        const QString path = dir.filePath(QStringLiteral("MSSQL.udl"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(EncodeDataLinkFile(
            QStringLiteral("Provider=SQLOLEDB.1;Password=bench-pass;User ID=sa;Data Source=127.0.0.1,%1;"
                           "Connect Timeout=5")
                .arg(server.Port())));
        file.close();
        link = QStringLiteral("FILE NAME=") + path;
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void Component(benchmark::State& state)
{
    Fixture& f = Shared();
    AdoQuery query;
    query.SetConnectionString(f.link);
    query.SqlAdd(kListing);
    for (auto _ : state) {
        query.Close();
        query.Open();
        QStringList names;
        for (query.First(); !query.Eof(); query.Next())
            names << query.FieldByName(QStringLiteral("name")).AsString();
        if (names.size() != kDatabases)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kDatabases);
}

void BareLoop(benchmark::State& state)
{
    Fixture& f = Shared();
    const OdbcTarget target = ResolveConnectionString(f.link);
    OdbcEnvironment environment(target.library);
    OdbcConnection connection(environment, target);
    const odbc::Api& api = connection.api();
    const QString text = kListing + QStringLiteral("\r\n");
    for (auto _ : state) {
        odbc::Stmt stmt = connection.NewStatement();
        QStringList names;
        SQLWCHAR buffer[130];
        SQLRETURN rc = api.ExecDirectW(stmt.get(), const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16())),
                                       SQL_NTS);
        while (SQL_SUCCEEDED(rc)) {
            while (SQL_SUCCEEDED(api.Fetch(stmt.get()))) {
                SQLLEN length = 0;
                api.GetData(stmt.get(), 1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
                names << QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length / 2);
            }
            rc = api.MoreResults(stmt.get());
        }
        if (names.size() != kDatabases)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kDatabases);
}

BENCHMARK(BareLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Component)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
