// Server work on the worker thread while the window keeps running, fed with
// the messages a server sends.

#include "platform/background.h"
#include "tests/support/qt_printers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace orvandel;
using namespace std::chrono_literals;

namespace {

DiagRecord Msg(qint32 number, const char* text, int severity = 0)
{
    return {QStringLiteral("01000"), number, severity, QString::fromUtf8(text)};
}

// Work that waits until it is released or cancelled, like a statement on the server.
class Gate {
public:
    void Release()
    {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Cancel()
    {
        std::lock_guard lock(m_);
        cancelled_ = true;
        cv_.notify_all();
    }
    // Returns false when cancelled.
    bool Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return open_ || cancelled_; });
        return !cancelled_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false, cancelled_ = false;
};

// The work stops at numbered points until the test has looked at the screen.
class Checkpoints {
public:
    // Worker: arrive at point n and wait until the test lets it go on.
    void Arrive(int n)
    {
        std::unique_lock lock(m_);
        at_ = n;
        cv_.wait_for(lock, 20s, [&] { return passed_ >= n; });
    }
    // UI thread: the point the work waits at, or 0.
    int Waiting()
    {
        std::lock_guard lock(m_);
        return at_ > passed_ ? at_ : 0;
    }
    void Pass(int n)
    {
        std::lock_guard lock(m_);
        passed_ = n;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int at_ = 0, passed_ = 0;
};

// What the dialog shows, as the user sees it: hidden widgets show nothing.
struct Screen {
    QString title, waiting, database, count;
    int bar = -1; // -1: no bar on screen
    QStringList messages;
    bool cancelEnabled = false;
};

class BackgroundTest : public testing::Test {
protected:
    void SetUp() override
    {
        owner_.resize(300, 200);
        owner_.show();
    }
    QDialog* Dialog() const { return owner_.findChild<QDialog*>("progress"); }
    bool DialogVisible() const { return Dialog() && Dialog()->isVisible(); }
    Screen Look() const
    {
        Screen s;
        QDialog* d = Dialog();
        const auto text = [d](const char* name) {
            auto* label = d->findChild<QLabel*>(name);
            return label && label->isVisible() ? label->text() : QString();
        };
        s.title = text("progressTitle");
        s.waiting = text("progressWaiting");
        s.database = text("progressDatabase");
        s.count = text("progressCount");
        auto* bar = d->findChild<QProgressBar*>("progressBar");
        s.bar = bar->isVisible() ? bar->value() : -1;
        const QString all = d->findChild<QPlainTextEdit*>("progressMessages")->toPlainText();
        s.messages = all.isEmpty() ? QStringList() : all.split('\n');
        s.cancelEnabled = d->findChild<QPushButton*>("progressCancel")->isEnabled();
        return s;
    }
    void ClickCancel() const { Dialog()->findChild<QPushButton*>("progressCancel")->click(); }
    // Calls f on the UI thread every few milliseconds while Run() runs.
    void Every(int ms, std::function<void()> f)
    {
        auto* t = new QTimer(&owner_);
        QObject::connect(t, &QTimer::timeout, f);
        t->start(ms);
    }
    // Work that no cancel can stop (a login the driver cannot cancel), left
    // behind by a Run() that gave up on it; Release() ends it.
    void LeaveWorkBehind(Gate& connecting, std::atomic<bool>& ended)
    {
        bool clicked = false;
        auto* t = new QTimer(&owner_);
        QObject::connect(t, &QTimer::timeout, [&, t] {
            if (DialogVisible() && !clicked) {
                clicked = true;
                ClickCancel();
                t->deleteLater();
            }
        });
        t->start(20);
        EXPECT_THROW(runner_.Run({"正在连接服务器",
                                  [&](WorkProgress&) {
                                      connecting.Wait(20s);
                                      ended = true;
                                  },
                                  [] {}}),
                     GaveUpWaiting);
        ASSERT_TRUE(runner_.Busy());
    }

