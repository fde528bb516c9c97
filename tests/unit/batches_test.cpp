#include "batches/backup_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "tsql_literals.h"

#include <QRegularExpression>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

// Names that try to break the quoting, or that the server's catalogue really holds.
const QString kLongName = QString(128, QLatin1Char('x'));

struct NameListCase {
    const char* name;
    std::vector<CheckListItem> items;
};

std::string CaseName(const testing::TestParamInfo<NameListCase>& info) { return info.param.name; }

const NameListCase kNameListCases[] = {
    {"Empty", {}},
    {"NothingChecked", {{"master", false}, {"model", false}}},
    {"One", {{"sales", true}}},
    {"UncheckedBetween", {{"master", true}, {"model", false}, {"msdb", false}, {"sales", true}}},
    {"Apostrophe", {{"shop's", true}}},
    {"SeveralApostrophes", {{"'a''b'", true}, {"''", true}}},
    {"BracketsQuotesCommas", {{"a]b[c", true}, {"say \"hi\"", true}, {"x,y", true}, {"  blank  ", true}}},
    {"Chinese", {{"销售数据库", true}, {"库'名", true}}},
    {"LongestName", {{kLongName, true}}},
};

class QuotedNameList : public testing::TestWithParam<NameListCase> {};

TEST_P(QuotedNameList, DenotesExactlyTheCheckedNamesInListOrder)
{
    const auto& items = GetParam().items;
    const QString list = BuildQuotedNameList(items);

    QStringList expected;
    for (const auto& item : items)
        if (item.checked)
            expected << item.text;

    if (expected.isEmpty()) {
        EXPECT_TRUE(list.isEmpty()) << list.toStdString();
        return;
    }
    const auto literals = tsql::ReadLiteralList(list);
    QStringList got;
    for (const auto& literal : literals) {
        EXPECT_TRUE(literal.unicode) << "every literal carries N";
        got << literal.value;
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(list.contains(QLatin1String(",,")));
    EXPECT_FALSE(list.endsWith(QLatin1Char(',')));
}

INSTANTIATE_TEST_SUITE_P(Names, QuotedNameList, testing::ValuesIn(kNameListCases), CaseName);

TEST(QuotedNameListText, IsTheLiteralsJoinedBySingleCommas)
{
    const std::vector<CheckListItem> items{{"master", true}, {"model", false}, {"shop's", true}};
    EXPECT_EQ(BuildQuotedNameList(items), QStringLiteral("N'master',N'shop''s'"));
}

// Common to both batches: one line of statements, nothing a driver would take
// for a parameter marker, no terminators.
void ExpectOneLine(const QString& batch)
{
    EXPECT_FALSE(batch.contains(QLatin1Char('\n')));
    EXPECT_FALSE(batch.contains(QLatin1Char('\r')));
    EXPECT_FALSE(batch.contains(QLatin1Char(';')));
    EXPECT_FALSE(batch.contains(QLatin1Char('?')));
}

// Checks that the patterns occur in this order, each after the previous one.
void ExpectInOrder(const QString& text, const std::vector<QString>& patterns)
{
    qsizetype from = 0;
    for (const QString& pattern : patterns) {
        const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
        const auto match = re.match(text, from);
        ASSERT_TRUE(match.hasMatch()) << "missing after position " << from << ": " << pattern.toStdString()
                                      << "\nin: " << text.toStdString();
        from = match.capturedEnd();
    }
}

QString Escaped(const QString& s) { return QRegularExpression::escape(s); }

struct KindCase {
    const char* name;
    TBackupKind kind;
    const char* suffix;
    const char* statement;
};

const KindCase kKinds[] = {
    {"Full", TBackupKind::bkFull, "_FULL.bak", "BACKUP DATABASE @dbname to disk = @fileName WITH INIT, STATS = 10"},
    {"Differential", TBackupKind::bkDifferential, "_DIFF.bak",
     "BACKUP DATABASE @dbname to disk = @fileName WITH INIT, DIFFERENTIAL, STATS = 10"},
    {"Log", TBackupKind::bkLog, "_LOG.bak", "BACKUP LOG @dbname to disk = @fileName WITH INIT, STATS = 10"},
};

class BackupBatch : public testing::TestWithParam<KindCase> {};

TEST_P(BackupBatch, WalksTheCheckedDatabasesWithTheKindsStatement)
{
    const KindCase& c = GetParam();
    const QString list = QStringLiteral("N'model',N'sales'");
    const QString batch = BuildBackupBatch(list, QStringLiteral("D:\\Wexa"), c.kind);
    ExpectOneLine(batch);
    ExpectInOrder(batch, {
        R"(^declare @fileName nvarchar\(4000\), @dbname sysname )",
        R"(declare mycursor cursor local scroll for select name from master\.\.sysdatabases where name in \()"
            + Escaped(list) + R"(\) order by name )",
        R"(open mycursor )",
        R"(fetch next from mycursor into @dbname )",
        R"(while @@FETCH_STATUS = 0 begin )",
        R"(set @fileName = N'D:\\Wexa\\' \+ @dbname \+ )",
        Escaped(QStringLiteral(
            "REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE(), 120), '-', ''), ' ', ''), ':', '')")),
        R"( \+ ')" + Escaped(QString::fromLatin1(c.suffix)) + "' ",
        Escaped(QString::fromLatin1(c.statement)) + " ",
        R"(fetch next from mycursor into @dbname )",
        R"(end )",
        R"(close mycursor )",
        R"(deallocate mycursor$)",
    });
    // Exactly one kind in a run.
    for (const KindCase& other : kKinds)
        if (other.kind != c.kind)
            EXPECT_FALSE(batch.contains(QString::fromLatin1(other.suffix))) << other.suffix;
    EXPECT_EQ(BackupSuffix(c.kind), QString::fromLatin1(c.suffix));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupBatch, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    QString folder;
    QString fileNamePrefix; // what the server's file names start with
};

const FolderCase kFolders[] = {
    {"Plain", "D:\\Wexa", "D:\\Wexa\\"},
    {"TrailingBackslash", "D:\\Wexa\\", "D:\\Wexa\\\\"},
    {"Empty", "", "\\"},
    {"Apostrophes", "D:\\O'Brien's ''old''", "D:\\O'Brien's ''old''\\"},
    {"Chinese", "D:\\备份\\数据库", "D:\\备份\\数据库\\"},
    {"QuotesBracketsCommas", "\\\\srv\\share \"x\" [y], z", "\\\\srv\\share \"x\" [y], z\\"},
    {"LongerThan255", QString(300, QLatin1Char('p')), QString(300, QLatin1Char('p')) + QLatin1Char('\\')},
};

class BackupFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(BackupFolder, ReachesTheServerWholeInAUnicodeLiteral)
{
    const QString batch = BuildBackupBatch(QStringLiteral("N'sales'"), GetParam().folder, TBackupKind::bkFull);
    ExpectOneLine(batch);
    const qsizetype at = batch.indexOf(QLatin1String("set @fileName = "));
    ASSERT_GE(at, 0);
    qsizetype pos = at + QLatin1String("set @fileName = ").size();
    bool unicode = false;
    const QString value = tsql::ReadLiteral(batch, pos, &unicode);
    EXPECT_TRUE(unicode);
    EXPECT_EQ(value, GetParam().fileNamePrefix);
    EXPECT_TRUE(batch.mid(pos).startsWith(QLatin1String(" + @dbname + REPLACE(")));
}

INSTANTIATE_TEST_SUITE_P(Folders, BackupFolder, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(BackupBatchNames, CarryTheQuotedListUnchangedAndInAnEmptyInListWhenNothingIsChecked)
{
    const std::vector<CheckListItem> items{{"shop's", true}, {kLongName, true}};
    const QString list = BuildQuotedNameList(items);
    EXPECT_TRUE(BuildBackupBatch(list, "D:\\x", TBackupKind::bkLog).contains("where name in (" + list + ") order by name"));
    // The server refuses "in ()" as a syntax error; the batch does not hide that.
    EXPECT_TRUE(BuildBackupBatch(QString(), "D:\\x", TBackupKind::bkFull).contains("where name in () order by name"));
}

// The window hands the batches a list of its own, which becomes the batch in
// place; a list that is still held elsewhere must come through untouched.
TEST(BatchesAroundTheList, AListOfTheirOwnAndASharedOneGiveTheSameText)
{
    const std::vector<CheckListItem> items{{"a'b", true}, {"skipped", false}, {kLongName, true}, {"", true}};
    const QString shared = BuildQuotedNameList(items);
    const QString before = shared;
    EXPECT_EQ(shared, QStringLiteral("N'a''b',N'") + kLongName + QStringLiteral("',N''"));
    EXPECT_EQ(BuildBackupBatch(BuildQuotedNameList(items), "D:\\x", TBackupKind::bkDifferential),
              BuildBackupBatch(shared, "D:\\x", TBackupKind::bkDifferential));
    EXPECT_EQ(BuildLogShrinkBatch(BuildQuotedNameList(items)), BuildLogShrinkBatch(shared));
    EXPECT_EQ(shared, before);
    const QString shrink = BuildLogShrinkBatch(shared);
    EXPECT_TRUE(shrink.startsWith(QLatin1String("declare @logName sysname declare @dbName sysname")));
    EXPECT_TRUE(shrink.contains("where name in (" + shared + ") order by name open mycursor"));
    EXPECT_TRUE(shrink.endsWith(QLatin1String(" close mycursor deallocate mycursor")));
}

// The dynamic statements of the log shrink batch, read back as the server evaluates them.
struct ShrinkNames {
    const char* name;
    QString database;
    QString logFile;
};

const ShrinkNames kShrinkNames[] = {
    {"Plain", "sales", "sales_log"},
    {"ClosingBracket", "a]b", "a]b_log"},
    {"Apostrophes", "shop's", "shop's log''"},
    {"Chinese", "销售", "销售_日志"},
    {"Longest", kLongName, QString(128, QLatin1Char('l'))},
};

class LogShrinkBatch : public testing::TestWithParam<ShrinkNames> {
protected:
    static QString Between(const QString& text, const QString& from, const QString& to)
    {
        const qsizetype a = text.indexOf(from);
        const qsizetype b = text.indexOf(to, a + from.size());
        if (a < 0 || b < 0)
            return {};
        return text.mid(a + from.size(), b - a - from.size());
    }
};

TEST_P(LogShrinkBatch, DynamicStatementsNameTheDatabaseAndItsLogFileExactly)
{
    const QString batch = BuildLogShrinkBatch(QStringLiteral("N'x'"));
    const QString db = GetParam().database;
    const QString log = GetParam().logFile;
    tsql::Evaluator server({{"@dbName", db}, {"@logName", log}});

    const QString sql1 = server.Evaluate(Between(batch, "set @strSQL1 = ", " set @ParmDefinition"));
    EXPECT_EQ(sql1, "select @logName1 = name from " + tsql::QuoteName(db) + ".sys.database_files where file_id = 2");

    const QString sql2 = server.Evaluate(Between(batch, "set @strSQL2 = ", " exec (@strSQL2)"));
    QString logLiteral = log;
    logLiteral.replace("'", "''");
    const QString q = tsql::QuoteName(db);
    EXPECT_EQ(sql2, "ALTER DATABASE " + q + " SET RECOVERY SIMPLE WITH NO_WAIT"
                        " ALTER DATABASE " + q + " SET RECOVERY SIMPLE"
                        " USE " + q +
                        " DBCC SHRINKFILE (N'" + logLiteral + "', 11, TRUNCATEONLY)"
                        " ALTER DATABASE " + q + " SET RECOVERY FULL WITH NO_WAIT"
                        " ALTER DATABASE " + q + " SET RECOVERY FULL");
    // The shrink literal read back is the log file's name itself.
    qsizetype pos = sql2.indexOf("SHRINKFILE (") + QLatin1String("SHRINKFILE (").size();
    EXPECT_EQ(tsql::ReadLiteral(sql2, pos), log);
}

INSTANTIATE_TEST_SUITE_P(Names, LogShrinkBatch, testing::ValuesIn(kShrinkNames),
                         [](const testing::TestParamInfo<ShrinkNames>& info) { return std::string(info.param.name); });

TEST(LogShrinkBatchStructure, DeclaresWalksAndSwitchesBackToFullInOrder)
{
    const QString list = QStringLiteral("N'a',N'b''c'");
    const QString batch = BuildLogShrinkBatch(list);
    ExpectOneLine(batch);
    ExpectInOrder(batch, {
        R"(^declare @logName sysname )",
        R"(declare @dbName sysname )",
        R"(declare @strSQL1 nvarchar\(max\) )",
        R"(declare @strSQL2 nvarchar\(max\) )",
        R"(declare @ParmDefinition nvarchar\(500\) )",
        R"(declare mycursor cursor local scroll for select name from master\.\.sysdatabases where name in \()"
            + Escaped(list) + R"(\) order by name )",
        R"(open mycursor )",
        R"(fetch next from mycursor into @dbName )",
        R"(while @@FETCH_STATUS = 0 begin )",
        R"(set @strSQL1 = )",
        R"(set @ParmDefinition = N'@logName1 sysname output' )",
        R"(exec sp_executesql @strSQL1, @ParmDefinition, @logName1 = @logName output )",
        R"(set @strSQL2 = )",
        R"(exec \(@strSQL2\) )",
        R"(fetch next from mycursor into @dbName )",
        R"(end )",
        R"(close mycursor )",
        R"(deallocate mycursor$)",
    });
}

} // namespace
