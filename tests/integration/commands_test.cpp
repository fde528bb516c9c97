// The window's server commands against the TDS test server, through the real
// FreeTDS driver: the listing, the backup and the log shrink.

#include "app/MSSQLlogmove.h"
#include "batches/backup_batch.h"
#include "batches/name_list.h"
#include "commands/server_facts.h"
#include "dataaccess/datalink_file.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/gui/fake_services.h"
#include "tests/support/tds_test_server.h"
#include "tests/support/window_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

const QString kLongName = QString(128, QLatin1Char('L'));
const QStringList kDatabases = {"master", "model", "msdb", "tempdb", "销售库", kLongName};

class CommandsTest : public testing::Test {
protected:

    QString ValidInitString() const { return fixtures::TestServerInitString(server_.Port(), "sa", "s3cret;}"); }
    void WriteUdl(const QString& initString) { fixtures::WriteDataLinkFile(udl_, initString); }
    void WriteBytes(const QByteArray& bytes)
    {
        QFile f(udl_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void Connect() { Click(window_->连接数据库); }

    QStringList Items() const { return fixtures::ItemTexts(window_->chklst1); }
    int CheckedCount() const { return fixtures::CheckedCount(window_->chklst1); }
    void Check(const QString& name)
    {
        const QStringList names = Items();
        ASSERT_EQ(names.count(name), 1) << name.toStdString();
        ASSERT_TRUE(fixtures::CheckItem(window_->chklst1, int(names.indexOf(name))));
    }

    fixtures::WindowOnTestServer fixture_{kDatabases, "sa", "s3cret;}"};
    TdsTestServer& server_ = fixture_.server;
    const QString& udl_ = fixture_.udl;
    FakeServices& services_ = fixture_.services;
    std::unique_ptr<TMSSQL>& window_ = fixture_.window;
};

TEST_F(CommandsTest, ListingShowsEveryDatabaseUncheckedInTheServersOrder)
{
    Connect();
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(Items(), kDatabases);
    EXPECT_EQ(CheckedCount(), 0);
    EXPECT_TRUE(services_.messages.isEmpty());
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins().front().password, "s3cret;}");
    EXPECT_EQ(server_.AttentionCount(), 0);
}

TEST_F(CommandsTest, ASecondListingRebuildsTheListUncheckedOnTheSameConnectionWithoutReadingTheFile)
{
    Connect();
    Check("model");
    Check("销售库");
    WriteBytes(QByteArray()); // the file changes after a successful connection: not read again
    Connect();
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(Items(), kDatabases);
    EXPECT_EQ(CheckedCount(), 0);
    EXPECT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.BatchTexts().size(), 2);
}

TEST_F(CommandsTest, AFailedListingEmptiesTheListAndShowsTheServersMessage)
{
    Connect();
    ASSERT_EQ(Items().size(), kDatabases.size());
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("sysdatabases"))
            return std::nullopt;
        return Script{Error(208, 1, 16, "Invalid object name 'master..sysdatabases'."), Done(DoneFlags::Error)};
    });
    Connect();
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(services_.errors, QStringList({"Invalid object name 'master..sysdatabases'."}));
}

TEST_F(CommandsTest, AnEmptyDataLinkFileFailsThenTheSavedFileConnects)
{
    WriteBytes(QByteArray());
    Connect();
    EXPECT_TRUE(Items().isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    EXPECT_TRUE(services_.errors.front().contains(udl_)) << services_.errors.front().toStdString();
    EXPECT_EQ(server_.ConnectionCount(), 0);

    WriteUdl(ValidInitString());
    Connect();
    EXPECT_EQ(services_.errors.size(), 1);
    EXPECT_EQ(Items(), kDatabases);
}

TEST_F(CommandsTest, ARefusedLoginShowsTheServersMessageWithoutThePassword)
{
    WriteUdl(QStringLiteral("Provider=SQLOLEDB.1;Password=wrong-pw;User ID=sa;Data Source=127.0.0.1,%1;Connect Timeout=5")
                 .arg(server_.Port()));
    Connect();
    EXPECT_TRUE(Items().isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    EXPECT_TRUE(services_.errors.front().contains("Login failed for user 'sa'")) << services_.errors.front().toStdString();
    EXPECT_FALSE(services_.errors.front().contains("wrong-pw"));
}

TEST_F(CommandsTest, MaintenanceBeforeAnyListingFailsAndSendsNothing)
{
    Click(window_->Button1);
    Click(window_->删除数据库日志);
    EXPECT_EQ(services_.errors, QStringList({"Missing Connection or ConnectionString.",
                                             "Missing Connection or ConnectionString."}));
    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_EQ(server_.ConnectionCount(), 0);
}

// What the window looks like before and after a command: the command must not change it.
struct WindowState {
    QStringList items;
    int checked;
    bool rb1, rb2, rb3;
    QString folder;
    bool operator==(const WindowState&) const = default;
};

class MaintenanceTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        Connect();
        ASSERT_TRUE(services_.errors.isEmpty());
        server_.ClearRecords();
    }
    WindowState State() const
    {
        return {Items(), CheckedCount(), window_->rb1->isChecked(), window_->rb2->isChecked(),
                window_->rb3->isChecked(), window_->edt1->text()};
    }
    // The maintenance batch: the one batch of the click, after the query of
    // the server's facts (its edition and platform decide the batch) and
    // followed only by the one query that reads what the server recorded of it.
    QString OnlyBatch() const
    {
        const QStringList texts = server_.BatchTexts();
        EXPECT_EQ(texts.size(), 3) << texts.join("\n---\n").toStdString();
        EXPECT_EQ(texts.value(0), ServerFactsQuery() + "\r\n");
        EXPECT_TRUE(texts.value(2).startsWith("select d.name as name")) << texts.value(2).toStdString();
        return texts.value(1);
    }
};

