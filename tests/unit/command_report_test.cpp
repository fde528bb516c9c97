// The server's records of a command joined with the checked databases.

#include "commands/maintenance.h"
#include "commands/run_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

DiagRecord Err(qint32 number, const char* text)
{
    DiagRecord r;
    r.sqlState = QStringLiteral("42000");
    r.nativeError = number;
    r.severity = 16;
    r.message = QString::fromUtf8(text);
    r.error = true;
    return r;
}

const QString kFolder = QStringLiteral("D:\\Wexa");

// This run's file for a database, as the backup batch names it.
QString Own(const char* name)
{
    return kFolder + QLatin1Char('\\') + QString::fromUtf8(name) + QStringLiteral("20261217101500_FULL.bak");
}

const RecordRow kDone{"a", Own("a"), "2048", "1", "0"};

// The turns of a batch whose only errors are these, per checked name.
BatchTurns Turns(std::vector<std::vector<DiagRecord>> errors, Ending ending = Ending::Completed)
{
    BatchTurns batch;
    batch.ending = ending;
    for (auto& e : errors) {
        DatabaseTurn turn;
        turn.reached = true;
        turn.ended = true;
        turn.errors = std::move(e);
        batch.turns.push_back(std::move(turn));
    }
    return batch;
}

bool IsOwn(const QString& name, const QString& file)
{
    return IsThisRunsFile(file, kFolder, name, TBackupKind::bkFull);
}

struct MatchCase {
    const char* name;
    QStringList checked;
    std::optional<std::vector<RecordRow>> rows; // nullopt: the records could not be read
    std::vector<std::vector<DiagRecord>> errors; // per checked name, the errors of its turn
    Ending ending;
    // Per checked name: result and the first server message it was given.
    std::vector<std::pair<DatabaseResult, QString>> expected;
};

class MatchBackup : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchBackup, GivesEachCheckedDatabaseItsOutcomeAndItsOwnErrors)
{
    const MatchCase& c = GetParam();
    const auto records = MatchBackupRecords(c.checked, c.rows ? &*c.rows : nullptr, Turns(c.errors, c.ending), IsOwn);
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].name.toStdString());
        EXPECT_EQ(records[i].name, c.checked.at(qsizetype(i)));
        EXPECT_EQ(records[i].result, c.expected[i].first);
        EXPECT_EQ(records[i].serverErrors.value(0), c.expected[i].second);
        EXPECT_EQ(records[i].file.isEmpty(), records[i].result != DatabaseResult::Done);
    }
}

const std::vector<DiagRecord> kCannotOpenB = {Err(3201, "Cannot open b"),
                                              Err(3013, "BACKUP DATABASE is terminating abnormally.")};

