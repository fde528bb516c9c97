// Long server work through the window: the event loop keeps running, the
// progress dialog shows the server's messages, cancel reaches the server, and
// closing the window mid-batch ends the program cleanly.

#include "app/MSSQLlogmove.h"
#include "app/startup.h"
#include "tests/support/check_list.h"
#include "tests/support/datalink_fixture.h"
#include "tests/gui/fake_services.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tds_test_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QFile>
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

// The driver hands messages over when a statement of the batch ends (its DONE),
// so each database's messages come with the end of its backup statement.
Script SlowBackup()
{
    return Script{Info(3211, 1, 0, "10 percent processed."), Info(3211, 1, 0, "50 percent processed."),
                  Done(DoneFlags::Final), Pause(1500),
                  Info(4035, 1, 0, "Processed 328 pages for database 'model', file 'modeldev' on file 1."),
                  Info(3014, 1, 0, "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds (128.466 MB/sec)."),
                  Done(DoneFlags::Final), Pause(800), Done(DoneFlags::Final)};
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
    static QDialog* VisibleDialog(QWidget* window)
    {
        auto* d = window->findChild<QDialog*>("progress");
        return d && d->isVisible() ? d : nullptr;
    }
    void Every(QObject* context, int ms, std::function<void()> f)
    {
        auto* t = new QTimer(context);
        QObject::connect(t, &QTimer::timeout, f);
        t->start(ms);
    }

    TdsTestServer server_;
    QTemporaryDir dir_;
    QString udl_;
    FakeServices services_;
};

TEST_F(LongWorkTest, ALongBackupKeepsTheWindowAliveAndShowsTheServersMessagesInOrder)
{
    TMSSQL window(services_, udl_);
    window.show();
    bool dialogDuringListing = false;
    Every(&window, 5, [&] { dialogDuringListing |= VisibleDialog(&window) != nullptr; });
    QTest::mouseClick(window.连接数据库, Qt::LeftButton);
    ASSERT_EQ(fixtures::ItemCount(window.chklst1), kDatabases.size());
    EXPECT_FALSE(dialogDuringListing) << "a quick listing shows no dialog";

    fixtures::CheckItem(window.chklst1, 1);
    server_.SetBatchHandler([](const QString& sql) -> std::optional<Script> {
        if (!sql.contains("BACKUP DATABASE"))
            return std::nullopt;
        return SlowBackup();
    });
    int ticks = 0;
    Every(&window, 50, [&] { ++ticks; });
    QStringList shown;
    bool sawPartialProgress = false;
    Every(&window, 20, [&] {
        if (auto* d = VisibleDialog(&window)) {
            shown = d->findChild<QPlainTextEdit*>("progressMessages")->toPlainText().split('\n');
            sawPartialProgress |= shown.size() == 2;
        }
    });
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(services_.messages, QStringList({"备份成功！！"}));
    EXPECT_EQ(shown, QStringList({"10 percent processed.", "50 percent processed.",
                                  "Processed 328 pages for database 'model', file 'modeldev' on file 1.",
                                  "BACKUP DATABASE successfully processed 329 pages in 0.020 seconds (128.466 MB/sec)."}));
    EXPECT_TRUE(sawPartialProgress) << "the first database's messages appear while the batch still runs";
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
    ASSERT_EQ(services_.errors.size(), 1);
    EXPECT_FALSE(services_.errors.front().isEmpty());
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
            server_.WaitForBatches(2, 5s);
            QTimer::singleShot(100, [] { MSSQL->close(); });
        });
        QTest::mouseClick(MSSQL->Button1, Qt::LeftButton);
    });
    EXPECT_EQ(RunApplication(*qApp, services_, udl_), 0);
    EXPECT_TRUE(services_.messages.isEmpty());
    EXPECT_TRUE(services_.errors.isEmpty()) << services_.errors.join("|").toStdString();
    EXPECT_EQ(server_.AttentionCount(), 1);
}

// A port that accepts connections and never says a word: a login the driver
// cannot cancel.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no socket");
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    quint16 Port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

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

} // namespace