TEST_F(MaintenanceTest, BackupSendsOneBatchForAllCheckedDatabasesAndReportsSuccess)
{
    Check("model");
    Check("msdb");
    Check("销售库");
    window_->rb2->setChecked(true);
    window_->edt1->setText("D:\\备份 O'Neil");
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        // BACKUP runs in the batch itself, not in EXEC'd text: each ends with DONE.
        return Script{Info(4035, 1, 0, "Processed 328 pages for database 'model', file 'modeldev' on file 1."),
                      Done(DoneFlags::More), Pause(200),
                      Info(4035, 1, 0, "Processed 41 pages for database 'msdb', file 'MSDBData' on file 1."),
                      Done(DoneFlags::More), Done(DoneFlags::Final)};
    });
    const WindowState before = State();
    Click(window_->Button1);
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(services_.messages, QStringList({"备份成功！！"}));

    const std::vector<CheckListItem> checked{{"model", true}, {"msdb", true}, {"销售库", true}};
    const QString expected = BuildBackupBatch(BuildQuotedNameList(checked), "D:\\备份 O'Neil", TBackupKind::bkDifferential);
    EXPECT_EQ(OnlyBatch(), expected + "\r\n");
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_EQ(server_.Logins().size(), 0u) << "the listing's connection is used";
    EXPECT_EQ(State(), before);
}

TEST_F(MaintenanceTest, ABackupRefusedForOneDatabaseIsReadToTheEndAndShowsEveryMessage)
{
    Check("master");
    Check("model");
    Check("msdb");
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return Script{
            Info(4035, 1, 0, "Processed 464 pages for database 'master', file 'master' on file 1."),
            Done(DoneFlags::More),
            Error(3201, 1, 16, "Cannot open backup device 'D:\\Wexa\\model20250101120000_FULL.bak'. "
                               "Operating system error 3(The system cannot find the path specified.)."),
            Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
            Done(DoneFlags::More | DoneFlags::Error),
            Pause(300),
            Error(3201, 1, 16, "Cannot open backup device 'D:\\Wexa\\msdb20250101120000_FULL.bak'."),
            Error(3013, 1, 16, "BACKUP DATABASE is terminating abnormally."),
            Done(DoneFlags::More | DoneFlags::Error),
            Done(DoneFlags::Final)};
    });
    const WindowState before = State();
    Click(window_->Button1);
    EXPECT_TRUE(services_.messages.isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    const QString shown = services_.errors.front();
    EXPECT_TRUE(shown.contains("model20250101120000_FULL.bak")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("msdb20250101120000_FULL.bak")) << "the last database's error arrives after a pause";
    EXPECT_EQ(shown.count("BACKUP DATABASE is terminating abnormally."), 2);
    EXPECT_FALSE(shown.contains("Processed 464 pages")) << "progress is not an error";
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_EQ(State(), before);

    // The connection is still in step: the next listing works on it.
    server_.SetBatchHandler(nullptr);
    Connect();
    EXPECT_EQ(Items(), kDatabases);
    EXPECT_EQ(server_.Logins().size(), 0u);
    EXPECT_EQ(server_.AttentionCount(), 0);
}

TEST_F(MaintenanceTest, NothingCheckedShowsTheServersSyntaxError)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("where name in () order by name"))
            return std::nullopt;
        return Script{Error(102, 1, 15, "Incorrect syntax near ')'."), Done(DoneFlags::Error)};
    });
    Click(window_->Button1);
    Click(window_->删除数据库日志);
    EXPECT_EQ(services_.errors, QStringList({"Incorrect syntax near ')'.", "Incorrect syntax near ')'."}));
    EXPECT_TRUE(services_.messages.isEmpty());
}