const MatchCase kMatchCases[] = {
    {"DoneFailedAndGone", {"a", "b", "gone"},
     std::vector<RecordRow>{kDone, {"b", "", "", "", "0"}},
     {{}, kCannotOpenB, {}}, Ending::Completed,
     {{DatabaseResult::Done, ""}, {DatabaseResult::Failed, "Cannot open b"}, {DatabaseResult::NotFound, ""}}},
    // An error in its turn fails a database, whatever the records say.
    {"AnErrorInItsTurnBeatsItsRecord", {"b"},
     std::vector<RecordRow>{{"b", Own("b"), "1", "0", "0"}},
     {kCannotOpenB}, Ending::Completed,
     {{DatabaseResult::Failed, "Cannot open b"}}},
    // Another job's backup of the same database and kind is not this run's.
    {"AForeignRecordOfTheSameNameAndKind", {"Sales", "b"},
     std::vector<RecordRow>{{"Sales", "\\\\nas\\agent\\Sales_FULL_0200.bak", "1", "0", "0"},
                            {"b", "D:\\Other\\b20261217101500_FULL.bak", "1", "0", "0"}},
     {{}, {}}, Ending::Completed,
     {{DatabaseResult::Failed, ""}, {DatabaseResult::Failed, ""}}},
    {"AForeignRecordAfterACancel", {"Sales"},
     std::vector<RecordRow>{{"Sales", "\\\\nas\\agent\\Sales_FULL_0200.bak", "1", "0", "0"}},
     {{}}, Ending::Cancelled,
     {{DatabaseResult::Cancelled, ""}}},
    // Unread is unknown, not failed: only an error in its turn says failed.
    {"RecordsUnreadable", {"a", "b", "c"},
     std::nullopt,
     {{}, kCannotOpenB, {}}, Ending::Completed,
     {{DatabaseResult::Unknown, ""}, {DatabaseResult::Failed, "Cannot open b"}, {DatabaseResult::Unknown, ""}}},
    {"ServerSpellingDiffersInCase", {"Sales"},
     std::vector<RecordRow>{{"SALES", Own("SALES"), "1", "0", "0"}},
     {{}}, Ending::Completed,
     {{DatabaseResult::Done, ""}}},
    // The rows come in the server's order; a list in another order still
    // gives each name its own row.
    {"ListOrderDiffersFromTheServers", {"b", "a", "c"},
     std::vector<RecordRow>{kDone, {"b", "", "", "", "0"}, {"c", Own("c"), "1", "0", "0"}},
     {{}, {}, {}}, Ending::Completed,
     {{DatabaseResult::Failed, ""}, {DatabaseResult::Done, ""}, {DatabaseResult::Done, ""}}},
    {"ACaseFoldedNameAmongExactOnes", {"a", "Sales", "c"},
     std::vector<RecordRow>{kDone, {"SALES", Own("Sales"), "1", "0", "0"}, {"c", "", "", "", "0"}},
     {{}, {}, {}}, Ending::Completed,
     {{DatabaseResult::Done, ""}, {DatabaseResult::Done, ""}, {DatabaseResult::Failed, ""}}},
    {"AGoneNameBetweenFoundOnes", {"a", "gone", "b"},
     std::vector<RecordRow>{kDone, {"b", "", "", "", "0"}},
     {{}, {}, {}}, Ending::Completed,
     {{DatabaseResult::Done, ""}, {DatabaseResult::NotFound, ""}, {DatabaseResult::Failed, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatchBackup, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
    const char* name;
    QString file;
    TBackupKind kind;
    bool own;
};

const FileCase kFileCases[] = {
    {"ThisRunsFull", "D:\\Wexa\\Sales20261217101500_FULL.bak", TBackupKind::bkFull, true},
    {"ThisRunsLog", "D:\\Wexa\\Sales20261217101500_LOG.bak", TBackupKind::bkLog, true},
    {"AnotherKind", "D:\\Wexa\\Sales20261217101500_DIFF.bak", TBackupKind::bkFull, false},
    {"AnotherFolder", "D:\\Other\\Sales20261217101500_FULL.bak", TBackupKind::bkFull, false},
    {"AnotherJobsName", "\\\\nas\\agent\\Sales_LOG_0200.trn", TBackupKind::bkLog, false},
    {"ALongerNameOfTheSameStart", "D:\\Wexa\\Sales220261217101500_FULL.bak", TBackupKind::bkFull, false},
    {"NoTimeInTheName", "D:\\Wexa\\Sales_FULL.bak", TBackupKind::bkFull, false},
    {"LettersForTheTime", "D:\\Wexa\\Salesyyyymmddhhmmss_FULL.bak", TBackupKind::bkFull, false},
};

class OwnFile : public testing::TestWithParam<FileCase> {};

TEST_P(OwnFile, IsTheFileThisRunsNamingMadeInItsFolder)
{
    EXPECT_EQ(IsThisRunsFile(GetParam().file, kFolder, "Sales", GetParam().kind), GetParam().own);
}

INSTANTIATE_TEST_SUITE_P(Files, OwnFile, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupTable, ExplainsARefusedLogBackupOnlyWhenTheChainIsBroken)
{
    const std::vector<DiagRecord> noBase = {
        Err(4214, "BACKUP LOG cannot be performed because there is no current database backup."),
        Err(3013, "BACKUP LOG is terminating abnormally.")};
    const std::vector<RecordRow> rows = {{"a", "", "", "", "0"}};
    const auto refused = MatchBackupRecords({"a"}, &rows, Turns({noBase}), IsOwn);
    EXPECT_TRUE(refused[0].noCurrentBackup);
    const ReportTable table = BackupTable(refused, TBackupKind::bkLog);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].value(1), "失败");
    EXPECT_TRUE(table.rows[0].value(5).contains("原因：日志链中断以来还没有完整备份")) << table.rows[0].value(5).toStdString();
    EXPECT_TRUE(table.rows[0].value(5).startsWith("BACKUP LOG cannot be performed")) << "the server's own words, whole";
    EXPECT_TRUE(table.marked[0]);

    const auto otherFailure = MatchBackupRecords({"a"}, &rows, Turns({{Err(3201, "Cannot open"), Err(3013, "end")}}), IsOwn);
    EXPECT_FALSE(BackupTable(otherFailure, TBackupKind::bkLog).TabSeparated().contains("原因"));
}

TEST(HumanSize, WritesBytesInTheLargestUnitWithADecimalBelowTen)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},     {1024, "1.0 KB"},          {1536, "1.5 KB"},
        {10 * 1024, "10 KB"}, {655360, "640 KB"},  {3450880, "3.3 MB"},       {13631488, "13 MB"},
        {qint64(5) << 40, "5.0 TB"},               {qint64(2048) << 40, "2048 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(HumanSize(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(ShrinkTable, MarksBrokenChainsSimpleAndMissingDatabases)
{
    const std::vector<ShrinkRow> rows = {{"a", "FULL", "1024", "1"}, {"b", "SIMPLE", "8", "0"}, {"c", "FULL", "8", "0"}};
    const auto records = MatchShrinkRecords({"a", "b", "gone", "c"}, &rows,
                                            Turns({{}, {}, {}, {Err(5069, "ALTER DATABASE statement failed.")}}));
    const ReportTable table = ShrinkTable(records);
    EXPECT_EQ(table.TabSeparated(), QStringLiteral("数据库\t结果\t恢复模式\t日志大小\t日志链\n"
                                                   "a\t完成\tFULL\t1.0 MB\t日志链已中断：请做一次完整或差异备份\n"
                                                   "b\t完成\tSIMPLE\t8.0 KB\t\n"
                                                   "gone\t未找到\t\t\t\n"
                                                   "c\t失败\tFULL\t8.0 KB\tALTER DATABASE statement failed.\n"));
    EXPECT_EQ(table.marked, (std::vector<bool>{false, true, true, true}));

    const auto unread = MatchShrinkRecords({"a", "c"}, nullptr, Turns({{}, {Err(5069, "ALTER DATABASE statement failed.")}}));
    EXPECT_EQ(unread[0].result, DatabaseResult::Unknown);
    EXPECT_EQ(unread[1].result, DatabaseResult::Failed);
    EXPECT_EQ(ShrinkTable(unread).rows[0].value(1), "未知");
}

// What the box says under its own text, without opening anything; a whole
// instance's names are cut after the first few.
TEST(Attention, NamesTheFirstFewOfWhatNeedsTheUsersAttention)
{
    ShrinkReport shrink;
    for (int i = 0; i < 32767; ++i)
        shrink.records.push_back({QStringLiteral("db%1").arg(i), DatabaseResult::Done, {}, true, "FULL", 8, true});
    EXPECT_EQ(Attention(shrink), QStringLiteral("日志链已中断：请做一次完整或差异备份（32767 个数据库：db0、db1、db2、db3、"
                                                "db4、db5、db6、db7、db8、db9…等 32767 个）"));
    shrink.records[5].recoveryModel = "SIMPLE";
    EXPECT_TRUE(Attention(shrink).endsWith("以下 1 个数据库现在处于 SIMPLE 恢复模式：db5")) << Attention(shrink).toStdString();
    EXPECT_FALSE(Attention(shrink, true).contains("SIMPLE")) << "said once, where the box's text already says it";

    BackupReport backup;
    backup.records = {{"a", DatabaseResult::Done}, {"b", DatabaseResult::Failed}, {"c", DatabaseResult::NotFound}};
    EXPECT_EQ(Attention(backup), QStringLiteral("1 个数据库备份失败：b"));
    backup.records[0].result = DatabaseResult::Failed;
    EXPECT_EQ(Attention(backup), QString()) << "a run that failed whole says so in its own text";
    backup.recordsUnreadable = "denied";
    EXPECT_EQ(Attention(backup), QStringLiteral("无法读取服务器的记录：denied"));
}

TEST(RecordsQueries, NameTheKindAndTheCheckedDatabases)
{
    const QString list = "N'a',N'b''s'";
    const QString full = BuildBackupRecordsQuery(list, TBackupKind::bkFull, 7);
    EXPECT_TRUE(full.contains("s.type = 'D'"));
    EXPECT_TRUE(full.contains("dateadd(second, -7, getdate())"));
    EXPECT_TRUE(full.endsWith("where d.name in (N'a',N'b''s') order by d.name"));
    EXPECT_TRUE(BuildBackupRecordsQuery(list, TBackupKind::bkDifferential, 1).contains("s.type = 'I'"));
    EXPECT_TRUE(BuildBackupRecordsQuery(list, TBackupKind::bkLog, 1).contains("s.type = 'L'"));
    const QString inFolder = BuildBackupRecordsQuery(list, TBackupKind::bkFull, 7, "D:\\O'Neil");
    EXPECT_TRUE(inFolder.contains("left(m.physical_device_name, len(N'D:\\O''Neil\\')) = N'D:\\O''Neil\\'"
                                  " and datalength(m.physical_device_name) = datalength(N'D:\\O''Neil\\')"
                                  " + datalength(d.name) + 46 and right(m.physical_device_name, 9) = N'_FULL.bak'"))
        << inFolder.toStdString();
    // A folder's own "%2" is the folder's, not a place for the query's figures.
    EXPECT_TRUE(BuildBackupRecordsQuery(list, TBackupKind::bkFull, 7, "D:\\%2%3")
                    .contains("left(m.physical_device_name, len(N'D:\\%2%3\\')) = N'D:\\%2%3\\'"));
    EXPECT_TRUE(BuildLogShrinkRecordsQuery(list).endsWith("where d.name in (N'a',N'b''s') order by d.name"));
}

// Above a thousand names the records are read over the names' table, as the
// batch reads them: an in list of thousands of literals is what a server refuses.
TEST(RecordsQueries, ReadAWholeInstanceOverTheNamesTable)
{
    std::vector<CheckListItem> items;
    for (int i = 0; i < 1'001; ++i)
        items.push_back({QStringLiteral("db%1").arg(i), true});
    for (const QString& sql : {BuildBackupRecordsQuery(BuildNameFilter(items), TBackupKind::bkLog, 5, "D:\\x"),
                               BuildLogShrinkRecordsQuery(BuildNameFilter(items))}) {
        EXPECT_TRUE(sql.startsWith("declare @names table")) << sql.left(80).toStdString();
        EXPECT_TRUE(sql.contains("where d.name collate Latin1_General_BIN2 in (select name from @names) order by d.name"))
            << sql.right(200).toStdString();
        EXPECT_TRUE(sql.contains("N'db1000'"));
        EXPECT_FALSE(sql.contains("d.name in (N'"));
    }
    items.pop_back();
    EXPECT_TRUE(BuildLogShrinkRecordsQuery(BuildNameFilter(items)).startsWith("select d.name as name"));
}

// Every line of a run, owner-only, the newest runs kept.
TEST(RunLog, KeepsEveryLineOwnerOnlyAndTheLastTwentyRuns)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("orvandel/log");
    for (int i = 0; i < RunLog::kKept + 5; ++i) {
        RunLog old("backup", folder);
        old.Line(QStringLiteral("run %1").arg(i));
    }
    QString path;
    {
        RunLog log("shrink-log", folder);
        path = log.File();
        ASSERT_FALSE(path.isEmpty());
        log.Line("Changed database context to 'model'.");
        log.Line("DBCC execution completed.");
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Changed database context to 'model'.\nDBCC execution completed.\n"));
    struct stat file {}, folderStat {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folderStat), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(folder).entryList({"*.log"}, QDir::Files).size(), RunLog::kKept);
    EXPECT_TRUE(QFileInfo::exists(path)) << "the newest run is kept";
}

// The lines are written in blocks: once the command's listener is done, the
// file holds every line whole and in order, each as its own UTF-8, while the
// log itself lives on until its box closes.
TEST(RunLog, HoldsEveryLineOnceTheCommandEnds)
{
    QTemporaryDir dir;
    RunLog log("backup", dir.filePath("log"));
    ASSERT_FALSE(log.File().isEmpty());
    const QStringList odd = {QString::fromUtf16(u"销售库 10 percent processed."), QString(),
                             QStringLiteral("lone ") + QChar(0xD800), QChar(0xDC00) + QStringLiteral(" low first"),
                             QString::fromUtf16(u"\U0001F600 pair")};
    QByteArray expected;
    SilentListener shown;
    {
        LoggingListener listener(shown, log);
        for (int i = 0; i < 20000; ++i) {
            DiagRecord r;
            r.nativeError = 3211;
            r.message = i % 100 < int(odd.size()) ? odd.at(i % 100) : QStringLiteral("%1 percent processed.").arg(i);
            listener.Line(r);
            expected += MessageLine(r).toUtf8() + '\n';
        }
    }
    QFile f(log.File());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the log differs from the lines it was given";
}

TEST(RunLog, ALogThatCannotBeWrittenFailsNothing)
{
    RunLog log("backup", "/proc/orvandel-no-such-folder");
    EXPECT_TRUE(log.File().isEmpty());
    log.Line("nothing happens");
}

} // namespace
