// Long server work through the window: the event loop keeps running, the
// progress dialog shows the server's messages, cancel reaches the server, and
// closing the window mid-batch ends the program cleanly.

#include "app/MSSQLlogmove.h"
#include "app/startup.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/support/silent_listener.h"
#include "tests/support/every.h"
#include "tests/gui/fake_services.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvandel;
using namespace orvandel::tds;
using namespace std::chrono_literals;

namespace {

const QStringList kDatabases = {"master", "model", "msdb", "tempdb"};

// Two databases backed up WITH STATS = 10, as a server reports it: the
// percentages, then the pages of each file with the database's name, then the
// statement's success. The server pauses after each statement.
Script SlowBackup()
{
    return Script{Info(3211, 1, 0, "10 percent processed."), Info(3211, 1, 0, "50 percent processed."),
                  Info(3211, 1, 0, "100 percent processed."),
                  Info(4035, 1, 0, "Processed 328 pages for database 'model', file 'modeldev' on file 1."),
                  Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds (128.466 MB/sec)."),
                  Done(), Pause(1500),
                  Info(3211, 1, 0, "100 percent processed."),
                  Info(4035, 1, 0, "Processed 1688 pages for database 'msdb', file 'MSDBData' on file 1."),
                  Info(3014, 1, 0, "BACKUP DATABASE successfully processed 1690 pages in 0.081 seconds (162.936 MB/sec)."),
                  Done(), Pause(800), Done()};
}

class LongWorkTest : public testing::Test {
protected:
    void SetUp() override
    {
        server_.AddAccount("sa", "pw");
        server_.SetDatabases(kDatabases);
        udl_ = dir_.filePath("MSSQL.udl");
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(server_.Port(), "sa", "pw"));
    }
    static QDialog* VisibleDialog(QWidget* window) { return fixtures::VisibleDialog(window); }
    static void Every(QObject* context, int ms, std::function<void()> f) { fixtures::Every(context, ms, std::move(f)); }

    TdsTestServer server_;
    QTemporaryDir dir_;
    QString udl_;
    FakeServices services_;
};

TEST_F(LongWorkTest, ALongBackupShowsTheDatabaseInWorkTheDoneCountAndTheServersMessages)
{
    TMSSQL window(services_, udl_);
    window.show();
    bool dialogDuringListing = false;
    Every(&window, 5, [&] { dialogDuringListing |= VisibleDialog(&window) != nullptr; });
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    ASSERT_EQ(fixtures::ItemCount(window.chklst1), kDatabases.size());
    EXPECT_FALSE(dialogDuringListing) << "a quick listing shows no dialog";

    fixtures::CheckItem(window.chklst1, 1);
    fixtures::CheckItem(window.chklst1, 2);
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return SlowBackup();
    });
    int ticks = 0;
    Every(&window, 50, [&] { ++ticks; });
    QStringList shown;
    bool sawSecondDatabaseInWork = false;
    Every(&window, 20, [&] {
        auto* d = VisibleDialog(&window);
        if (!d)
            return;
        shown = d->findChild<QPlainTextEdit*>("progressMessages")->toPlainText().split('\n');
        const auto* database = d->findChild<QLabel*>("progressDatabase");
        const auto* count = d->findChild<QLabel*>("progressCount");
        sawSecondDatabaseInWork |= database->isVisible() && database->text() == "当前数据库：msdb"
                                   && count->isVisible() && count->text() == "已完成：1 / 2 个数据库";
    });
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(services_.messages, QStringList({"备份成功！！"}));
    EXPECT_EQ(shown, QStringList({"10 percent processed.", "50 percent processed.", "100 percent processed.",
                                  "Processed 328 pages for database 'model', file 'modeldev' on file 1.",
                                  "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds (128.466 MB/sec).",
                                  "100 percent processed.",
                                  "Processed 1688 pages for database 'msdb', file 'MSDBData' on file 1.",
                                  "BACKUP DATABASE successfully processed 1690 pages in 0.081 seconds (162.936 MB/sec)."}));
    EXPECT_TRUE(sawSecondDatabaseInWork) << "while the server works on msdb the dialog names it and counts model done";
    EXPECT_GE(ticks, 10) << "the UI thread's timer kept firing while the server worked";
    EXPECT_EQ(server_.AttentionCount(), 0);
}