// The shrink reports of DBCC SHRINKFILE come back as row sets.
Script ShrinkReport(int dbId)
{
    return Script{ColMetadata({Int("DbId"), Int("FileId"), Int("CurrentSize"), Int("MinimumSize"),
                               Int("UsedPages"), Int("EstimatedPages")}),
                  Row({dbId, 2, 1024, 1024, 96, 96}), DoneInProc(DoneFlags::Count | DoneFlags::More, 1)};
}

Script Concat(std::initializer_list<Script> parts)
{
    Script all;
    for (const Script& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(MaintenanceTest, LogShrinkWhoseFirstDatabaseFailsIsReadToTheEndAndShowsEveryError)
{
    Check("model");
    Check("msdb");
    Check("销售库");
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("DBCC SHRINKFILE"))
            return std::nullopt;
        return Concat({
            Script{Error(1468, 1, 16, "The operation cannot be performed on database \"model\" because it is "
                                      "involved in a database mirroring session or an availability group."),
                   Error(5069, 1, 16, "ALTER DATABASE statement failed."),
                   DoneInProc(DoneFlags::More | DoneFlags::Error), Pause(300)},
            ShrinkReport(4),
            Script{Pause(300)},
            ShrinkReport(5),
            Script{Error(5069, 2, 16, "ALTER DATABASE statement failed at the end."),
                   DoneInProc(DoneFlags::More | DoneFlags::Error), Done(DoneFlags::Final)},
        });
    });
    const WindowState before = State();
    Click(window_->删除数据库日志);
    EXPECT_TRUE(services_.messages.isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    const QString shown = services_.errors.front();
    EXPECT_TRUE(shown.contains("availability group")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("ALTER DATABASE statement failed at the end.")) << shown.toStdString();
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(OnlyBatch().contains("where name in (N'model',N'msdb',N'销售库')"));
}

TEST_F(MaintenanceTest, LogShrinkThatSucceedsReportsSuccessAfterTheShrinkReports)
{
    Check("model");
    Check("msdb");
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("DBCC SHRINKFILE"))
            return std::nullopt;
        return Concat({ShrinkReport(3), Script{Pause(200)}, ShrinkReport(4), Script{Done(DoneFlags::Final)}});
    });
    Click(window_->删除数据库日志);
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(services_.messages, QStringList({"删除日志成功！！"}));
    EXPECT_EQ(server_.AttentionCount(), 0);
    EXPECT_TRUE(OnlyBatch().endsWith("deallocate mycursor\r\n"));
}

// --- where a command meets a failure -----------------------------------------------

TEST_F(CommandsTest, AListingWhoseConnectionDropsSaysSoOnce)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("sysdatabases"))
            return std::nullopt;
        return Script{ColMetadata({NVarChar("name", 128)}), Row({u"master"}), DropConnection()};
    });
    Connect();
    EXPECT_TRUE(Items().isEmpty());
    ASSERT_EQ(services_.errors.size(), 1);
    const QString said = services_.errors.front();
    EXPECT_TRUE(said.startsWith("与服务器的连接已断开\n")) << said.toStdString();
    EXPECT_EQ(said.count("连接已断开"), 1) << said.toStdString();
}

TEST_F(CommandsTest, AFailedIntegratedLogOnSaysAKerberosTicketIsNeeded)
{
    WriteUdl(QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
                            "Data Source=127.0.0.1,%1;Connect Timeout=5")
                 .arg(server_.Port()));
    Connect();
    ASSERT_EQ(services_.errors.size(), 1);
    const std::string said = services_.errors.front().toStdString();
    EXPECT_NE(said.find("Kerberos"), std::string::npos) << said;
    EXPECT_NE(said.find("kinit"), std::string::npos) << said;
}

