// The server's own paths, against test servers that say of themselves what
// real ones do, through the real FreeTDS libraries on both routes: the facts
// the commands read first, the separator in the files the server writes, a
// Managed Instance refused before anything is sent, and the folders the
// browser lists. What counts is what the server saw and wrote.

#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/progress.h"
#include "commands/server_facts.h"
#include "commands/server_folders.h"
#include "connection/datalink.h"
#include "dataaccess/query.h"
#include "tests/support/database_lists.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/instance_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/server_host.h"
#include "tests/support/tds_test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;

namespace {

struct ServerCase {
    const char* name;
    ServerHost host;
    QString folder; // the path box
    // The facts as the commands must take them.
    bool known;
    QChar separator;
    bool platformKnown;
    bool managedInstance;
    QString defaultFolder;
    // The browser: where it starts, what it lists there (or that both refuse).
    QString browserStart;
    QStringList folders;
    bool foldersRefused = false;
};

ServerHost Host(int edition, const char* version, const char* platform, const char* defaultPath,
                std::map<QString, QStringList> folders, std::function<void(ServerHost&)> more = {})
{
    ServerHost h;
    h.engineEdition = edition;
    h.productVersion = QString::fromLatin1(version);
    h.platform = QString::fromLatin1(platform);
    h.defaultBackupPath = QString::fromUtf8(defaultPath);
    h.folders = std::move(folders);
    if (more)
        more(h);
    return h;
}

const ServerCase kServers[] = {
    // No host view, no default folder property: xp_dirtree of the path box.
    {"Windows2016", Host(2, "13.0.5026.0", "Windows", "", {{"D:\\Wexa", {"Weekly", "Daily"}}}), "D:\\Wexa", true,
     u'\\', true, false, "", "D:\\Wexa", {"Daily", "Weekly"}},
    {"Windows2019",
     Host(3, "15.0.2000.5", "Windows", "C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Backup",
          {{"C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Backup", {"夜间", "Daily"}}}),
     "D:\\Wexa\\", true, u'\\', true, false,
     "C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Backup",
     "C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Backup", {"Daily", "夜间"}},
    // A default folder with its trailing '/'; the filesystem view refused, xp_dirtree lists.
    {"Linux2019",
     Host(2, "15.0.4153.1", "Linux", "/var/opt/mssql/data/", {{"/var/opt/mssql/data", {"archive"}}},
          [](ServerHost& h) { h.mayEnumerate = false; }),
     "/var/opt/mssql/data/", true, u'/', true, false, "/var/opt/mssql/data/", "/var/opt/mssql/data", {"archive"}},
    // A folder typed without a separator gets '/', never '\\'.
    {"Linux2019TypedFolder", Host(2, "15.0.4153.1", "Linux", "", {{"/", {"var", "srv"}}}), "/var/opt/mssql/backup",
     true, u'/', true, false, "", "/var/opt/mssql/backup", {}},
    {"ManagedInstance", Host(8, "12.0.2000.8", "", "", {}), "D:\\Wexa", true, u'\\', false, true, "", "D:\\Wexa", {},
     true},
    // The login's SELECT on the host's view was revoked: Windows, said to be a guess.
    {"HostInfoRevoked",
     Host(2, "15.0.4153.1", "Linux", "/var/opt/mssql/data/", {{"/var/opt/mssql/data", {"archive"}}},
          [](ServerHost& h) { h.mayReadHostInfo = false; }),
     "D:\\Wexa", true, u'\\', false, false, "/var/opt/mssql/data/", "/var/opt/mssql/data", {"archive"}},
    // The facts query refused whole (a server before TRY/CATCH): everything unknown.
    {"FactsRefused", Host(2, "8.00.2039", "Windows", "", {{"D:\\Wexa", {"Old"}}}), "D:\\Wexa", false, u'\\', false,
     false, "", "D:\\Wexa", {"Old"}},
    {"FoldersRefused",
     Host(2, "15.0.2000.5", "Windows", "D:\\Backup", {{"D:\\Backup", {"x"}}},
          [](ServerHost& h) { h.mayEnumerate = h.mayDirtree = false; }),
     "D:\\Wexa", true, u'\\', true, false, "D:\\Backup", "D:\\Backup", {}, true},
};

void PrintTo(const ServerCase& c, std::ostream* os)
{
    *os << c.name;
}

using Param = std::tuple<ServerCase, fixtures::Route>;

class OnServer : public testing::TestWithParam<Param> {
protected:
    const ServerCase& Case() const { return std::get<0>(GetParam()); }

