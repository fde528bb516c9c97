#include "batches/backup_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "dataaccess/errors.h"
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
    QChar separator;        // the server's
    QString fileNamePrefix; // what the server's file names start with
};

const FolderCase kFolders[] = {
    {"Plain", "D:\\Wexa", u'\\', "D:\\Wexa\\"},
    {"TrailingBackslash", "D:\\Wexa\\", u'\\', "D:\\Wexa\\"},
    {"TrailingSlashOnWindows", "D:/Wexa/", u'\\', "D:/Wexa/"},
    {"Empty", "", u'\\', "\\"},
    {"Apostrophes", "D:\\O'Brien's ''old''", u'\\', "D:\\O'Brien's ''old''\\"},
    {"Chinese", "D:\\备份\\数据库", u'\\', "D:\\备份\\数据库\\"},
    {"QuotesBracketsCommas", "\\\\srv\\share \"x\" [y], z", u'\\', "\\\\srv\\share \"x\" [y], z\\"},
    {"LongerThan255", QString(300, QLatin1Char('p')), u'\\', QString(300, QLatin1Char('p')) + QLatin1Char('\\')},
    {"Linux", "/var/opt/mssql/backup", u'/', "/var/opt/mssql/backup/"},
    {"LinuxTrailingSlash", "/var/opt/mssql/backup/", u'/', "/var/opt/mssql/backup/"},
    // On Linux a backslash is a character of the folder's own name.
    {"LinuxTrailingBackslash", "/srv/a\\", u'/', "/srv/a\\/"},
    {"LinuxEmpty", "", u'/', "/"},
};

class BackupFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(BackupFolder, ReachesTheServerWholeInAUnicodeLiteral)
{
    const QString batch = BuildBackupBatch(QStringLiteral("N'sales'"), GetParam().folder, TBackupKind::bkFull,
                                           GetParam().separator);
    ExpectOneLine(batch);
    const qsizetype at = batch.indexOf(QLatin1String("set @fileName = "));
    ASSERT_GE(at, 0);
    qsizetype pos = at + QLatin1String("set @fileName = ").size();
    bool unicode = false;
    const QString value = tsql::ReadLiteral(batch, pos, &unicode);
    EXPECT_TRUE(unicode);
    EXPECT_EQ(value, GetParam().fileNamePrefix);
    EXPECT_TRUE(batch.mid(pos).startsWith(QLatin1String(" + @dbname + REPLACE(")));
    EXPECT_EQ(BackupFileStem(GetParam().folder, QStringLiteral("sales"), GetParam().separator),
              GetParam().fileNamePrefix + QStringLiteral("sales"));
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
    // The assignment that gives the variable its value, not the one that
    // clears it at the top of the turn.
    static QString Between(const QString& text, const QString& from, const QString& to)
    {
        qsizetype a = text.indexOf(from);
        while (a >= 0 && QStringView(text).sliced(a + from.size()).startsWith(u"null "))
            a = text.indexOf(from, a + 1);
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
        R"(set @logName = null set @strSQL1 = null set @strSQL2 = null )",
        R"(set @strSQL1 = N')",
        R"(set @ParmDefinition = N'@logName1 sysname output' )",
        R"(exec sp_executesql @strSQL1, @ParmDefinition, @logName1 = @logName output )",
        R"(if @logName is not null begin )",
        R"(set @strSQL2 = )",
        R"(exec \(@strSQL2\) )",
        R"(end )",
        R"(fetch next from mycursor into @dbName )",
        R"(end )",
        R"(close mycursor )",
        R"(deallocate mycursor$)",
    });
}


// --- the log shrink's turns stand alone ---------------------------------------

// Where the log file's name cannot be read (an offline database), nothing may
// run with the name the previous turn read: the turn clears its variables
// before the read, and every statement that changes the database runs only
// when this turn's read gave a name.
TEST(LogShrinkTurn, ChangesADatabaseOnlyWithTheLogNameItsOwnTurnRead)
{
    const QString batch = BuildLogShrinkBatch(QStringLiteral("N'a',N'b'"));
    const qsizetype turn = batch.indexOf(QLatin1String("while @@FETCH_STATUS = 0 begin "));
    const qsizetype reset = batch.indexOf(QLatin1String("set @logName = null"), turn);
    const qsizetype read = batch.indexOf(QLatin1String("exec sp_executesql @strSQL1"), turn);
    const QString guard = QStringLiteral("if @logName is not null begin ");
    const qsizetype guarded = batch.indexOf(guard, turn);
    const qsizetype guardEnd = batch.indexOf(QLatin1String(" end fetch next from mycursor into @dbName"), turn);
    ASSERT_GE(turn, 0);
    ASSERT_GE(reset, 0);
    ASSERT_GE(read, 0);
    ASSERT_GE(guarded, 0);
    ASSERT_GT(guardEnd, guarded);
    EXPECT_LT(reset, read);
    EXPECT_LT(read, guarded);
    const QString beforeGuard = batch.mid(turn, guarded - turn);
    const QString underGuard = batch.mid(guarded + guard.size(), guardEnd - guarded - guard.size());
    for (const char* change : {"ALTER DATABASE", "SHRINKFILE", "USE ", "exec (@strSQL2)", "set @strSQL2 = N"}) {
        EXPECT_FALSE(beforeGuard.contains(QLatin1String(change))) << change;
        EXPECT_TRUE(underGuard.contains(QLatin1String(change))) << change;
    }
    EXPECT_FALSE(underGuard.contains(QLatin1String(" end "))) << "the guard's block holds the whole change";
    // Every variable a turn sets is cleared at its top.
    for (const char* variable : {"@logName", "@strSQL1", "@strSQL2"})
        EXPECT_TRUE(batch.mid(turn, read - turn).contains(QStringLiteral("set %1 = null").arg(QLatin1String(variable))))
            << variable;
}