TEST_F(LongWorkTest, CancelSendsOneAttentionShowsTheCancellationAndTheConnectionStaysUsable)
{
    TMSSQL window(services_, udl_);
    window.show();
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    ASSERT_EQ(fixtures::ItemCount(window.chklst1), kDatabases.size());
    fixtures::CheckItem(window.chklst1, 1);
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return Script{Info(3211, 1, 0, "10 percent processed."), SilenceUntilAttention()};
    });
    Every(&window, 20, [&] {
        if (auto* d = VisibleDialog(&window))
            d->findChild<QPushButton*>("progressCancel")->click();
    });
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_EQ(services_.errors, QStringList({"操作已取消."}));
    EXPECT_EQ(server_.AttentionCount(), 1);

    server_.SetBatchHandler(nullptr);
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    EXPECT_EQ(fixtures::ItemCount(window.chklst1), kDatabases.size());
    EXPECT_EQ(services_.errors.size(), 1);
    EXPECT_EQ(server_.Logins().size(), 1u) << "the same connection serves the next command";
}

TEST_F(LongWorkTest, ClosingTheWindowMidBatchCancelsItAndEndsWithZero)
{
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return Script{SilenceUntilAttention()};
    });
    QTimer::singleShot(0, [&] {
        ASSERT_NE(MSSQL, nullptr);
        QTest::mouseClick(MSSQL->连接数据库, Qt::LeftButton);
        ASSERT_GT(fixtures::ItemCount(MSSQL->chklst1), 0);
        fixtures::CheckItem(MSSQL->chklst1, 0);
        QTimer::singleShot(0, [&] {
            // Close once the batch is on the server.
            server_.WaitForBatches(3, 5s); // the listing, the server's facts, the batch
            QTimer::singleShot(100, [] {
                MSSQL->close();
                EXPECT_FALSE(MSSQL->isVisible()) << "the window closes at once";
            });
        });
        QTest::mouseClick(MSSQL->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(RunApplication(*qApp, services_, udl_), 0);
    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(server_.AttentionCount(), 1);
}

using SilentPort = fixtures::SilentListener;

TEST_F(LongWorkTest, CancelWhileConnectingGivesUpWaitingAndTheLateAnswerIsDropped)
{
    SilentPort silent;
    fixtures::WriteDataLinkFile(udl_, QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=pw;"
                                                     "Data Source=127.0.0.1,%1;Connect Timeout=8").arg(silent.Port()));
    {
        TMSSQL window(services_, udl_);
        window.show();
        Every(&window, 20, [&] {
            if (auto* d = VisibleDialog(&window))
                d->findChild<QPushButton*>("progressCancel")->click();
        });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.连接数据库, Qt::LeftButton);
        EXPECT_LT(clock.elapsed(), 7000) << "the window stopped waiting before the driver's login time-out";
        EXPECT_EQ(services_.errors, QStringList({"操作已取消."}));
        EXPECT_EQ(fixtures::ItemCount(window.chklst1), 0);
    } // the window waits for the abandoned login before its query goes
    EXPECT_EQ(services_.errors.size(), 1);
}