    void SetUp() override
    {
        server_.AddAccount("sa", "pw");
        server_.SetServerName("SQL01");
        server_.SetHost(Case().host);
        ModelDatabase sales;
        sales.name = "Sales";
        instance_.Add(sales);
        ModelDatabase odd;
        odd.name = "a:b"; // its file's name is made safe
        instance_.Add(odd);
        instance_.Attach(server_);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_,
                                    fixtures::TestServerInitString(std::get<1>(GetParam()), server_.Port(), "sa", "pw"));
        const DatabaseList listing = ListDatabases(query_, DataLinkPath(udl_));
        ASSERT_EQ(listing.size(), instance_.Names().size());
        instance_.ClearRecords();
        server_.ClearRecords();
    }

    bool Sent(const char* statement) const
    {
        for (const QString& t : server_.BatchTexts())
            if (!IsHostQuery(t) && t.contains(QLatin1String(statement), Qt::CaseInsensitive))
                return true;
        return false;
    }

    QTemporaryDir dir_;
    QString udl_;
    TdsTestServer server_;
    InstanceModel instance_;
    AdoQuery query_;
};

TEST_P(OnServer, TheFactsAreWhatTheServerSaysOfItself)
{
    const ServerCase& c = Case();
    const ServerFacts f = ReadServerFacts(query_);
    EXPECT_EQ(f.known, c.known) << f.unknownReason.toStdString();
    EXPECT_EQ(f.Separator(), c.separator);
    EXPECT_EQ(f.platformKnown, c.platformKnown);
    EXPECT_EQ(f.ManagedInstance(), c.managedInstance);
    EXPECT_EQ(f.defaultBackupFolder, c.defaultFolder);
    if (c.known)
        EXPECT_EQ(f.serverName, "SQL01");
    else
        EXPECT_TRUE(f.unknownReason.contains("Incorrect syntax near the keyword 'try'.")) << f.unknownReason.toStdString();
    EXPECT_EQ(server_.BatchTexts(), QStringList({ServerFactsQuery() + "\r\n"})) << "one round trip";
}

TEST_P(OnServer, TheBackupWritesEachFileWithTheServersSeparatorOrIsRefused)
{
    const ServerCase& c = Case();
    SilentListener silent;
    const BackupOutcome out = RunBackup(query_, {fixtures::AllChecked({"Sales", "a:b"}), c.folder, TBackupKind::bkFull},
                                        silent);
    if (c.managedInstance) {
        EXPECT_EQ(out.failure, ManagedInstanceBackupText());
        EXPECT_FALSE(out.sent);
        EXPECT_FALSE(Sent("BACKUP")) << server_.BatchTexts().join("\n---\n").toStdString();
        EXPECT_EQ(server_.BatchTexts(), QStringList({ServerFactsQuery() + "\r\n"})) << "nothing but the facts";
        EXPECT_TRUE(instance_.ThisRunBackups().empty());
        ASSERT_EQ(out.report.records.size(), 2u);
        for (const BackupRecord& r : out.report.records)
            EXPECT_EQ(r.result, DatabaseResult::Failed) << r.name.toStdString();
        return;
    }
    EXPECT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
    const QString stem = c.folder.endsWith(c.separator) || (c.separator == u'\\' && c.folder.endsWith(u'/'))
                             ? c.folder
                             : c.folder + c.separator;
    QStringList written;
    for (const BackupSetRow& row : instance_.ThisRunBackups()) {
        written << row.file.mid(stem.size()).left(row.database == "Sales" ? 5 : 3);
        EXPECT_TRUE(row.file.startsWith(stem)) << row.file.toStdString();
    }
    EXPECT_EQ(written, QStringList({"a_b", "Sales"})) << "in the server's name order";
    // The records check holds on this server's naming: each is this run's own file.
    ASSERT_EQ(out.report.records.size(), 2u);
    for (const BackupRecord& r : out.report.records) {
        EXPECT_EQ(r.result, DatabaseResult::Done) << r.name.toStdString();
        EXPECT_TRUE(r.file.startsWith(stem)) << r.file.toStdString();
        EXPECT_EQ(r.fileNameAltered, r.name == "a:b");
    }
    EXPECT_EQ(out.attention.contains(UnknownPlatformText(ServerFacts{})), !c.known)
        << out.attention.toStdString();
    if (!c.platformKnown)
        EXPECT_FALSE(out.attention.isEmpty()) << "a guessed separator is said";
    else
        EXPECT_TRUE(out.attention.isEmpty()) << out.attention.toStdString();
}