    // The work left behind uses the test's locals: let it end before they go.
    void ReleaseAndWaitUntilIdle(Gate& gate)
    {
        gate.Release();
        WaitUntilIdle();
    }
    void WaitUntilIdle()
    {
        for (int i = 0; i < 1000 && runner_.Busy(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(runner_.Busy());
    }

    QWidget owner_;
    BackgroundRunner runner_{&owner_};
};

TEST_F(BackgroundTest, QuickWorkShowsNoDialogAndItsResultReachesTheCaller)
{
    bool dialogSeen = false;
    Every(5, [&] { dialogSeen |= DialogVisible(); });
    std::thread::id worker;
    int result = 0;
    runner_.Run({"正在列出数据库", [&](WorkProgress&) { worker = std::this_thread::get_id(); result = 42; }, [] {}});
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, std::this_thread::get_id()) << "the work runs on another thread";
    EXPECT_FALSE(dialogSeen);
    EXPECT_FALSE(runner_.Busy());
}

TEST_F(BackgroundTest, AFailureOfTheWorkIsRethrownOnTheCallersThread)
{
    EXPECT_THROW(runner_.Run({"x", [](WorkProgress&) { throw std::runtime_error("Login failed"); }, [] {}}),
                 std::runtime_error);
    EXPECT_FALSE(runner_.Busy());
}

TEST_F(BackgroundTest, ABackupShowsItsDatabaseItsPercentageTheDoneCountAndEveryMessage)
{
    Checkpoints points;
    std::map<int, Screen> seen;
    int ticks = 0;
    Every(20, [&] {
        ++ticks;
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        QCoreApplication::sendPostedEvents(); // the messages the work sent before it stopped
        seen[n] = Look();
        points.Pass(n);
    });
    const DiagRecord done = Msg(3014, "BACKUP DATABASE successfully processed 330 pages in 0.046 seconds (55.960 MB/sec).");
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress& p) {
                     p.Message(Msg(3211, "10 percent processed."));
                     p.Message(Msg(3211, "50 percent processed."));
                     points.Arrive(1);
                     p.Message(Msg(3211, "100 percent processed."));
                     p.Message(Msg(4035, "Processed 328 pages for database 'model', file 'modeldev' on file 1."));
                     p.Message(Msg(4035, "Processed 2 pages for database 'model', file 'modellog' on file 1."));
                     p.Message(done);
                     points.Arrive(2);
                     p.Message(Msg(3211, "20 percent processed."));
                     points.Arrive(3);
                 },
                 [] {}, {"model", "msdb"}, true});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].title.startsWith("正在备份数据库"));
    EXPECT_EQ(seen[1].waiting, "");
    EXPECT_EQ(seen[1].database, "当前数据库：model");
    EXPECT_EQ(seen[1].bar, 50);
    EXPECT_EQ(seen[1].count, "已完成：0 / 2 个数据库");
    EXPECT_EQ(seen[1].messages, QStringList({"10 percent processed.", "50 percent processed."}));

    EXPECT_EQ(seen[2].database, "当前数据库：msdb");
    EXPECT_EQ(seen[2].bar, 0);
    EXPECT_EQ(seen[2].count, "已完成：1 / 2 个数据库");
    EXPECT_EQ(seen[2].messages.size(), 6);
    EXPECT_EQ(seen[2].messages.back(), done.message);

    EXPECT_EQ(seen[3].bar, 20);
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(DialogVisible()) << "the dialog closes when the work ends";
}

TEST_F(BackgroundTest, ALogShrinkNamesTheDatabaseTheServerTurnedToAndShowsNoPercentage)
{
    Checkpoints points;
    std::map<int, Screen> seen;
    Every(20, [&] {
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        QCoreApplication::sendPostedEvents();
        seen[n] = Look();
        points.Pass(n);
    });
    runner_.Run({"正在删除数据库日志",
                 [&](WorkProgress& p) {
                     p.Message(Msg(5701, "Changed database context to 'msdb'."));
                     points.Arrive(1);
                     p.Message(Msg(2528, "DBCC execution completed. If DBCC printed error messages, contact your "
                                         "system administrator."));
                     points.Arrive(2);
                 },
                 [] {}, {"model", "msdb", "sales"}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].database, "当前数据库：msdb") << "model, dropped since the listing, was skipped";
    EXPECT_EQ(seen[1].bar, -1);
    EXPECT_EQ(seen[1].count, "已完成：0 / 3 个数据库");
    EXPECT_EQ(seen[2].database, "当前数据库：sales");
    EXPECT_EQ(seen[2].count, "已完成：2 / 3 个数据库");
}

