// What the server's messages say about a batch's progress, with the texts a
// server sends for BACKUP ... WITH STATS = 10 and for the log shrink batch.

#include "commands/progress.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;
using Kind = ProgressMessage::Kind;

namespace {

// A message as the data layer hands it on: class 11 and above is an error.
DiagRecord Msg(qint32 number, const char* text, int severity = 0)
{
    DiagRecord r;
    r.sqlState = severity > 10 ? QStringLiteral("42000") : QStringLiteral("01000");
    r.nativeError = number;
    r.severity = severity;
    r.state = 1;
    r.message = QString::fromUtf8(text);
    r.error = severity > 10;
    return r;
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

struct ParseCase {
    const char* name;
    DiagRecord record;
    Kind kind;
    int percent = -1;
    const char* database = "";
    QStringList databases = {};
};

const ParseCase kParseCases[] = {
    {"Percent", Msg(3211, "10 percent processed."), Kind::Percent, 10},
    {"HundredPercent", Msg(3211, "100 percent processed."), Kind::Percent, 100},
    // A server whose language is not English words it otherwise; the number stays.
    {"TranslatedPercent", Msg(3211, "已处理百分之 30。"), Kind::Percent, 30},
    {"PagesOfTheDataFile", Msg(4035, "Processed 328 pages for database 'model', file 'modeldev' on file 1."),
     Kind::NamesDatabase, -1, "model"},
    {"PagesOfTheLogFile", Msg(4035, "Processed 2 pages for database 'model', file 'modellog' on file 1."),
     Kind::NamesDatabase, -1, "model"},
    // The server writes the name as it is, without doubling the apostrophe.
    {"NameWithApostrophe", Msg(4035, "Processed 8 pages for database 'shop's', file 'shop's_log' on file 1."),
     Kind::NamesDatabase, -1, "shop's"},
    {"ChineseName", Msg(4035, "Processed 360 pages for database '销售', file '销售' on file 1."),
     Kind::NamesDatabase, -1, "销售"},
    {"TranslatedPages", Msg(4035, "已为数据库 'model'，文件 'modeldev' (位于文件 1 上)处理了 328 页。"),
     Kind::NamesDatabase, -1, "model", {"master", "model", "msdb"}},
    {"FullBackupEnded",
     Msg(3014, "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec)."),
     Kind::BackupEnded},
    {"DifferentialBackupEnded",
     Msg(3014, "BACKUP DATABASE WITH DIFFERENTIAL successfully processed 40 pages in 0.020 seconds (15.625 MB/sec)."),
     Kind::BackupEnded},
    {"LogBackupEnded", Msg(3014, "BACKUP LOG successfully processed 5 pages in 0.010 seconds (3.515 MB/sec)."),
     Kind::BackupEnded},
    {"BackupTerminated", Msg(3013, "BACKUP LOG is terminating abnormally.", 16), Kind::BackupEnded},
    {"ContextChanged", Msg(5701, "Changed database context to 'msdb'."), Kind::EntersDatabase, -1, "msdb"},
    {"DbccCompleted",
     Msg(2528, "DBCC execution completed. If DBCC printed error messages, contact your system administrator."),
     Kind::ShrinkEnded},
    {"CannotOpenDevice",
     Msg(3201, "Cannot open backup device 'D:\\Wexa\\model20170313090507_FULL.bak'. Operating system error "
               "3(The system cannot find the path specified.).", 16),
     Kind::Other},
    {"LogShrinkInUse",
     Msg(9008, "Cannot shrink log file 2 (model_log) because the logical log file located at the end of the file "
               "is in use."),
     Kind::Other},
    // The number decides, not a text that happens to look alike.
    {"UserMessageThatLooksLikeProgress", Msg(50000, "10 percent processed."), Kind::Other},
    {"PercentOutOfRange", Msg(3211, "1000 percent processed."), Kind::Other},
    // Texts the quick reading of the English ones must leave to the patterns.
    {"PercentBeforeALineBreak", Msg(3211, "20 percent processed.\n"), Kind::Percent, 20},
    {"NameHoldingTheFileSeparator",
     Msg(4035, "Processed 8 pages for database 'a', file 'b', file 'a_log' on file 1."), Kind::NamesDatabase, -1,
     "a', file 'b"},
    {"NameOverALineBreak", Msg(4035, "Processed 8 pages for database 'a\nb', file 'ab' on file 1."), Kind::Other},
    {"ContextNameWithQuoteAndStop", Msg(5701, "Changed database context to 'a'.b'."), Kind::EntersDatabase, -1,
     "a'.b"},
};

class ParseProgress : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseProgress, ReadsWhatTheMessageSays)
{
    const ParseCase& c = GetParam();
    const ProgressMessage m = ParseProgressMessage(c.record, c.databases);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.percent, c.kind == Kind::Percent ? c.percent : -1);
    EXPECT_EQ(m.database, QString::fromUtf8(c.database));
}

