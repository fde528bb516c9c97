// What the server says of itself, read into the facts the commands act on;
// the separator in this run's own files; the folder browser's paths.

#include "commands/maintenance.h"
#include "commands/server_facts.h"
#include "commands/server_folders.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

struct FactsCase {
    const char* name;
    ServerFactsRow row;
    bool known;
    bool managedInstance;
    QChar separator;
    bool platformKnown;
    QString defaultFolder;
    bool filesystemView;
};

const FactsCase kFactsCases[] = {
    {"Windows2016", {"SQL16", "2", "13.0.5026.0", "", ""}, true, false, u'\\', true, "", false},
    {"Windows2019", {"SQL19", "3", "15.0.2000.5", "Windows", "D:\\Backup"}, true, false, u'\\', true, "D:\\Backup",
     true},
    {"Linux2019", {"sqlbox", "2", "15.0.4153.1", "Linux", "/var/opt/mssql/data/"}, true, false, u'/', true,
     "/var/opt/mssql/data/", true},
    {"ManagedInstance", {"mi-1", "8", "12.0.2000.8", "", ""}, true, true, u'\\', false, "", false},
    // 2017 on, the host's view could not be read: Windows, and said to be a guess.
    {"HostInfoRevoked", {"sqlbox", "2", "15.0.4153.1", "", "/var/opt/mssql/data/"}, true, false, u'\\', false,
     "/var/opt/mssql/data/", true},
    {"NoEdition", {"x", "", "15.0.4153.1", "Linux", "/x"}, false, false, u'\\', false, "", false},
};

class Facts : public testing::TestWithParam<FactsCase> {};

TEST_P(Facts, AreWhatTheServerSaidAndWindowsWhereItSaidNothing)
{
    const FactsCase& c = GetParam();
    const ServerFacts f = FactsFromRow(c.row);
    EXPECT_EQ(f.known, c.known);
    EXPECT_EQ(f.ManagedInstance(), c.managedInstance);
    EXPECT_EQ(f.Separator(), c.separator);
    EXPECT_EQ(f.platformKnown, c.platformKnown);
    EXPECT_EQ(f.defaultBackupFolder, c.defaultFolder);
    EXPECT_EQ(f.HasFilesystemView(), c.filesystemView);
    EXPECT_EQ(UnknownPlatformText(f).isEmpty(), c.platformKnown);
    if (!c.known)
        EXPECT_FALSE(f.unknownReason.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, Facts, testing::ValuesIn(kFactsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerFactsQuery, IsOneLineThatReadsTheHostsViewOnlyThroughGuardedDynamicSql)
{
    const QString q = ServerFactsQuery();
    EXPECT_FALSE(q.contains(u'\n'));
    EXPECT_FALSE(q.contains(u'\r'));
    // The view's name outside a literal only in object_id's guard.
    const qsizetype guard = q.indexOf("if object_id(N'sys.dm_os_host_info') is not null");
    const qsizetype read = q.indexOf("exec sp_executesql N'select @host = host_platform from sys.dm_os_host_info'");
    ASSERT_GE(guard, 0);
    ASSERT_GT(read, guard);
    EXPECT_GT(q.indexOf("begin try"), guard);
    EXPECT_LT(q.indexOf("begin try"), read);
    for (const char* column : {"as server_name", "as engine_edition", "as product_version", "as host_platform",
                               "as default_backup_path"})
        EXPECT_TRUE(q.contains(QLatin1String(column))) << column;
}

struct OwnFileCase {
    const char* name;
    QString file, folder;
    QChar separator;
    bool own;
};

const OwnFileCase kOwnFileCases[] = {
    {"LinuxWithTrailingSlash", "/var/opt/mssql/data/Sales20261217101500_FULL.bak", "/var/opt/mssql/data/", u'/', true},
    {"LinuxWithout", "/var/opt/mssql/data/Sales20261217101500_FULL.bak", "/var/opt/mssql/data", u'/', true},
    // On Linux '\' is a character of a file's name, not a separator.
    {"LinuxBackslashIsNotItsSeparator", "/var/opt/mssql/data\\Sales20261217101500_FULL.bak", "/var/opt/mssql/data",
     u'/', false},
    {"LinuxTrailingBackslashIsPartOfTheFolder", "/srv/b\\/Sales20261217101500_FULL.bak", "/srv/b\\", u'/', true},
    {"WindowsTakesASlashTheUserTyped", "D:\\b/Sales20261217101500_FULL.bak", "D:\\b/", u'\\', true},
    {"WindowsAddsABackslash", "D:\\b\\Sales20261217101500_FULL.bak", "D:\\b", u'\\', true},
    {"WindowsNotASecondOne", "D:\\b\\\\Sales20261217101500_FULL.bak", "D:\\b\\", u'\\', false},
};

class OwnFileOnPlatform : public testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnFileOnPlatform, FollowsTheServersSeparator)
{
    const OwnFileCase& c = GetParam();
    EXPECT_EQ(IsThisRunsFile(c.file, c.folder, "Sales", TBackupKind::bkFull, c.separator), c.own);
}

INSTANTIATE_TEST_SUITE_P(Files, OwnFileOnPlatform, testing::ValuesIn(kOwnFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackupRecordsQuery, NamesTheFolderAsTheBatchDoesWithTheServersSeparator)
{
    const QString linux = BuildBackupRecordsQuery(QStringLiteral("N'Sales'"), TBackupKind::bkFull, 60,
                                                  QStringLiteral("/var/opt/mssql/data"), u'/');
    EXPECT_TRUE(linux.contains("N'/var/opt/mssql/data/'")) << linux.toStdString();
    EXPECT_FALSE(linux.contains("N'/var/opt/mssql/data\\'"));
    const QString windows = BuildBackupRecordsQuery(QStringLiteral("N'Sales'"), TBackupKind::bkFull, 60,
                                                    QStringLiteral("D:\\Wexa"), u'\\');
    EXPECT_TRUE(windows.contains("N'D:\\Wexa\\'")) << windows.toStdString();
    const QString batch = BackupBatchText({}, u'/');
    EXPECT_FALSE(batch.isEmpty());
}

TEST(BackupTable, SaysBesideTheFileThatItsNameWasMadeSafe)
{
    const std::vector<RecordRow> rows = {{"a:b", "D:\\Wexa\\a_b20261217101500_FULL.bak", "2048", "1", "0"},
                                         {"plain", "D:\\Wexa\\plain20261217101500_FULL.bak", "2048", "1", "0"},
                                         {"c?d", "", "", "", "0"}};
    const auto own = [](const QString& name, const QString& file) {
        return IsThisRunsFile(file, "D:\\Wexa", name, TBackupKind::bkFull);
    };
    BatchTurns turns;
    turns.turns.resize(3);
    const auto records = MatchBackupRecords({"a:b", "plain", "c?d"}, &rows, turns, own);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].fileNameAltered);
    EXPECT_FALSE(records[1].fileNameAltered);
    EXPECT_TRUE(records[2].fileNameAltered);
    const ReportTable table = BackupTable(records, TBackupKind::bkFull);
    EXPECT_EQ(table.rows[0].value(2), "D:\\Wexa\\a_b20261217101500_FULL.bak（文件名中的字符已替换）");
    EXPECT_EQ(table.rows[1].value(2), "D:\\Wexa\\plain20261217101500_FULL.bak");
    EXPECT_EQ(table.rows[2].value(2), "") << "no file was written: nothing to say of its name";
}

