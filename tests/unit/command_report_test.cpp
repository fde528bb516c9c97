// The server's records of a command joined with the checked databases.

#include "commands/maintenance.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

DiagRecord Err(qint32 number, const char* text)
{
    return DiagRecord{"42000", number, 16, QString::fromUtf8(text)};
}

const RecordRow kDone{"a", "D:\\a.bak", "2048", "1", "0"};

struct MatchCase {
    const char* name;
    QStringList checked;
    std::vector<RecordRow> rows;
    std::vector<DiagRecord> errors;
    // Per checked name: result and the first server message it was given.
    std::vector<std::pair<DatabaseResult, QString>> expected;
};

class MatchBackup : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchBackup, GivesEachCheckedDatabaseItsOutcomeAndItsOwnErrors)
{
    const MatchCase& c = GetParam();
    const auto records = MatchBackupRecords(c.checked, c.rows, c.errors);
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].name.toStdString());
        EXPECT_EQ(records[i].name, c.checked.at(qsizetype(i)));
        EXPECT_EQ(records[i].result, c.expected[i].first);
        EXPECT_EQ(records[i].serverErrors.value(0), c.expected[i].second);
    }
}

const MatchCase kMatchCases[] = {
    {"DoneFailedAndGone", {"a", "b", "gone"},
     {kDone, {"b", "", "", "", "0"}},
     {Err(3201, "Cannot open b"), Err(3013, "BACKUP DATABASE is terminating abnormally.")},
     {{DatabaseResult::Done, ""}, {DatabaseResult::Failed, "Cannot open b"}, {DatabaseResult::NotFound, ""}}},
    // The batch runs in the server's name order, which the rows follow, not the list's.
    {"ErrorsFollowTheServersOrder", {"c", "b"},
     {{"b", "", "", "", "0"}, {"c", "", "", "", "0"}},
     {Err(3201, "first: b"), Err(3013, "end"), Err(3201, "second: c"), Err(3013, "end")},
     {{DatabaseResult::Failed, "second: c"}, {DatabaseResult::Failed, "first: b"}}},
    // An error the backups cannot account for: no guessing which database it belongs to.
    {"UnmatchedErrorsStayUnassigned", {"b", "c"},
     {{"b", "", "", "", "0"}, {"c", "", "", "", "0"}},
     {Err(3201, "only one"), Err(3013, "end")},
     {{DatabaseResult::Failed, ""}, {DatabaseResult::Failed, ""}}},
    {"ServerSpellingDiffersInCase", {"Sales"},
     {{"SALES", "D:\\s.bak", "1", "0", "0"}},
     {},
     {{DatabaseResult::Done, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatchBackup, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupDetails, ExplainsARefusedLogBackupOnlyWhenTheChainIsBroken)
{
    const std::vector<DiagRecord> noBase = {
        Err(4214, "BACKUP LOG cannot be performed because there is no current database backup."),
        Err(3013, "BACKUP LOG is terminating abnormally.")};
    const auto refused = MatchBackupRecords({"a"}, {{"a", "", "", "", "0"}}, noBase);
    EXPECT_TRUE(refused[0].noCurrentBackup);
    EXPECT_TRUE(BackupDetails(refused, TBackupKind::bkLog).contains("原因：日志链中断以来还没有完整备份"));

    const auto otherFailure =
        MatchBackupRecords({"a"}, {{"a", "", "", "", "0"}}, {Err(3201, "Cannot open"), Err(3013, "end")});
    EXPECT_FALSE(BackupDetails(otherFailure, TBackupKind::bkLog).contains("原因"));
}

TEST(ShrinkDetails, MarksBrokenChainsAndMissingDatabases)
{
    const auto records = MatchShrinkRecords({"a", "b", "gone"}, {{"a", "FULL", "1024", "1"}, {"b", "SIMPLE", "8", "0"}});
    EXPECT_EQ(ShrinkDetails(records), QStringLiteral("数据库\t恢复模式\t日志大小\n"
                                                     "a\tFULL\t1.0 MB\t日志链已中断：请做一次完整或差异备份\n"
                                                     "b\tSIMPLE\t8.0 KB\n"
                                                     "gone\t未找到\n"));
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
    EXPECT_TRUE(BuildLogShrinkRecordsQuery(list).endsWith("where d.name in (N'a',N'b''s') order by d.name"));
}

} // namespace