TEST_P(OnServer, TheLogShrinkIsRefusedOnAManagedInstanceOnly)
{
    const ServerCase& c = Case();
    SilentListener silent;
    const ShrinkOutcome out = RunLogShrink(query_, fixtures::AllChecked({"Sales"}), silent);
    EXPECT_EQ(Sent("ALTER DATABASE"), !c.managedInstance);
    const std::optional<ModelDatabase> sales = instance_.Database("Sales");
    ASSERT_TRUE(sales);
    EXPECT_EQ(RecoveryModelName(sales->recovery), "FULL");
    if (c.managedInstance) {
        EXPECT_EQ(out.failure, ManagedInstanceShrinkText());
        EXPECT_FALSE(out.sent);
        EXPECT_TRUE(instance_.Shrinks().empty());
        EXPECT_EQ(server_.BatchTexts(), QStringList({ServerFactsQuery() + "\r\n"})) << "nothing but the facts";
    } else {
        EXPECT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
        ASSERT_EQ(instance_.Shrinks().size(), 1u);
        EXPECT_TRUE(instance_.Shrinks().front().shrunk);
    }
}

TEST_P(OnServer, TheBrowserListsTheServersOwnFoldersOrSaysTheyWereRefused)
{
    const ServerCase& c = Case();
    ServerFolders folders(ReadServerFacts(query_));
    EXPECT_EQ(folders.StartFolder(c.folder), c.browserStart);
    const FolderListing listing = folders.List(query_, folders.StartFolder(c.folder));
    EXPECT_EQ(listing.Refused(), c.foldersRefused) << listing.refusal.toStdString();
    EXPECT_EQ(listing.folders, c.folders);
    if (c.managedInstance)
        EXPECT_EQ(listing.refusal, ManagedInstanceBackupText());
    if (c.foldersRefused && c.host.Major() >= 14 && !c.managedInstance) {
        EXPECT_TRUE(listing.refusal.contains("VIEW SERVER STATE permission was denied")) << listing.refusal.toStdString();
        EXPECT_TRUE(listing.refusal.contains("xp_dirtree")) << listing.refusal.toStdString();
    }
    // A view refused once is not asked again; a Managed Instance is asked nothing.
    if (c.managedInstance)
        EXPECT_EQ(server_.BatchTexts(), QStringList({ServerFactsQuery() + "\r\n"}));
    server_.ClearRecords();
    folders.List(query_, folders.Child(c.browserStart, "x"));
    int asked = 0;
    for (const QString& t : server_.BatchTexts())
        asked += t.contains("dm_os_enumerate_filesystem") ? 1 : 0;
    EXPECT_EQ(asked, c.host.Major() >= 14 && c.host.mayEnumerate && c.known ? 1 : 0);
}

std::string ParamName(const testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + fixtures::RouteName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Servers, OnServer,
                         testing::Combine(testing::ValuesIn(kServers),
                                          testing::Values(fixtures::Route::SqlServerProvider,
                                                          fixtures::Route::Msdasql)),
                         ParamName);

} // namespace