struct PathCase {
    const char* name;
    QChar separator;
    QString folder;
    QString parent;
};

const PathCase kParentCases[] = {
    {"LinuxDeep", u'/', "/var/opt/mssql/data", "/var/opt/mssql"},
    {"LinuxTrailing", u'/', "/var/opt/mssql/data/", "/var/opt/mssql"},
    {"LinuxUnderRoot", u'/', "/var", "/"},
    {"LinuxRootStays", u'/', "/", "/"},
    {"LinuxBackslashInAName", u'/', "/srv/a\\b", "/srv"},
    {"WindowsDeep", u'\\', "D:\\Backup\\Daily", "D:\\Backup"},
    {"WindowsUnderADrive", u'\\', "D:\\Backup", "D:\\"},
    {"WindowsDriveGoesToTheDrives", u'\\', "D:\\", ""},
    {"WindowsSlashTyped", u'\\', "D:/Backup/Daily/", "D:/Backup"},
    {"WindowsTopStays", u'\\', "", ""},
};

ServerFolders On(QChar separator, QString defaultFolder = {})
{
    ServerFacts f;
    f.known = true;
    f.serverName = "SQL01";
    f.platform = separator == u'/' ? ServerPlatform::Linux : ServerPlatform::Windows;
    f.platformKnown = true;
    f.majorVersion = 15;
    f.defaultBackupFolder = std::move(defaultFolder);
    return ServerFolders(f);
}

class FolderParent : public testing::TestWithParam<PathCase> {};

TEST_P(FolderParent, IsTheFolderThatHoldsIt)
{
    EXPECT_EQ(On(GetParam().separator).Parent(GetParam().folder), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderParent, testing::ValuesIn(kParentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerFolders, StartAtTheDefaultFolderElseThePathBoxElseTheTop)
{
    EXPECT_EQ(On(u'/', "/var/opt/mssql/data/").StartFolder("D:\\Wexa"), "/var/opt/mssql/data");
    EXPECT_EQ(On(u'\\', "C:\\Backup\\").StartFolder("D:\\Wexa"), "C:\\Backup");
    EXPECT_EQ(On(u'\\').StartFolder("D:\\Wexa\\"), "D:\\Wexa");
    EXPECT_EQ(On(u'\\').StartFolder("D:\\"), "D:\\") << "a drive's root keeps its backslash";
    EXPECT_EQ(On(u'\\').StartFolder("  "), "");
    EXPECT_EQ(On(u'/').StartFolder(""), "/");
    EXPECT_EQ(On(u'/').Child("/", "var"), "/var");
    EXPECT_EQ(On(u'/').Child("/var", "opt"), "/var/opt");
    EXPECT_EQ(On(u'\\').Child("D:\\", "Backup"), "D:\\Backup");
    EXPECT_EQ(On(u'\\').Child("D:\\Backup", "Daily"), "D:\\Backup\\Daily");
    EXPECT_EQ(On(u'\\').Child("", "D:\\"), "D:\\");
    EXPECT_EQ(On(u'/').Title(), "服务器 SQL01 上的文件夹");
}

TEST(ServerFolders, QueriesNameThePathAsAnExactUnicodeLiteral)
{
    EXPECT_EQ(DirtreeFoldersQuery("D:\\O'Neil 备份"), "exec master.sys.xp_dirtree N'D:\\O''Neil 备份', 1, 0");
    EXPECT_EQ(EnumerateFoldersQuery("/srv/x'y"),
              "select convert(nvarchar(260), file_or_directory_name) as name"
              " from sys.dm_os_enumerate_filesystem(N'/srv/x''y', N'*') where is_directory = 1"
              " order by file_or_directory_name");
}

} // namespace
