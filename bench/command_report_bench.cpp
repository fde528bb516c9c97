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

const QString kFolder = QStringLiteral("D:\\Wexa");

struct Command {
    std::vector<CheckListItem> items;
    QStringList names;
    std::vector<RecordRow> rows;
    BatchTurns batch; // each database's turn, as the server's messages told it
};

DiagRecord Error(qint32 number, const QString& text)
{
    DiagRecord r;
    r.sqlState = QStringLiteral("42000");
    r.nativeError = number;
    r.severity = 16;
    r.message = text;
    r.error = true;
    return r;
}

// Every database checked; every tenth one failed with its two errors.
Command MakeCommand(int n)
{
    Command c;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("db%1_销售").arg(i, 5, 10, QLatin1Char('0'));
        c.items.push_back({name, true});
        c.names << name;
        DatabaseTurn turn;
        turn.reached = turn.ended = true;
        if (i % 10 == 0) {
            c.rows.push_back({name, {}, {}, {}, QStringLiteral("0")});
            turn.errors.push_back(Error(3201, QStringLiteral("Cannot open backup device '%1'.").arg(name)));
            turn.errors.push_back(Error(3013, QStringLiteral("BACKUP DATABASE is terminating abnormally.")));
        } else {
            c.rows.push_back({name, QStringLiteral("D:\\Wexa\\%1_20261216101500_FULL.bak").arg(name),
                              QStringLiteral("3450880"), QStringLiteral("2"), QStringLiteral("0")});
        }
        c.batch.turns.push_back(std::move(turn));
    }
    return c;
}

void BM_RecordsQueryAndDetails(benchmark::State& state)
{
    const Command c = MakeCommand(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString sql = BuildBackupRecordsQuery(BuildNameFilter(c.items), TBackupKind::bkFull, 62, kFolder);
        const auto own = [](const QString& name, const QString& file) {
            return IsThisRunsFile(file, kFolder, name, TBackupKind::bkFull);
        };
        const QString details =
            BackupTable(MatchBackupRecords(c.names, &c.rows, c.batch, own), TBackupKind::bkFull).TabSeparated();
        bytes = (sql.size() + details.size()) * 2;
        benchmark::DoNotOptimize(details.data());
    }
    state.counters["text_bytes"] = double(bytes);
}
BENCHMARK(BM_RecordsQueryAndDetails)->Arg(1)->Arg(100)->Arg(10000)->Arg(32767)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
