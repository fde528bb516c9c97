// After each command the window reads the server's records of it: one query
// more, whatever the number of databases. This measures what the client adds
// to that round trip: building the query's text and joining its rows with the
// checked databases into the box's details, for 1 to 32,767 databases, on the
// calling thread (the CPU column is that thread's own time). The round trip
// itself is one statement on the open connection, like the listing's.

#include "commands/maintenance.h"
#include "batches/name_list.h"

#include <benchmark/benchmark.h>

using namespace orvandel;

namespace {

struct Command {
    std::vector<CheckListItem> items;
    QStringList names;
    std::vector<RecordRow> rows;
    std::vector<DiagRecord> errors;
};

// Every database checked; every tenth one failed with its two errors.
Command MakeCommand(int n)
{
    Command c;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("db%1_销售").arg(i, 5, 10, QLatin1Char('0'));
        c.items.push_back({name, true});
        c.names << name;
        if (i % 10 == 0) {
            c.rows.push_back({name, {}, {}, {}, QStringLiteral("0")});
            c.errors.push_back({"42000", 3201, 16, QStringLiteral("Cannot open backup device '%1'.").arg(name)});
            c.errors.push_back({"42000", 3013, 16, QStringLiteral("BACKUP DATABASE is terminating abnormally.")});
        } else {
            c.rows.push_back({name, QStringLiteral("D:\\Wexa\\%1_20261216101500_FULL.bak").arg(name),
                              QStringLiteral("3450880"), QStringLiteral("2"), QStringLiteral("0")});
        }
    }
    return c;
}

void BM_RecordsQueryAndDetails(benchmark::State& state)
{
    const Command c = MakeCommand(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString sql = BuildBackupRecordsQuery(BuildQuotedNameList(c.items), TBackupKind::bkFull, 62);
        const QString details = BackupTable(MatchBackupRecords(c.names, c.rows, c.errors), TBackupKind::bkFull).TabSeparated();
        bytes = (sql.size() + details.size()) * 2;
        benchmark::DoNotOptimize(details.data());
    }
    state.counters["text_bytes"] = double(bytes);
}
BENCHMARK(BM_RecordsQueryAndDetails)->Arg(1)->Arg(100)->Arg(10000)->Arg(32767)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