TEST_F(BackgroundTest, WorkThatWalksNoDatabasesShowsOnlyTheCommandTheClockAndTheMessages)
{
    Checkpoints points;
    Screen seen;
    Every(20, [&] {
        if (points.Waiting() == 1 && DialogVisible()) {
            QCoreApplication::sendPostedEvents();
            seen = Look();
            points.Pass(1);
        }
    });
    runner_.Run({"正在连接服务器并列出数据库",
                 [&](WorkProgress& p) {
                     p.Message(Msg(5701, "Changed database context to 'master'."));
                     points.Arrive(1);
                 },
                 [] {}});
    EXPECT_TRUE(seen.title.startsWith("正在连接服务器并列出数据库"));
    EXPECT_EQ(seen.database, "");
    EXPECT_EQ(seen.count, "");
    EXPECT_EQ(seen.bar, -1);
    EXPECT_EQ(seen.messages, QStringList({"Changed database context to 'master'."}));
}

TEST_F(BackgroundTest, CancelStopsTheWorkAndSaysSoInChineseKeepingTheServersErrors)
{
    Gate gate;
    std::atomic<int> cancels = 0;
    Every(20, [&] {
        if (DialogVisible() && Look().cancelEnabled)
            ClickCancel();
    });
    try {
        runner_.Run({"正在备份数据库",
                     [&](WorkProgress&) {
                         if (!gate.Wait(20s))
                             throw DataAccessError(
                                 "Cannot open backup device 'x'.\nOperation canceled",
                                 {{"42000", 3201, 16, "Cannot open backup device 'x'."},
                                  {"HY008", 0, 0, "Operation canceled"}});
                     },
                     [&] {
                         ++cancels;
                         gate.Cancel();
                     }});
        ADD_FAILURE() << "a cancelled batch does not succeed";
    } catch (const Cancelled& e) {
        EXPECT_STREQ(e.what(), "操作已取消\nCannot open backup device 'x'.");
    }
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(runner_.Busy());
}

TEST_F(BackgroundTest, ALostConnectionIsSaidSoInChineseAboveTheDriversText)
{
    const DiagRecord lost{"08S01", 20004, 0, "Read from the server failed"};
    try {
        runner_.Run({"正在备份数据库", [&](WorkProgress&) { throw DataAccessError(lost.message, {lost}); }, [] {}});
        ADD_FAILURE() << "the batch failed";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), "与服务器的连接已断开。\nRead from the server failed");
        ASSERT_EQ(e.records().size(), 1u);
        EXPECT_EQ(e.records().front().sqlState, "08S01");
    }
    // Any other failure passes unchanged.
    const DiagRecord refused{"42000", 3201, 16, "Cannot open backup device 'x'."};
    try {
        runner_.Run({"正在备份数据库", [&](WorkProgress&) { throw DataAccessError(refused.message, {refused}); }, [] {}});
        ADD_FAILURE() << "the batch failed";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(e.message(), refused.message);
    }
}

TEST_F(BackgroundTest, ANewCommandShowsThatItWaitsForWorkGivenUpEarlierAndRunsWhenThatEnds)
{
    Gate connecting;
    std::atomic<bool> firstEnded = false;
    LeaveWorkBehind(connecting, firstEnded);

    Screen whileWaiting;
    bool sawWaiting = false;
    Checkpoints points;
    Screen whileRunning;
    Every(20, [&] {
        if (!DialogVisible())
            return;
        if (!sawWaiting) {
            sawWaiting = true;
            whileWaiting = Look();
            connecting.Release();
        } else if (points.Waiting() == 1) {
            whileRunning = Look();
            points.Pass(1);
        }
    });
    bool secondSawFirstEnded = false;
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress&) {
                     secondSawFirstEnded = firstEnded;
                     points.Arrive(1);
                 },
                 [] {}, {"model"}, true});
    EXPECT_TRUE(sawWaiting) << "the dialog shows while the earlier work runs";
    EXPECT_TRUE(whileWaiting.title.startsWith("正在备份数据库"));
    EXPECT_EQ(whileWaiting.waiting, "正在等待上一个命令结束……");
    EXPECT_TRUE(whileWaiting.cancelEnabled);
    EXPECT_TRUE(secondSawFirstEnded) << "one piece of work at a time";
    EXPECT_EQ(whileRunning.waiting, "") << "once the earlier work has ended the dialog shows this one";
    EXPECT_EQ(whileRunning.database, "当前数据库：model");
}