INSTANTIATE_TEST_SUITE_P(ServerTexts, ParseProgress, testing::ValuesIn(kParseCases), CaseName<ParseCase>);

// After each message: the database the dialog names, its percentage, and how
// many checked databases are done.
struct Step {
    DiagRecord record;
    const char* current;
    int percent;
    int done;
};

struct BatchCase {
    const char* name;
    QStringList databases;
    std::vector<Step> steps;
};

const DiagRecord kBackupDone =
    Msg(3014, "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec).");
const DiagRecord kDbccDone =
    Msg(2528, "DBCC execution completed. If DBCC printed error messages, contact your system administrator.");

const BatchCase kBatchCases[] = {
    {"FullBackupOfTwo", {"model", "msdb"},
     {{Msg(3211, "10 percent processed."), "model", 10, 0},
      {Msg(3211, "100 percent processed."), "model", 100, 0},
      {Msg(4035, "Processed 328 pages for database 'model', file 'modeldev' on file 1."), "model", 100, 0},
      {Msg(4035, "Processed 2 pages for database 'model', file 'modellog' on file 1."), "model", 100, 0},
      {kBackupDone, "msdb", 0, 1},
      {Msg(3211, "50 percent processed."), "msdb", 50, 1},
      {Msg(4035, "Processed 1688 pages for database 'msdb', file 'MSDBData' on file 1."), "msdb", 50, 1},
      {kBackupDone, "", 0, 2}}},
    {"LogBackup", {"sales"},
     {{Msg(3211, "100 percent processed."), "sales", 100, 0},
      {Msg(4035, "Processed 5 pages for database 'sales', file 'sales_log' on file 1."), "sales", 100, 0},
      {Msg(3014, "BACKUP LOG successfully processed 5 pages in 0.010 seconds (3.515 MB/sec)."), "", 0, 1}}},
    // The server's errors, where they come as they arrive, end a database's turn.
    {"RefusedBackupCountsAsDone", {"master", "tempdb", "zeta"},
     {{kBackupDone, "tempdb", 0, 1},
      {Msg(3147, "Backup and restore operations are not allowed on database tempdb.", 16), "tempdb", 0, 1},
      {Msg(3013, "BACKUP DATABASE is terminating abnormally.", 16), "zeta", 0, 2},
      {Msg(3211, "20 percent processed."), "zeta", 20, 2}}},
    // Without the errors, a percentage that falls back is the next database's.
    {"FailureSeenOnlyByTheNextPercentage", {"a", "b"},
     {{Msg(3211, "30 percent processed."), "a", 30, 0},
      {Msg(3211, "10 percent processed."), "b", 10, 1}}},
    // A checked database dropped since the listing is skipped by the batch;
    // the server's name for the next one puts the count right.
    {"DroppedDatabaseIsSkipped", {"a", "b", "c"},
     {{kBackupDone, "b", 0, 1},
      {Msg(3211, "40 percent processed."), "b", 40, 1},
      {Msg(4035, "Processed 9 pages for database 'c', file 'c' on file 1."), "c", 40, 2},
      {kBackupDone, "", 0, 3}}},
    {"NameTheListDoesNotHold", {"a"},
     {{Msg(4035, "Processed 9 pages for database 'renamed', file 'a' on file 1."), "renamed", 0, 0},
      {kBackupDone, "", 0, 1}}},
    // The log shrink: the EXEC'd text's USE names the database, DBCC's own
    // message ends its turn; the context going back to the connection's own
    // database counts for nothing.
    {"LogShrinkOfTwo", {"model", "msdb"},
     {{Msg(5701, "Changed database context to 'model'."), "model", 0, 0},
      {kDbccDone, "msdb", 0, 1},
      {Msg(5701, "Changed database context to 'master'."), "msdb", 0, 1},
      {Msg(5701, "Changed database context to 'msdb'."), "msdb", 0, 1},
      {kDbccDone, "", 0, 2}}},
    {"LogShrinkWhereTheConnectionsDatabaseIsChecked", {"a", "master", "msdb"},
     {{Msg(5701, "Changed database context to 'a'."), "a", 0, 0},
      {kDbccDone, "master", 0, 1},
      {Msg(5701, "Changed database context to 'master'."), "master", 0, 1},
      {kDbccDone, "msdb", 0, 2},
      {Msg(5701, "Changed database context to 'master'."), "msdb", 0, 2},
      {Msg(5701, "Changed database context to 'msdb'."), "msdb", 0, 2},
      {kDbccDone, "", 0, 3}}},
    {"NothingChecked", {},
     {{Msg(3211, "10 percent processed."), "", 0, 0},
      {kBackupDone, "", 0, 0}}},
};