// --- names as rows above 1,000 ------------------------------------------------

// Names of every kind a server holds, many times over: apostrophes, Chinese,
// a pair of surrogates, a leading U+FEFF, and a name that is one of them
// without it.
std::vector<CheckListItem> ManyNames(int count, bool everyOtherUnchecked = false)
{
    std::vector<CheckListItem> items;
    const QString kinds[] = {QStringLiteral("db"), QStringLiteral("shop's"), QStringLiteral("销售"),
                             QStringLiteral("库😀"), QStringLiteral("\uFEFFbom"), QStringLiteral("bom")};
    int checked = 0;
    for (int i = 0; checked < count; ++i) {
        const bool check = !everyOtherUnchecked || i % 2 == 0;
        items.push_back({kinds[i % 6] + QString::number(i), check});
        checked += check;
    }
    return items;
}

QStringList Checked(const std::vector<CheckListItem>& items)
{
    QStringList names;
    for (const CheckListItem& item : items)
        if (item.checked)
            names << item.text;
    return names;
}

struct FilterCase {
    const char* name;
    int checked;
    bool unchecked; // unchecked items between the checked ones
    bool rows;      // the names go into the table variable
};

const FilterCase kFilters[] = {
    {"None", 0, false, false},
    {"One", 1, false, false},
    {"JustBelowTheLimit", 999, false, false},
    {"AtTheLimit", 1000, false, false},
    {"AtTheLimitAmongUnchecked", 1000, true, false},
    {"OneOverTheLimit", 1001, false, true},
    {"TwoFullInserts", 2000, false, true},
    {"OneIntoAThirdInsert", 2001, true, true},
    {"WholeInstance", 32767, false, true},
};

class NameFilterForm : public testing::TestWithParam<FilterCase> {};

TEST_P(NameFilterForm, ListsUpToTheLimitAndFillsATableAboveItEachNameAnExactLiteral)
{
    const FilterCase& c = GetParam();
    const auto items = ManyNames(c.checked, c.unchecked);
    const NameFilter names = BuildNameFilter(items);
    if (!c.rows) {
        EXPECT_TRUE(names.head.isEmpty());
        EXPECT_EQ(names.list, BuildQuotedNameList(items)) << "byte for byte";
        EXPECT_EQ(names.Predicate(u"d.name"), "d.name in (" + BuildQuotedNameList(items) + ")");
        return;
    }
    EXPECT_TRUE(names.list.isEmpty());
    EXPECT_EQ(names.Predicate(u"d.name"), QStringLiteral("d.name collate Latin1_General_BIN2 in (select name from @names)"));
    ExpectOneLine(names.head);
    const tsql::RowInserts inserts = tsql::ReadRowInserts(names.head);
    EXPECT_EQ(inserts.declaration, QStringLiteral("declare @names table (name sysname collate Latin1_General_BIN2 "
                                                  "primary key with (ignore_dup_key = on))"));
    QStringList got;
    for (const tsql::Literal& row : inserts.rows) {
        EXPECT_TRUE(row.unicode);
        got << row.value;
    }
    EXPECT_EQ(got, Checked(items));
    // A row constructor holds at most 1,000 rows (error 10738): as few inserts as that allows.
    EXPECT_EQ(qsizetype(inserts.perInsert.size()), (c.checked + kMaxListedNames - 1) / kMaxListedNames);
    for (const int rows : inserts.perInsert)
        EXPECT_LE(rows, kMaxListedNames);
}