// The connection dropped after the last command, so the backup logs in again;
// the user cancels while the server is slow to answer that login. The backup
// must never reach the server, not even once the login would have completed.
TEST_F(LongWorkTest, CancelWhileTheBackupLogsInAgainSendsNoBatchEver)
{
    TMSSQL window(services_, udl_);
    window.show();
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    ASSERT_EQ(fixtures::ItemCount(window.chklst1), kDatabases.size());
    fixtures::CheckItem(window.chklst1, 1);

    // The first backup ends well; the server goes away while it is asked for
    // its records of it.
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (sql.startsWith("select d.name as name"))
            return Script{DropConnection()};
        return std::nullopt;
    });
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    ASSERT_EQ(services_.messages, QStringList({"备份成功！！"}));
    ASSERT_TRUE(server_.WaitForDisconnects(std::chrono::seconds(5)));

    server_.ClearRecords();
    server_.SetLoginPacing({std::chrono::milliseconds(3000)});
    QElapsedTimer clock;
    Every(&window, 20, [&] {
        if (auto* d = VisibleDialog(&window); d && clock.isValid() && clock.elapsed() >= 1000)
            if (auto* cancel = d->findChild<QPushButton*>("progressCancel"); cancel->isEnabled())
                cancel->click();
    });
    clock.start();
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    EXPECT_EQ(services_.errors, QStringList({"操作已取消."}));
    EXPECT_EQ(services_.messages.size(), 1) << "no second success";

    // Past the end of the delayed login: still nothing sent.
    QTest::qWait(std::max<int>(0, 4500 - int(clock.elapsed())));
    EXPECT_TRUE(server_.BatchTexts().isEmpty()) << server_.BatchTexts().join("\n---\n").toStdString();
}

// A login that ignores the cancel, given up on after it: it goes on until
// the driver's login time-out ends it. An ODBC driver cannot cancel a login,
// so the data link goes through the ODBC driver (provider MSDASQL).
class AbandonedLoginTest : public LongWorkTest {
protected:
    void PointAtSilentPort()
    {
        fixtures::WriteDataLinkFile(udl_, QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER={FreeTDS};"
                                                         "SERVER=127.0.0.1;PORT=%1;TDS_Version=7.4;UID=sa;PWD=pw\";"
                                                         "Connect Timeout=5")
                                              .arg(silent_.Port()));
    }
    void PointAtTestServer()
    {
        fixtures::WriteDataLinkFile(udl_, fixtures::TestServerInitString(server_.Port(), "sa", "pw"));
    }
    // Clicks 连接数据库 and cancels as soon as the dialog shows.
    void ConnectAndGiveUp(TMSSQL& window)
    {
        bool clicked = false;
        auto* t = new QTimer(&window);
        QObject::connect(t, &QTimer::timeout, [&window, &clicked, t] {
            if (auto* d = VisibleDialog(&window); d && !clicked) {
                clicked = true;
                d->findChild<QPushButton*>("progressCancel")->click();
                t->deleteLater();
            }
        });
        t->start(20);
        QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    }

    SilentPort silent_;
};

TEST_F(AbandonedLoginTest, ANewCommandShowsThatItWaitsAndRunsOnceTheEarlierLoginHasEnded)
{
    PointAtSilentPort();
    TMSSQL window(services_, udl_);
    window.show();
    ConnectAndGiveUp(window);
    ASSERT_EQ(services_.errors, QStringList({"操作已取消."}));

    PointAtTestServer();
    QString waitingText;
    Every(&window, 20, [&] {
        if (auto* d = VisibleDialog(&window)) {
            const auto* waiting = d->findChild<QLabel*>("progressWaiting");
            if (waiting->isVisible())
                waitingText = waiting->text();
        }
    });
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    EXPECT_EQ(waitingText, "正在等待上一个命令结束……") << "the click answers at once, saying what it waits for";
    EXPECT_EQ(fixtures::ItemTexts(window.chklst1), kDatabases) << "then the listing runs";
    EXPECT_EQ(services_.errors.size(), 1) << "the abandoned login's failure is dropped";
}

TEST_F(AbandonedLoginTest, ClosingTheWindowClosesItAndTheProgramEndsWithZeroOnceTheLoginHasEnded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PointAtSilentPort();
    // In a child process: should the program end on its own, the test sees how.
    EXPECT_EXIT(
        {
            QTimer::singleShot(0, [&] {
                ConnectAndGiveUp(*MSSQL);
                if (services_.errors != QStringList({"操作已取消."}))
                    std::exit(5);
                MSSQL->close();
                if (MSSQL->isVisible())
                    std::exit(6);
            });
            const int code = RunApplication(*qApp, services_, udl_);
            std::exit(code == 0 ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