TEST_F(BackgroundTest, CancelWhileWaitingEndsTheNewCommandAtOnceAndItNeverRuns)
{
    Gate connecting;
    std::atomic<bool> firstEnded = false;
    LeaveWorkBehind(connecting, firstEnded);

    Every(20, [&] {
        if (DialogVisible() && Look().cancelEnabled)
            ClickCancel();
    });
    std::atomic<bool> secondRan = false;
    try {
        runner_.Run({"正在备份数据库", [&](WorkProgress&) { secondRan = true; }, [] {}});
        ADD_FAILURE() << "the command gave up waiting";
    } catch (const GaveUpWaiting& e) {
        EXPECT_STREQ(e.what(), "操作已取消");
    }
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(firstEnded);
    EXPECT_TRUE(runner_.Busy()) << "the earlier work still runs";
    EXPECT_FALSE(DialogVisible());
    ReleaseAndWaitUntilIdle(connecting);
}

TEST_F(BackgroundTest, ShutdownCancelsTheWorkAndEndsRunQuietly)
{
    Gate gate;
    std::atomic<bool> cancelled = false;
    QTimer::singleShot(700, [&] { runner_.Shutdown(); });
    EXPECT_THROW(runner_.Run({"正在备份数据库", [&](WorkProgress&) { gate.Wait(20s); },
                              [&] {
                                  cancelled = true;
                                  gate.Cancel();
                              }}),
                 ShuttingDown);
    WaitUntilIdle();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(DialogVisible());
    EXPECT_THROW(runner_.Run({"正在列出数据库", [](WorkProgress&) {}, [] {}}), ShuttingDown)
        << "no command starts once the window is closing";
}

TEST_F(BackgroundTest, ShutdownWhileWaitingForWorkGivenUpEarlierEndsTheNewCommand)
{
    Gate connecting;
    std::atomic<bool> firstEnded = false;
    LeaveWorkBehind(connecting, firstEnded);
    Every(20, [&] {
        if (DialogVisible())
            runner_.Shutdown();
    });
    EXPECT_THROW(runner_.Run({"正在备份数据库", [](WorkProgress&) {}, [] {}}), ShuttingDown);
    ReleaseAndWaitUntilIdle(connecting);
}

// Closing with work that no cancel stops: the runner waits for it within its
// bound. In a child process, since past the bound the process ends.
class BackgroundExitTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // Leaves work behind that runs for workMs, closes, and exits with 3 if
    // the runner's destructor returns.
    static void CloseWithWorkBehind(int workMs)
    {
        QWidget owner;
        owner.show();
        {
            BackgroundRunner runner(&owner, {.dialogDelayMs = 100, .giveUpAfterCancelMs = 200, .shutdownMs = 1500});
            QTimer cancel;
            QObject::connect(&cancel, &QTimer::timeout, [&] {
                if (auto* d = owner.findChild<QDialog*>("progress"); d && d->isVisible())
                    d->findChild<QPushButton*>("progressCancel")->click();
            });
            cancel.start(20);
            try {
                runner.Run({"正在连接服务器", [workMs](WorkProgress&) { std::this_thread::sleep_for(std::chrono::milliseconds(workMs)); },
                            [] {}});
            } catch (const GaveUpWaiting&) {
            }
            if (!runner.Busy())
                std::exit(5);
            runner.Shutdown();
        }
        std::exit(3);
    }
};

TEST_F(BackgroundExitTest, WorkThatEndsWithinTheBoundIsWaitedFor)
{
    EXPECT_EXIT(CloseWithWorkBehind(800), testing::ExitedWithCode(3), "");
}

TEST_F(BackgroundExitTest, WorkThatOutlastsTheBoundEndsTheProcessWithZero)
{
    EXPECT_EXIT(CloseWithWorkBehind(60000), testing::ExitedWithCode(0), "");
}

} // namespace