// The file names another server after the first was listed, and the first
// drops during a backup: the records query and every later command go to the
// server the run listed, never to the one the file names now. On both routes.
class RunOnRoute : public testing::TestWithParam<fixtures::Route> {
protected:
    void SetUp() override
    {
        fixtures::WriteDataLinkFile(fixture_.udl, InitString(fixture_.server));
    }
    QString InitString(const TdsTestServer& server) const
    {
        return fixtures::TestServerInitString(GetParam(), server.Port(), "sa", "s3cret;");
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    fixtures::WindowOnTestServer fixture_{kDatabases, "sa", "s3cret;"};
    TdsTestServer& server_ = fixture_.server;
    FakeServices& services_ = fixture_.services;
    std::unique_ptr<TMSSQL>& window_ = fixture_.window;
};

TEST_P(RunOnRoute, AfterADropConnectsAgainOnlyToTheServerItListed)
{
    TdsTestServer other;
    other.AddAccount("sa", "s3cret;");
    other.SetDatabases(kDatabases);
    Click(window_->连接数据库);
    ASSERT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    ASSERT_TRUE(fixtures::CheckItem(window_->chklst1, int(kDatabases.indexOf("model"))));
    fixtures::WriteDataLinkFile(fixture_.udl, InitString(other));
    server_.ClearRecords();
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return Script{Info(3211, 1, 10, "10 percent processed."), DropConnection()};
    });
    Click(window_->Button1);
    ASSERT_EQ(services_.errors.size(), 1);
    EXPECT_TRUE(services_.errors.front().startsWith("与服务器的连接已断开")) << services_.errors.front().toStdString();

    server_.SetBatchHandler(nullptr);
    Click(window_->删除数据库日志);
    Click(window_->Button1);
    EXPECT_EQ(other.ConnectionCount(), 0) << "nothing reached the server the file names now";
    const QStringList texts = server_.BatchTexts();
    // Each command asks the server's facts first.
    ASSERT_EQ(texts.size(), 9) << texts.join("\n---\n").toStdString();
    for (int facts : {0, 3, 6})
        EXPECT_EQ(texts[facts], ServerFactsQuery() + "\r\n");
    EXPECT_TRUE(texts[2].startsWith("select d.name as name")) << "the records after the drop, from the same server";
    EXPECT_TRUE(texts[4].contains("SET RECOVERY SIMPLE")) << texts[4].toStdString();
    EXPECT_TRUE(texts[7].contains("BACKUP DATABASE")) << texts[7].toStdString();
    EXPECT_EQ(server_.Logins().size(), 1u) << "one new login after the drop, to the listed server";
}

INSTANTIATE_TEST_SUITE_P(Routes, RunOnRoute,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const testing::TestParamInfo<fixtures::Route>& info) {
                             return fixtures::RouteName(info.param);
                         });

// db-lib gives a name it cannot convert with '?' in place of what it lost,
// which may be the name of another database. Through MSDASQL the driver hands
// over the server's UTF-16 as it is, lone surrogate and all, which no batch
// can carry as it is; the box shows it as <U+D800>. Either way the name is refused and nothing is sent.
class LossyNameOnRoute : public RunOnRoute {};

TEST_P(LossyNameOnRoute, IsNeverSentAsAnotherName)
{
    const bool dbLib = GetParam() == fixtures::Route::SqlServerProvider;
    const QString lossy = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString listed = dbLib ? QStringLiteral("a?b") : lossy;
    const QString refusal = dbLib ? QStringLiteral("数据库“a?b”的名称含有客户端库无法转换的字符")
                                  : QStringLiteral("数据库“a<U+D800>b”的名称含有不成对的代理项 <U+D800>");
    server_.SetDatabases({"a?b", lossy});
    Click(window_->连接数据库);
    ASSERT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    ASSERT_EQ(fixtures::ItemTexts(window_->chklst1), QStringList({"a?b", listed}));
    ASSERT_TRUE(fixtures::CheckItem(window_->chklst1, 1));
    server_.ClearRecords();
    for (QPushButton* command : {window_->Button1, window_->删除数据库日志}) {
        services_.errors.clear();
        Click(command);
        ASSERT_EQ(services_.errors.size(), 1) << command->text().toStdString();
        EXPECT_TRUE(services_.errors.front().startsWith(refusal)) << services_.errors.front().toStdString();
        EXPECT_TRUE(services_.messages.isEmpty());
    }
    EXPECT_TRUE(server_.BatchTexts().isEmpty()) << server_.BatchTexts().join("\n---\n").toStdString();

    // The real "a?b" is sent as itself.
    ASSERT_TRUE(fixtures::UncheckItem(window_->chklst1, 1));
    ASSERT_TRUE(fixtures::CheckItem(window_->chklst1, 0));
    Click(window_->Button1);
    ASSERT_EQ(server_.BatchTexts().size(), 3) << "the facts, the batch, the records";
    EXPECT_TRUE(server_.BatchTexts().value(1).contains("in (N'a?b')")) << server_.BatchTexts().value(1).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, LossyNameOnRoute,
                         testing::Values(fixtures::Route::SqlServerProvider, fixtures::Route::Msdasql),
                         [](const testing::TestParamInfo<fixtures::Route>& info) {
                             return fixtures::RouteName(info.param);
                         });

} // namespace