class FollowBatch : public testing::TestWithParam<BatchCase> {};

TEST_P(FollowBatch, NamesTheCurrentDatabaseAndCountsTheDoneOnes)
{
    const BatchCase& c = GetParam();
    BatchProgress progress(c.databases);
    EXPECT_EQ(progress.Total(), c.databases.size());
    EXPECT_EQ(progress.Current(), c.databases.value(0));
    EXPECT_EQ(progress.Done(), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "after message " << i << ": " << step.record.message.toStdString());
        progress.Take(step.record);
        EXPECT_EQ(progress.Current(), QString::fromUtf8(step.current));
        EXPECT_EQ(progress.Percent(), step.percent);
        EXPECT_EQ(progress.Done(), step.done);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, FollowBatch, testing::ValuesIn(kBatchCases), CaseName<BatchCase>);

// Each checked database's turn: the errors that came in it, whether its end
// came, and the database the progress line names after each message (never
// one database's progress under another's name).
struct TurnStep {
    DiagRecord record;
    const char* current; // what Current() says after it
};

struct TurnCase {
    const char* name;
    QStringList databases;
    std::vector<TurnStep> steps;
    std::vector<std::vector<qint32>> errors; // per database, the numbers of its errors
    std::vector<bool> ended;                 // per database
};

const DiagRecord kCannotOpen =
    Msg(3201, "Cannot open backup device 'D:\\Wexa\\Beta20261217101500_FULL.bak'. Operating system error 5(Access is denied.).", 16);
const DiagRecord kTerminated = Msg(3013, "BACKUP DATABASE is terminating abnormally.", 16);

