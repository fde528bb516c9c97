#include "commands/listing.h"
#include "commands/outcome.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/query.h"
#include "orvandel_config.h"
#include "datalink/database_probe.h"
#include "datalink/datalink_editor.h"
#include "tests/gui/editor_driver.h"
#include "tests/gui/fake_prompts.h"
#include "tests/support/qt_printers.h"
#include "tests/support/silent_listener.h"
#include "tests/support/tds_test_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace orvandel;
using namespace orvandel::datalink;
using orvandel::testing::Child;
using orvandel::testing::Click;
using orvandel::testing::GoToPage;
using orvandel::testing::SelectProvider;
using orvandel::testing::WaitUntilTestEnds;
using orvandel::testing::WaitUntilTestThreadsEnd;
using ::testing::HasSubstr;
#define S QStringLiteral

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

const QStringList kDatabases{S("master"), S("model"), S("msdb"), S("tempdb"), S("销售"), S("Sales")};

class EditorAgainstServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.AddAccount(S("orvandel"), S("Pa55;w}rd"));
        server_.SetDatabases(kDatabases);
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        editor_ = std::make_unique<DataLinkEditor>(path_, MakeQueryProbe(), std::make_unique<FakePrompts>(&prompted_));
        editor_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    }
    void Enter(const QString& server, const QString& user, const QString& password)
    {
        GoToPage(*editor_, S("连接"));
        Child<QLineEdit>(*editor_, "edtServer")->setText(server);
        Child<QRadioButton>(*editor_, "rbSqlLogin")->click();
        Child<QLineEdit>(*editor_, "edtUserName")->setText(user);
        Child<QLineEdit>(*editor_, "edtPassword")->setText(password);
    }
    void TestWith(const QString& user, const QString& password)
    {
        Enter(S("127.0.0.1,%1").arg(server_.Port()), user, password);
        Click(*editor_, "btnTest");
        ASSERT_TRUE(WaitUntilTestEnds(*editor_));
    }
    void SetConnectTimeout(const QString& seconds)
    {
        GoToPage(*editor_, S("高级"));
        Child<QLineEdit>(*editor_, "edtConnectTimeout")->setText(seconds);
    }

    tds::TdsTestServer server_;
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(S("MSSQL.udl"));
    Prompted prompted_;
    std::unique_ptr<DataLinkEditor> editor_;
};

TEST_F(EditorAgainstServer, SuccessfulTestOffersTheServersDatabases)
{
    TestWith(S("orvandel"), S("Pa55;w}rd"));
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    EXPECT_EQ(Items(Child<QComboBox>(*editor_, "cmbCatalog")), kDatabases);
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].password, S("Pa55;w}rd"));
    // The core's own listing: its catalogue query, nothing else.
    EXPECT_EQ(server_.BatchTexts().size(), 1);
    EXPECT_TRUE(tds::SqlMatches(server_.BatchTexts().value(0), S("select name from master..sysdatabases order by name")));
}

TEST_F(EditorAgainstServer, OpeningTheDatabaseListListsTheServersDatabases)
{
    Enter(S("127.0.0.1,%1").arg(server_.Port()), S("orvandel"), S("Pa55;w}rd"));
    auto* catalog = Child<QComboBox>(*editor_, "cmbCatalog");
    catalog->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return catalog->count() == kDatabases.size(); }, 60000));
    EXPECT_EQ(Items(catalog), kDatabases);
    catalog->hidePopup();
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].password, S("Pa55;w}rd"));
}

TEST_F(EditorAgainstServer, RefusedLoginShowsTheServersMessage)
{
    TestWith(S("orvandel"), S("wrong"));
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("Login failed for user 'orvandel'."));
    EXPECT_THAT(prompted_.errors[0].toStdString(), ::testing::Not(HasSubstr("wrong")));
    EXPECT_TRUE(prompted_.information.isEmpty());
    EXPECT_EQ(Child<QComboBox>(*editor_, "cmbCatalog")->count(), 0);
}

TEST_F(EditorAgainstServer, ApplicationNameFromTheAdvancedPageReachesTheServer)
{
    SetConnectTimeout(S("20"));
    Child<QLineEdit>(*editor_, "edtApplicationName")->setText(S("Orvandel 测试"));
    TestWith(S("orvandel"), S("Pa55;w}rd"));
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].appName, S("Orvandel 测试"));
}

TEST_F(EditorAgainstServer, FailedIntegratedLogOnSaysAKerberosTicketIsNeeded)
{
    GoToPage(*editor_, S("连接"));
    Child<QLineEdit>(*editor_, "edtServer")->setText(S("127.0.0.1,%1").arg(server_.Port()));
    Child<QRadioButton>(*editor_, "rbIntegrated")->click();
    SetConnectTimeout(S("10"));
    GoToPage(*editor_, S("连接"));
    Click(*editor_, "btnTest");
    ASSERT_TRUE(WaitUntilTestEnds(*editor_));
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("测试连接失败"));
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("Kerberos"));
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("kinit"));
    EXPECT_TRUE(prompted_.information.isEmpty());
}