INSTANTIATE_TEST_SUITE_P(Counts, NameFilterForm, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(NameFilterForm, RefusesWhatTheQuotedListRefuses)
{
    auto items = ManyNames(1500);
    items[700].text += QChar(0);
    EXPECT_THROW(BuildNameFilter(items), DataAccessError);
    items[700].text.chop(1);
    items[1200].unconvertible = true;
    EXPECT_THROW(BuildNameFilter(items), DataAccessError);
}

// Both batches, for a list and for a table: the statement over the names is
// the same text but for its predicate, and the table's head comes first.
class BatchOverNames : public testing::TestWithParam<FilterCase> {};

TEST_P(BatchOverNames, IsOneTextWithTheNamesHeadFirstAndTheCursorReadingThem)
{
    const auto items = ManyNames(GetParam().checked, GetParam().unchecked);
    const NameFilter names = BuildNameFilter(items);
    const QString list = BuildQuotedNameList(items);
    const std::pair<QString, QString> batches[] = {
        {BuildBackupBatch(names, "D:\\Wexa", TBackupKind::bkLog), BuildBackupBatch(list, "D:\\Wexa", TBackupKind::bkLog)},
        {BuildLogShrinkBatch(names), BuildLogShrinkBatch(list)},
    };
    for (const auto& [batch, listed] : batches) {
        ExpectOneLine(batch);
        if (!GetParam().rows) {
            EXPECT_EQ(batch, listed);
            EXPECT_TRUE(batch.contains("where name in (" + list + ") order by name"));
            continue;
        }
        ASSERT_TRUE(batch.startsWith(names.head + QLatin1Char(' ')));
        const QString statement = batch.mid(names.head.size() + 1);
        QString expected = listed;
        expected.replace("where name in (" + list + ") order by name",
                         "where name collate Latin1_General_BIN2 in (select name from @names) order by name");
        // A table's backup batch always makes its file names safe: the file
        // name's expression over @dbname is the one the same batch has for a
        // list that needs it.
        const QString plainName = QStringLiteral(" + @dbname + REPLACE(REPLACE(REPLACE(CONVERT");
        if (expected.contains(plainName)) {
            const QString needing = BuildBackupBatch(QStringLiteral("N'a:b'"), "D:\\Wexa", TBackupKind::bkLog);
            const qsizetype from = needing.indexOf(QLatin1String("set @fileName = "));
            const qsizetype to = needing.indexOf(QLatin1String(" BACKUP LOG "));
            const QString listedNeeding = needing.mid(from, to - from);
            const qsizetype at = expected.indexOf(QLatin1String("set @fileName = "));
            expected.replace(at, expected.indexOf(QLatin1String(" BACKUP LOG ")) - at, listedNeeding);
        }
        EXPECT_EQ(statement, expected);
        EXPECT_FALSE(statement.contains(QLatin1String("N'"))
                     && statement.contains(QLatin1String("N'db0'"))) << "no name outside the head";
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, BatchOverNames, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Up to 1,000 names without a character a file name refuses, the backup
// batch is what it always was, to the byte.
TEST(BackupBatchBytes, ForAListOfPlainNamesAreAsBefore)
{
    const std::vector<CheckListItem> items{{"model", true}, {"tempdb", false}, {"shop's", true}};
    EXPECT_EQ(BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", TBackupKind::bkFull),
              QStringLiteral("declare @fileName nvarchar(4000), @dbname sysname declare mycursor cursor local scroll "
                             "for select name from master..sysdatabases where name in (N'model',N'shop''s') order by "
                             "name open mycursor fetch next from mycursor into @dbname while @@FETCH_STATUS = 0 begin "
                             "set @fileName = N'D:\\Wexa\\' + @dbname + REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, "
                             "GETDATE(), 120), '-', ''), ' ', ''), ':', '') + '_FULL.bak' BACKUP DATABASE @dbname to "
                             "disk = @fileName WITH INIT, STATS = 10 fetch next from mycursor into @dbname end close "
                             "mycursor deallocate mycursor"));
}

// --- safe file names ------------------------------------------------------------

struct FileNameCase {
    const char* name;
    QString database;
    QString inFileName; // as the file's name holds it
};

const FileNameCase kFileNames[] = {
    {"Plain", "sales", "sales"},
    {"Chinese", "销售库", "销售库"},
    {"SingleDots", "a.b.c.", "a.b.c."},
    {"LeadingByteOrderMark", "\uFEFFbom", "\uFEFFbom"},
    {"ApostropheAndBrackets", "shop's [x]", "shop's [x]"},
    {"Backslash", "a\\b", "a_b"},
    {"Slash", "a/b", "a_b"},
    {"EveryRefusedCharacter", "\\/:*?\"<>|", "_________"},
    {"ClimbsOut", "..\\..\\evil", "______evil"},
    {"TwoDots", "a..b", "a__b"},
    {"ThreeDots", "a...b", "a__.b"},
    {"FourDots", "....", "____"},
    {"Tab", "a\tb", "a_b"},
    {"FirstControl", QString(QChar(0x01)) + "x", "_x"},
    {"LastC0Control", QString(QChar(0x1F)) + "x", "_x"},
    {"Delete", QString(QChar(0x7F)) + "x", "_x"},
    // Both systems take the C1 controls.
    {"C1Control", QString(QChar(0x80)) + QChar(0x85) + QChar(0x9F), QString(QChar(0x80)) + QChar(0x85) + QChar(0x9F)},
    {"Space", "a b", "a b"},
};

class BackupFileName : public testing::TestWithParam<FileNameCase> {
protected:
    // The file name's expression as the server evaluates it for a database:
    // from the folder's literal to the timestamp.
    static QString ServerStem(const QString& batch, const QString& database)
    {
        const QString from = QStringLiteral("set @fileName = ");
        const QString to = QStringLiteral(" + REPLACE(REPLACE(REPLACE(CONVERT(VARCHAR, GETDATE()");
        const qsizetype a = batch.indexOf(from);
        const qsizetype b = batch.indexOf(to, a);
        if (a < 0 || b < 0)
            return QStringLiteral("<no file name expression>");
        return tsql::Evaluator({{"@dbname", database}}).Evaluate(batch.mid(a + from.size(), b - a - from.size()));
    }
};

TEST_P(BackupFileName, IsTheNameWithWhatAFileSystemRefusesReplacedAndTheStatementNamesItExactly)
{
    const FileNameCase& c = GetParam();
    const bool altered = c.inFileName != c.database;
    EXPECT_EQ(FileNameAltered(c.database), altered);
    EXPECT_EQ(BackupFileStem("D:\\Wexa", c.database), "D:\\Wexa\\" + c.inFileName);
    EXPECT_EQ(BackupFileStem("/srv/b", c.database, u'/'), "/srv/b/" + c.inFileName);

    // Alone and beside a plain name; in a list and in a table.
    for (const int others : {0, 1, 1200}) {
        std::vector<CheckListItem> items{{c.database, true}};
        for (int i = 0; i < others; ++i)
            items.push_back({QStringLiteral("plain%1").arg(i), true});
        const QString batch = BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", TBackupKind::bkFull);
        // A name may hold a '?' of its own; what the batch adds may not.
        ExpectOneLine(QString(batch).remove(UnicodeLiteral(c.database)));
        SCOPED_TRACE(others);
        EXPECT_EQ(ServerStem(batch, c.database), BackupFileStem("D:\\Wexa", c.database));
        EXPECT_EQ(ServerStem(batch, QStringLiteral("plain0")), QStringLiteral("D:\\Wexa\\plain0"));
        // The statement names the database by @dbname, the cursor's own value.
        EXPECT_TRUE(batch.contains(QLatin1String(" BACKUP DATABASE @dbname to disk = @fileName ")));
        // In a list, the replacing expression only where a name needs it; a table always has it.
        EXPECT_EQ(batch.contains(QLatin1String("NCHAR(")), altered || others > kMaxListedNames);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, BackupFileName, testing::ValuesIn(kFileNames),
                         [](const testing::TestParamInfo<FileNameCase>& info) { return std::string(info.param.name); });


// --- options -------------------------------------------------------------------

namespace options {

QString Between(const QString& text, const QString& from, const QString& to, qsizetype start = 0)
{
    const qsizetype a = text.indexOf(from, start);
    if (a < 0)
        return QStringLiteral("<no %1>").arg(from);
    const qsizetype b = text.indexOf(to, a + from.size());
    if (b < 0)
        return QStringLiteral("<no %1 after %2>").arg(to, from);
    return text.mid(a + from.size(), b - a - from.size());
}

const char* Verb(TBackupKind kind)
{
    return kind == TBackupKind::bkLog ? "BACKUP LOG" : "BACKUP DATABASE";
}

struct OptionsCase {
    const char* name;
    TBackupKind kind;
    BackupOptions options;
    const char* with; // the BACKUP statement's options
};

const OptionsCase kOptionCases[] = {
    {"FullCopyOnly", TBackupKind::bkFull, {.copyOnly = true}, "INIT, COPY_ONLY, STATS = 10"},
    {"LogCopyOnly", TBackupKind::bkLog, {.copyOnly = true}, "INIT, COPY_ONLY, STATS = 10"},
    {"FullChecksum", TBackupKind::bkFull, {.checksum = true}, "INIT, CHECKSUM, STATS = 10"},
    {"DifferentialCompressed", TBackupKind::bkDifferential, {.compress = true},
     "INIT, DIFFERENTIAL, COMPRESSION, STATS = 10"},
    {"FullVerified", TBackupKind::bkFull, {.verify = true}, "INIT, STATS = 10"},
    {"LogVerifiedWithChecksum", TBackupKind::bkLog, {.checksum = true, .verify = true}, "INIT, CHECKSUM, STATS = 10"},
    {"FullKeepingAWeek", TBackupKind::bkFull, {.keepDays = 7}, "INIT, STATS = 10"},
    {"DifferentialVerifiedKeepingADay", TBackupKind::bkDifferential, {.verify = true, .keepDays = 1},
     "INIT, DIFFERENTIAL, STATS = 10"},
    {"FullEverything", TBackupKind::bkFull, {true, true, true, true, 14},
     "INIT, COPY_ONLY, CHECKSUM, COMPRESSION, STATS = 10"},
    {"LogEverything", TBackupKind::bkLog, {true, true, true, true, kMaxKeepDays},
     "INIT, COPY_ONLY, CHECKSUM, COMPRESSION, STATS = 10"},
};

class BackupOptionsBatch : public testing::TestWithParam<OptionsCase> {};

TEST_P(BackupOptionsBatch, KeepsTheBatchsShapeAndAddsOnlyWhatWasAskedFor)
{
    const OptionsCase& c = GetParam();
    const bool verify = c.options.verify;
    const bool keep = c.options.keepDays > 0;
    const QString statement = QLatin1String(Verb(c.kind)) + " @dbname to disk = @fileName WITH " + c.with;
    // A list, and names in a table.
    for (const int count : {2, 1200}) {
        SCOPED_TRACE(count);
        const auto items = ManyNames(count);
        const QString batch = BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", c.kind, c.options);
        const QString plain = BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", c.kind);
        ExpectOneLine(batch);
        EXPECT_EQ(tsql::BlockFault(batch), QString());
        const QStringList words = tsql::Words(batch);
        EXPECT_FALSE(words.contains("try") || words.contains("catch")) << "no TRY/CATCH takes the server's messages";
        EXPECT_EQ(batch.count(statement + " "), 1) << statement.toStdString();
        EXPECT_EQ(batch.count(QLatin1String("BACKUP ")), 1);
        EXPECT_EQ(batch.contains(QLatin1String("RESTORE VERIFYONLY FROM DISK = @fileName")), verify);
        EXPECT_EQ(batch.contains(QLatin1String("VERIFYONLY FROM DISK = @fileName WITH CHECKSUM ")),
                  verify && c.options.checksum);
        EXPECT_EQ(batch.contains(QLatin1String("xp_")), keep);
        if (!verify && !keep) {
            // Only the statement's options differ from the plain batch.
            QString expected = plain;
            expected.replace(QLatin1String(Verb(c.kind)) + QLatin1String(" @dbname to disk = @fileName WITH ")
                                 + (c.kind == TBackupKind::bkDifferential ? "INIT, DIFFERENTIAL, STATS = 10"
                                                                          : "INIT, STATS = 10"),
                             statement);
            EXPECT_EQ(batch, expected);
            continue;
        }
        // The backup's outcome is read by the very next statement: @@ERROR
        // belongs to the statement before it.
        EXPECT_TRUE(batch.contains(statement + QLatin1String(" set @error = @@ERROR ")));
        const qsizetype loopEnd = batch.indexOf(QLatin1String(" end close mycursor deallocate mycursor"));
        ASSERT_GT(loopEnd, 0);
        if (verify) {
            ExpectInOrder(batch, {
                Escaped(statement) + R"( set @error = @@ERROR if @error = 0 begin RESTORE VERIFYONLY FROM DISK = @fileName)",
                R"( set @error = @@ERROR if @error = 0 print N'orvandel: verified: ' \+ @fileName)",
                R"( else print N'orvandel: verify failed: ' \+ @fileName end)",
            });
            EXPECT_LT(batch.indexOf(QLatin1String("RESTORE VERIFYONLY")), loopEnd) << "each database's in its turn";
        }
        if (keep) {
            const QString folder = QStringLiteral("N'D:\\Wexa\\'");
            ExpectInOrder(batch, {
                R"(set @stem = )",
                R"( if exists \(select \* from @stems where stem = @stem\) begin if @error <> 0 update @stems set failed = 1 where stem = @stem end)",
                R"( else insert into @stems \(stem, failed\) values \(@stem, case when @error = 0 then 0 else 1 end\))",
                R"( fetch next from mycursor into @dbname end close mycursor deallocate mycursor)",
                R"( if exists \(select \* from @stems where failed = 0\) begin)",
                R"( print N'orvandel: clean-up in: ' \+ )" + Escaped(folder),
                R"( insert into @files \(name, depth, isfile\) exec master\.sys\.xp_dirtree )" + Escaped(folder) + ", 1, 1",
                R"( insert into @old \(name\) select f\.name from @files f join @stems s on )",
                R"(exec master\.dbo\.xp_delete_file 0, @path )",
                R"( insert into @files \(name, depth, isfile\) exec master\.sys\.xp_dirtree )" + Escaped(folder) + ", 1, 1",
                R"( select @error = @@ERROR, @listed = @@ROWCOUNT )",
                R"(end$)",
            });
            // The stem is the file name's own expression, as the set @fileName has it.
            const QString stem = Between(batch, "set @stem = ", " if exists (select * from @stems");
            EXPECT_TRUE(batch.contains("set @fileName = " + folder + " + " + stem + " + REPLACE("));
            EXPECT_EQ(batch.count(QLatin1String("xp_delete_file")), 1);
            EXPECT_TRUE(batch.contains(QStringLiteral("dateadd(day, -%1, getdate())").arg(c.options.keepDays)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Combinations, BackupOptionsBatch, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

TEST(BackupOptionsPlain, WithoutOptionsIsThePlainBatchToTheByte)
{
    for (const KindCase& k : kKinds) {
        for (const int count : {0, 3, 1500}) {
            const auto items = ManyNames(count);
            const QString plain = BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", k.kind);
            EXPECT_EQ(BuildBackupBatch(BuildNameFilter(items), "D:\\Wexa", k.kind, BackupOptions{}), plain)
                << k.name << count;
            EXPECT_EQ(tsql::BlockFault(plain), QString());
            EXPECT_EQ(BuildBackupBatch(BuildQuotedNameList(items), "/srv/b", k.kind, BackupOptions{}, u'/'),
                      BuildBackupBatch(BuildQuotedNameList(items), "/srv/b", k.kind, u'/'))
                << k.name << count;
        }
    }
    EXPECT_FALSE(BackupOptions{}.Any());
}

// The turn of a database whose backup is verified and whose old files are
// kept for a week, as the server runs it.
TEST(BackupOptionsTurn, TurnRunsTheVerifyOnlyAfterItsBackupSucceeded)
{
    const QString batch = BuildBackupBatch(QStringLiteral("N'Sales'"), "D:\\Wexa", TBackupKind::bkFull,
                                           BackupOptions{.checksum = true, .verify = true, .keepDays = 7});
    EXPECT_EQ(Between(batch, " STATS = 10", " fetch next from mycursor into @dbname end close mycursor"),
              QStringLiteral(" set @error = @@ERROR if @error = 0 begin RESTORE VERIFYONLY FROM DISK = @fileName WITH "
                             "CHECKSUM set @error = @@ERROR if @error = 0 print N'orvandel: verified: ' + @fileName "
                             "else print N'orvandel: verify failed: ' + @fileName end set @stem = @dbname if exists "
                             "(select * from @stems where stem = @stem) begin if @error <> 0 update @stems set failed "
                             "= 1 where stem = @stem end else insert into @stems (stem, failed) values (@stem, case "
                             "when @error = 0 then 0 else 1 end)"));
}

struct RefusalCase {
    const char* name;
    TBackupKind kind;
    BackupOptions options;
    bool refused;
};

const RefusalCase kRefusals[] = {
    // The server ignores COPY_ONLY beside DIFFERENTIAL and takes an ordinary differential.
    {"CopyOnlyDifferential", TBackupKind::bkDifferential, {.copyOnly = true}, true},
    {"CopyOnlyDifferentialWithAll", TBackupKind::bkDifferential, {true, true, true, true, 3}, true},
    {"CopyOnlyFull", TBackupKind::bkFull, {.copyOnly = true}, false},
    {"CopyOnlyLog", TBackupKind::bkLog, {.copyOnly = true}, false},
    {"NegativeDays", TBackupKind::bkFull, {.keepDays = -1}, true},
    {"MoreDaysThanTheServersDatetimeReaches", TBackupKind::bkLog, {.keepDays = kMaxKeepDays + 1}, true},
    {"TheMostDays", TBackupKind::bkLog, {.keepDays = kMaxKeepDays}, false},
    {"OneDay", TBackupKind::bkDifferential, {.keepDays = 1}, false},
};

class BackupOptionsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BackupOptionsRefusal, RefusesWhatTheServerWouldNotDoAsAskedBeforeAnythingIsBuilt)
{
    const RefusalCase& c = GetParam();
    if (!c.refused) {
        EXPECT_NO_THROW(RequireBackupOptions(c.kind, c.options));
        EXPECT_NO_THROW(BuildBackupBatch(QStringLiteral("N'a'"), "D:\\x", c.kind, c.options));
        return;
    }
    EXPECT_THROW(RequireBackupOptions(c.kind, c.options), DataAccessError);
    try {
        BuildBackupBatch(BuildNameFilter(ManyNames(1500)), "D:\\x", c.kind, c.options);
        ADD_FAILURE() << "built";
    } catch (const DataAccessError& e) {
        const QString said = e.message();
        EXPECT_TRUE(c.options.copyOnly ? said.contains("COPY_ONLY") : said.contains(QString::number(c.options.keepDays)))
            << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Options, BackupOptionsRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// What the batch prints, read back as the server makes it: a fixed mark and
// the path, the same path the verify reads and the clean-up deletes.
struct PrintCase {
    const char* name;
    QString folder;
    QChar separator;
};

const PrintCase kPrintFolders[] = {
    {"Windows", "D:\\Wexa", u'\\'},
    {"WindowsApostrophe", "D:\\O'Brien's", u'\\'},
    {"Chinese", "D:\\备份\\", u'\\'},
    {"Linux", "/var/opt/mssql/backup", u'/'},
};

class BackupOptionsPrints : public testing::TestWithParam<PrintCase> {};

TEST_P(BackupOptionsPrints, AreAMarkAndTheFullPath)
{
    const PrintCase& c = GetParam();
    const QString batch = BuildBackupBatch(QStringLiteral("N'Sales'"), c.folder, TBackupKind::bkLog,
                                           BackupOptions{.verify = true, .keepDays = 7}, c.separator);
    const QString file = BackupFileStem(c.folder, "Sales", c.separator) + "20261201120000_LOG.bak";
    const QString name = file.mid(BackupFileStem(c.folder, "", c.separator).size());
    const QString folder = BackupFileStem(c.folder, "", c.separator);
    tsql::Evaluator server({{"@fileName", file}, {"@file", name}});
    const auto said = [&](const QString& from, const QString& to) { return server.Evaluate(Between(batch, from, to)); };
    EXPECT_EQ(said("if @error = 0 print ", " else print "), kVerifiedPrint.toString() + file);
    EXPECT_EQ(said("else print ", " end set @stem"), kVerifyFailedPrint.toString() + file);
    EXPECT_EQ(said("where failed = 0) begin print ", " insert into @files"), kCleanUpPrint.toString() + folder);
    EXPECT_EQ(said("set @path = ", " exec master.dbo.xp_delete_file"), file);
    EXPECT_EQ(said("if @listed = 0 print ", " else if @present = 0"), kUnconfirmedPrint.toString() + file);
    EXPECT_EQ(said("else if @present = 0 print ", " else print "), kDeletedPrint.toString() + file);
    const qsizetype deleted = batch.indexOf(QLatin1String("else if @present = 0 print "));
    EXPECT_EQ(server.Evaluate(Between(batch, " else print ", " fetch next from gonecursor", deleted)),
              kNotDeletedPrint.toString() + file);
    qsizetype at = 0;
    EXPECT_EQ(tsql::ReadLiteral(Between(batch, "exec master.sys.xp_dirtree ", ", 1, 1"), at), folder);
}

INSTANTIATE_TEST_SUITE_P(Folders, BackupOptionsPrints, testing::ValuesIn(kPrintFolders),
                         [](const testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

// --- which files the clean-up deletes -------------------------------------------

// The run: each database in the server's name order and whether its turn
// succeeded. a:b and a_b share their files' names; x:y's are x_y's.
const std::pair<QString, bool> kRun[] = {
    {"Failed", false}, {"Sale", true}, {"Sales", true}, {"a:b", false}, {"a_b", true}, {"x:y", true},
};

struct CleanUpCase {
    const char* name;
    TBackupKind kind;
    QString file;
    bool isFile;
    bool deleted;
};

// Server time 2026-12-17 18:00:00, a week kept: older than 2026-12-10 18:00:00 goes.
const CleanUpCase kCleanUp[] = {
    {"OldFull", TBackupKind::bkFull, "Sales20261201120000_FULL.bak", true, true},
    {"OldDifferential", TBackupKind::bkDifferential, "Sales20261201120000_DIFF.bak", true, true},
    {"OldLog", TBackupKind::bkLog, "Sales20261201120000_LOG.bak", true, true},
    {"ASecondOlderThanAWeek", TBackupKind::bkFull, "Sales20261210175959_FULL.bak", true, true},
    {"ExactlyAWeek", TBackupKind::bkFull, "Sales20261210180000_FULL.bak", true, false},
    {"Young", TBackupKind::bkFull, "Sales20261215120000_FULL.bak", true, false},
    {"ThisRunsOwn", TBackupKind::bkFull, "Sales20261217175900_FULL.bak", true, false},
    {"AnotherDatabaseWhoseNameItPrefixes", TBackupKind::bkFull, "Sales_202420261201120000_FULL.bak", true, false},
    {"ThePrefixDatabasesOwn", TBackupKind::bkFull, "Sale20261201120000_FULL.bak", true, true},
    {"AnotherKind", TBackupKind::bkFull, "Sales20261201120000_DIFF.bak", true, false},
    {"AnotherKindForALog", TBackupKind::bkLog, "Sales20261201120000_FULL.bak", true, false},
    {"ThirteenDigits", TBackupKind::bkFull, "Sales2026120112000_FULL.bak", true, false},
    {"FifteenDigits", TBackupKind::bkFull, "Sales202612011200001_FULL.bak", true, false},
    {"AUsersOwnFile", TBackupKind::bkFull, "Sales_backup.bak", true, false},
    {"AFolderOfOurName", TBackupKind::bkFull, "Sales20261201120000_FULL.bak", false, false},
    {"ABlankAfterTheName", TBackupKind::bkFull, "Sales 20261201120000_FULL.bak", true, false},
    {"OtherCase", TBackupKind::bkFull, "sales20261201120000_FULL.bak", true, false},
    {"SuffixInOtherCase", TBackupKind::bkFull, "Sales20261201120000_full.bak", true, false},
    {"MoreAfterTheSuffix", TBackupKind::bkFull, "Sales20261201120000_FULL.bak.old", true, false},
    {"MoreBeforeTheName", TBackupKind::bkFull, "old_Sales20261201120000_FULL.bak", true, false},
    {"NoMonthThirteen", TBackupKind::bkFull, "Sales20261301120000_FULL.bak", true, false},
    {"NoThirtiethOfFebruary", TBackupKind::bkFull, "Sales20260230120000_FULL.bak", true, false},
    {"BeforeTheServersDatetime", TBackupKind::bkFull, "Sales17000101000000_FULL.bak", true, false},
    {"FullWidthDigit", TBackupKind::bkFull, QString("Sales\uFF120261201120000_FULL.bak"), true, false},
    {"ADatabaseWhoseTurnFailed", TBackupKind::bkFull, "Failed20261201120000_FULL.bak", true, false},
    {"ANameSharedWithAFailedTurn", TBackupKind::bkFull, "a_b20261201120000_FULL.bak", true, false},
    {"ASafeNamesOwn", TBackupKind::bkFull, "x_y20261201120000_FULL.bak", true, true},
    {"TheUnsafeNameItself", TBackupKind::bkFull, "x:y20261201120000_FULL.bak", true, false},
    {"ADatabaseNotInTheRun", TBackupKind::bkFull, "model20261201120000_FULL.bak", true, false},
    {"JustTheSuffix", TBackupKind::bkFull, "_FULL.bak", true, false},
    {"ShorterThanTheTail", TBackupKind::bkFull, "x.bak", true, false},
    {"TheTailAlone", TBackupKind::bkFull, "20261201120000_FULL.bak", true, false},
};

class CleanUpChoice : public testing::TestWithParam<CleanUpCase> {
protected:
    // The stems the batch's turns leave in @stems, made by its own expression.
    static std::vector<std::pair<QString, bool>> Stems(const QString& batch)
    {
        const QString expression = Between(batch, "set @stem = ", " if exists (select * from @stems");
        std::vector<std::pair<QString, bool>> stems; // stem, failed
        for (const auto& [database, succeeded] : kRun) {
            const QString stem = tsql::Evaluator({{"@dbname", database}}).Evaluate(expression);
            const auto it = std::find_if(stems.begin(), stems.end(), [&](const auto& s) { return s.first == stem; });
            if (it == stems.end())
                stems.emplace_back(stem, !succeeded);
            else if (!succeeded)
                it->second = true;
        }
        return stems;
    }
};

TEST_P(CleanUpChoice, DeletesOnlyThisRunsKindOfFilesOfDatabasesThatSucceededOlderThanTheDaysKept)
{
    const CleanUpCase& c = GetParam();
    std::vector<CheckListItem> items;
    for (const auto& [database, succeeded] : kRun)
        items.push_back({database, true});
    const QDateTime now(QDate(2026, 12, 17), QTime(18, 0), Qt::UTC);
    // A list, and the same names in a table.
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "table" : "list");
        auto run = items;
        for (int i = 0; table && i < 1000; ++i)
            run.push_back({QStringLiteral("zz%1").arg(i), true});
        const QString batch = BuildBackupBatch(BuildNameFilter(run), "D:\\Wexa", c.kind, BackupOptions{.keepDays = 7});
        const QString condition = Between(batch, " join @stems s on ", " option (recompile)");
        bool chosen = false;
        for (const auto& [stem, failed] : Stems(batch)) {
            tsql::Evaluator server({{"f.name", c.file}, {"f.isfile", c.isFile ? "1" : "0"}, {"s.stem", stem},
                                    {"s.failed", failed ? "1" : "0"}},
                                   now);
            chosen |= server.Holds(condition);
        }
        EXPECT_EQ(chosen, c.deleted) << c.file.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CleanUpChoice, testing::ValuesIn(kCleanUp),
                         [](const testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });

// The fourteen characters after the stem are ASCII digits, whatever the
// server's date reader would make of others.
struct DigitsCase {
    const char* name;
    QString time;
    bool digits;
};

const DigitsCase kDigits[] = {
    {"AsciiDigits", "20261201120000", true},
    {"FullWidthDigit", QString("2026120112000\uFF10"), false},
    {"ArabicIndicDigit", QString("2026120112000\u0660"), false},
    {"SuperscriptTwo", QString("\u00B20261201120000"), false},
    {"Blank", "20261201 12000", false},
    {"Letter", "2026120112000x", false},
    {"Colon", "20261201:12000", false},
};

class CleanUpDigits : public testing::TestWithParam<DigitsCase> {};

TEST_P(CleanUpDigits, AreAsciiDigitsOnly)
{
    const QString batch = BuildBackupBatch(QStringLiteral("N'Sales'"), "D:\\Wexa", TBackupKind::bkFull,
                                           BackupOptions{.keepDays = 7});
    const QString condition = Between(batch, " and f.isfile = 1 and ", " and case when isdate(");
    tsql::Evaluator server({{"f.name", "Sales" + GetParam().time + "_FULL.bak"}, {"s.stem", "Sales"}});
    EXPECT_EQ(server.Holds(condition), GetParam().digits) << condition.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Times, CleanUpDigits, testing::ValuesIn(kDigits),
                         [](const testing::TestParamInfo<DigitsCase>& info) { return std::string(info.param.name); });

} // namespace options

} // namespace