const TurnCase kTurnCases[] = {
    {"FailedBetweenTwoThatSucceed", {"Alpha", "Beta", "Gamma"},
     {{Msg(3211, "50 percent processed."), "Alpha"},
      {Msg(4035, "Processed 328 pages for database 'Alpha', file 'Alpha' on file 1."), "Alpha"},
      {kBackupDone, "Beta"},
      {kCannotOpen, "Beta"},
      {kTerminated, "Gamma"},
      {Msg(3211, "10 percent processed."), "Gamma"},
      {Msg(4035, "Processed 328 pages for database 'Gamma', file 'Gamma' on file 1."), "Gamma"},
      {kBackupDone, ""}},
     {{}, {3201, 3013}, {}},
     {true, true, true}},
    // A log backup of a database in SIMPLE recovery: the refusal is all its turn says.
    {"ErrorsWithNoPrecedingProgress", {"a", "b"},
     {{Msg(4208, "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. Use BACKUP DATABASE "
                 "or change the recovery model using ALTER DATABASE.", 16), "a"},
      {Msg(3013, "BACKUP LOG is terminating abnormally.", 16), "b"},
      {Msg(3211, "100 percent processed."), "b"},
      {Msg(3014, "BACKUP LOG successfully processed 5 pages in 0.010 seconds (3.515 MB/sec)."), ""}},
     {{4208, 3013}, {}},
     {true, true}},
    // The server names the database in its error: a checked one dropped
    // since the listing was skipped, and the error is the named one's.
    {"ErrorNamesItsDatabase", {"gone", "tempdb", "zeta"},
     {{Msg(3147, "Backup and restore operations are not allowed on database 'tempdb'.", 16), "tempdb"},
      {kTerminated, "zeta"},
      {Msg(3211, "10 percent processed."), "zeta"}},
     {{}, {3147, 3013}, {}},
     {false, true, false}},
    // The same numbers in another language: read by number, name and figures alone.
    {"ServerSpeaksChinese", {"Alpha", "Beta", "Gamma"},
     {{Msg(3211, "已处理百分之 50。"), "Alpha"},
      {Msg(4035, "已为数据库 'Alpha'，文件 'Alpha' (位于文件 1 上)处理了 328 页。"), "Alpha"},
      {Msg(3014, "BACKUP DATABASE 成功处理了 330 页，花费 0.046 秒(55.960 MB/秒)。"), "Beta"},
      {Msg(3201, "无法打开备份设备 'D:\\Wexa\\Beta20261217101500_FULL.bak'。出现操作系统错误 5(拒绝访问。)。", 16), "Beta"},
      {Msg(3013, "BACKUP DATABASE 正在异常终止。", 16), "Gamma"},
      {Msg(3211, "已处理百分之 10。"), "Gamma"},
      {Msg(3014, "BACKUP DATABASE 成功处理了 330 页，花费 0.046 秒(55.960 MB/秒)。"), ""}},
     {{}, {3201, 3013}, {}},
     {true, true, true}},
    // A shrink: the ALTER DATABASE before a database's USE fails and names it.
    {"ShrinkRefusedByName", {"a", "b"},
     {{Msg(5701, "Changed database context to 'a'."), "a"},
      {kDbccDone, "b"},
      {Msg(5011, "User does not have permission to alter database 'b', the database does not exist, or the "
                 "database is not in a state that allows access checks.", 14), "b"},
      {Msg(5069, "ALTER DATABASE statement failed.", 16), "b"},
      {Msg(5701, "Changed database context to 'b'."), "b"},
      {kDbccDone, ""}},
     {{}, {5011, 5069}},
     {true, true}},
};

class TurnsOfABatch : public testing::TestWithParam<TurnCase> {};

TEST_P(TurnsOfABatch, GiveEachErrorToTheTurnItCameInAndNameOnlyTheDatabaseThatRuns)
{
    const TurnCase& c = GetParam();
    BatchProgress progress(c.databases);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "after message " << i << ": " << c.steps[i].record.message.toStdString());
        progress.Take(c.steps[i].record);
        EXPECT_EQ(progress.Current(), QString::fromUtf8(c.steps[i].current));
    }
    for (qsizetype d = 0; d < c.databases.size(); ++d) {
        SCOPED_TRACE(c.databases.at(d).toStdString());
        const DatabaseTurn turn = progress.Turn(d);
        std::vector<qint32> numbers;
        for (const DiagRecord& e : turn.errors)
            numbers.push_back(e.nativeError);
        EXPECT_EQ(numbers, c.errors[std::size_t(d)]);
        EXPECT_EQ(turn.ended, c.ended[std::size_t(d)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnsOfABatch, testing::ValuesIn(kTurnCases), CaseName<TurnCase>);

TEST(MessageLine, SetsTheServersErrorsApartByTheirNumber)
{
    EXPECT_EQ(MessageLine(kCannotOpen), QString::fromUtf8("错误 3201：") + kCannotOpen.message);
    EXPECT_EQ(MessageLine(kBackupDone), kBackupDone.message);
}

} // namespace