// The user's own FreeTDS settings named by FREETDSCONF, as a program started
// from a shell has them: 测试连接 and the program's own connection on the saved
// file reach the server alike and fail alike, for want of TLS on it.
TEST_F(EditorAgainstServer, TestAndTheProgramConnectAlikeWhateverTheUsersFreeTdsSettings)
{
    const QString userConf = dir_.filePath(S("freetds.conf"));
    {
        QFile f(userConf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[global]\n\ttds version = 7.4\n");
    }
    const bool had = qEnvironmentVariableIsSet("FREETDSCONF");
    const QByteArray was = qgetenv("FREETDSCONF");
    qputenv("FREETDSCONF", QFile::encodeName(userConf));
    struct Restore {
        bool had;
        QByteArray was;
        ~Restore() { had ? qputenv("FREETDSCONF", was) : qunsetenv("FREETDSCONF"); }
    } restore{had, was};

    GoToPage(*editor_, S("高级"));
    auto* encrypt = Child<QComboBox>(*editor_, "cmbEncrypt");
    encrypt->setCurrentIndex(encrypt->findData(static_cast<int>(Encryption::Yes)));
    SetConnectTimeout(S("5"));
    TestWith(S("orvandel"), S("Pa55;w}rd"));
    ASSERT_EQ(prompted_.errors.size(), 1);
    const QString tested = prompted_.errors[0];
    EXPECT_THAT(tested.toStdString(), HasSubstr("requires encryption"));
    EXPECT_THAT(tested.toStdString(), ::testing::Not(HasSubstr("FREETDSCONF")));
    const int reached = server_.ConnectionCount();
    EXPECT_GE(reached, 1);

    GoToPage(*editor_, S("连接"));
    Child<QCheckBox>(*editor_, "chkAllowSaving")->setChecked(true);
    Click(*editor_, "btnOK");
    AdoQuery query;
    QString listed;
    try {
        ListDatabases(query, DataLinkPath(path_));
        ADD_FAILURE() << "listed without encryption";
    } catch (...) {
        listed = FailureText(std::current_exception());
    }
    EXPECT_GT(server_.ConnectionCount(), reached);
    EXPECT_TRUE(server_.Logins().empty());
    EXPECT_EQ(TestFailureText(listed), tested);
}

using SilentServer = fixtures::SilentListener;

TEST_F(EditorAgainstServer, TestOfASilentServerLeavesTheDialogResponsiveAndCancellable)
{
    SilentServer silent;
    SetConnectTimeout(S("120"));
    Enter(S("127.0.0.1,%1").arg(silent.Port()), S("orvandel"), S("Pa55;w}rd"));
    Click(*editor_, "btnTest");
    EXPECT_TRUE(editor_->TestRunning());
    EXPECT_TRUE(Child<QWidget>(*editor_, "pnlTestRunning")->isVisible());

    // The window's thread runs its events while the login waits.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 60000));
    auto* user = Child<QLineEdit>(*editor_, "edtUserName");
    user->setFocus();
    QTest::keyClicks(user, S("2"));
    EXPECT_EQ(user->text(), S("orvandel2"));
    EXPECT_TRUE(editor_->TestRunning());

    Click(*editor_, "btnCancelTest");
    EXPECT_FALSE(editor_->TestRunning());
    EXPECT_FALSE(Child<QWidget>(*editor_, "pnlTestRunning")->isVisible());
    EXPECT_TRUE(Child<QPushButton>(*editor_, "btnTest")->isEnabled());

    // The login ends with the cancel, while the server still holds the connection open.
    ASSERT_TRUE(WaitUntilTestThreadsEnd(*editor_));
    silent.Close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    EXPECT_TRUE(prompted_.information.isEmpty());

    // And the dialog tests again, against a server that answers.
    user->setText(S("orvandel"));
    TestWith(S("orvandel"), S("Pa55;w}rd"));
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
}

// Connect Timeout=0 waits without end: only the window's closing can end the login.
TEST_F(EditorAgainstServer, ClosingTheWindowEndsATestOfASilentServer)
{
    SilentServer silent;
    SetConnectTimeout(S("0"));
    Enter(S("127.0.0.1,%1").arg(silent.Port()), S("orvandel"), S("Pa55;w}rd"));
    Click(*editor_, "btnTest");
    ASSERT_TRUE(editor_->TestRunning());
    Click(*editor_, "btnCancel");
    EXPECT_TRUE(editor_->StopTests(60000)) << "the login still waits";
    EXPECT_TRUE(server_.Logins().empty());
}

TEST_F(EditorAgainstServer, TestOfASilentServerEndsWithTheOutcomeAfterTheTimeout)
{
    SilentServer silent;
    SetConnectTimeout(S("1"));
    Enter(S("127.0.0.1,%1").arg(silent.Port()), S("orvandel"), S("x"));
    Click(*editor_, "btnTest");
    EXPECT_TRUE(editor_->TestRunning());
    EXPECT_TRUE(prompted_.errors.isEmpty());
    ASSERT_TRUE(WaitUntilTestEnds(*editor_));
    ASSERT_EQ(prompted_.errors.size(), 1);
    EXPECT_THAT(prompted_.errors[0].toStdString(), HasSubstr("测试连接失败"));
    EXPECT_FALSE(Child<QWidget>(*editor_, "pnlTestRunning")->isVisible());
}

// MSDASQL: a data source of the driver manager's configuration, written for
// the test server; the connection goes to the driver it names.
class OdbcEditorAgainstServer : public EditorAgainstServer {
protected:
    void SetUp() override
    {
        oldOdbcIni_ = qgetenv("ODBCINI");
        hadOdbcIni_ = qEnvironmentVariableIsSet("ODBCINI");
        const QString ini = dir_.filePath(S("odbc.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // unixODBC keeps what it read of a data source for some seconds by
        // section name, whatever the file: each test names its own.
        static int tests = 0;
        dsn_ = QStringLiteral("OrvandelTest%1").arg(++tests);
        f.write(QStringLiteral("[%3]\nDriver=%1\nServer=127.0.0.1\nPort=%2\nTDS_Version=7.4\n")
                    .arg(QStringLiteral(ORVANDEL_FREETDS_FALLBACK))
                    .arg(server_.Port())
                    .arg(dsn_)
                    .toUtf8());
        f.close();
        qputenv("ODBCINI", ini.toLocal8Bit());
        server_.AddAccount(S("odbcuser"), S("odbcpw1"));
        EditorAgainstServer::SetUp();
    }
    void TearDown() override
    {
        if (hadOdbcIni_)
            qputenv("ODBCINI", oldOdbcIni_);
        else
            qunsetenv("ODBCINI");
    }

    QByteArray oldOdbcIni_;
    bool hadOdbcIni_ = false;
    QString dsn_;
};

TEST_F(OdbcEditorAgainstServer, DataSourceOfTheDriverManagerIsOfferedAndSaved)
{
    SelectProvider(*editor_, S("MSDASQL.1"));
    GoToPage(*editor_, S("连接"));
    auto* dsn = Child<QComboBox>(*editor_, "cmbDataSource");
    const int row = Items(dsn).indexOf(dsn_);
    ASSERT_GE(row, 0) << Items(dsn).join(u',').toStdString();
    dsn->setCurrentIndex(row);
    Child<QLineEdit>(*editor_, "edtUserName")->setText(S("odbcuser"));
    Click(*editor_, "btnOK");
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(DecodeDataLinkFile(f.readAll(), path_),
              S("Provider=MSDASQL.1;Persist Security Info=False;User ID=odbcuser;Data Source=") + dsn_);
}

TEST_F(OdbcEditorAgainstServer, ConnectionStringThroughTheDriverManagerIsTested)
{
    SelectProvider(*editor_, S("MSDASQL.1"));
    GoToPage(*editor_, S("连接"));
    Child<QRadioButton>(*editor_, "rbConnectionString")->click();
    Child<QLineEdit>(*editor_, "edtConnectionString")->setText(S("DSN=") + dsn_ + S(";UID=odbcuser;PWD=odbcpw1;"));
    Click(*editor_, "btnTest");
    ASSERT_TRUE(WaitUntilTestEnds(*editor_));
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    EXPECT_EQ(prompted_.information, QStringList{S("测试连接成功。")});
    EXPECT_EQ(Items(Child<QComboBox>(*editor_, "cmbCatalog")), kDatabases);
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].user, S("odbcuser"));
    EXPECT_EQ(server_.Logins()[0].password, S("odbcpw1"));
}

// The form's password reaches the server as typed: FreeTDS reads a braced value
// up to "};", so the layer ends every pair with ";".
TEST_F(OdbcEditorAgainstServer, DataSourceNameWithTheFormsLogOnIsTested)
{
    SelectProvider(*editor_, S("MSDASQL.1"));
    GoToPage(*editor_, S("连接"));
    auto* dsn = Child<QComboBox>(*editor_, "cmbDataSource");
    dsn->setCurrentIndex(Items(dsn).indexOf(dsn_));
    Child<QLineEdit>(*editor_, "edtUserName")->setText(S("odbcuser"));
    Child<QLineEdit>(*editor_, "edtPassword")->setText(S("odbcpw1"));
    Click(*editor_, "btnTest");
    ASSERT_TRUE(WaitUntilTestEnds(*editor_));
    EXPECT_TRUE(prompted_.errors.isEmpty()) << prompted_.errors.join(u'\n').toStdString();
    ASSERT_EQ(server_.Logins().size(), 1u);
    EXPECT_EQ(server_.Logins()[0].password, S("odbcpw1"));
}
#undef S

} // namespace
