// Server work on the worker thread while the window keeps running, fed with
// the messages a server sends.

#include "platform/background.h"
#include "tests/support/every.h"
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
#include <algorithm>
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
    // Calls f on the UI thread every few milliseconds while Run() runs; not
    // again while f itself waits.
    void Every(int ms, std::function<void()> f) { fixtures::Every(&owner_, ms, std::move(f)); }
    // Lets what the work reported before it stopped reach the dialog, which
    // takes it in at most 30 times a second.
    static void Settle() { QTest::qWait(120); }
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
                                  [] {}, "操作已取消"}),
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

// The runner words nothing: a failure reaches the caller as the work threw it.
TEST_F(BackgroundTest, AFailureOfTheWorkIsRethrownUnchangedOnTheCallersThread)
{
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
        int code = 3201;
    };
    try {
        runner_.Run({"x", [](WorkProgress&) { throw Refused("Cannot open backup device 'x'."); }, [] {}});
        ADD_FAILURE() << "the work failed";
    } catch (const Refused& e) {
        EXPECT_STREQ(e.what(), "Cannot open backup device 'x'.");
        EXPECT_EQ(e.code, 3201);
    }
    EXPECT_FALSE(runner_.Busy());
}

TEST_F(BackgroundTest, TheDialogShowsTheCurrentItemItsPercentageTheDoneCountAndTheLines)
{
    Checkpoints points;
    std::map<int, Screen> seen;
    int ticks = 0;
    Every(20, [&] {
        ++ticks;
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        Settle();
        seen[n] = Look();
        points.Pass(n);
    });
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress& p) {
                     p.Status({"model", 0, 0, 2});
                     p.Line("10 percent processed.");
                     p.Status({"model", 10, 0, 2});
                     p.Line("50 percent processed.");
                     p.Status({"model", 50, 0, 2});
                     points.Arrive(1);
                     p.Line("BACKUP DATABASE successfully processed 330 pages.");
                     p.Status({"msdb", 0, 1, 2});
                     points.Arrive(2);
                 },
                 [] {}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].title.startsWith("正在备份数据库"));
    EXPECT_EQ(seen[1].waiting, "");
    EXPECT_EQ(seen[1].database, "当前数据库：model");
    EXPECT_EQ(seen[1].bar, 50);
    EXPECT_EQ(seen[1].count, "已完成：0 / 2 个数据库");
    EXPECT_EQ(seen[1].messages, QStringList({"10 percent processed.", "50 percent processed."}));

    EXPECT_EQ(seen[2].database, "当前数据库：msdb");
    EXPECT_EQ(seen[2].bar, 0);
    EXPECT_EQ(seen[2].count, "已完成：1 / 2 个数据库");
    EXPECT_EQ(seen[2].messages.size(), 3);
    EXPECT_GE(ticks, 2);
    EXPECT_FALSE(DialogVisible()) << "the dialog closes when the work ends";
}

TEST_F(BackgroundTest, WorkWithoutPercentagesOrItemsShowsNeitherBarNorCount)
{
    Checkpoints points;
    std::map<int, Screen> seen;
    Every(20, [&] {
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        Settle();
        seen[n] = Look();
        points.Pass(n);
    });
    runner_.Run({"正在删除数据库日志",
                 [&](WorkProgress& p) {
                     p.Status({"msdb", -1, 0, 3});
                     points.Arrive(1);
                     p.Status({});
                     p.Line("Changed database context to 'master'.");
                     points.Arrive(2);
                 },
                 [] {}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].database, "当前数据库：msdb");
    EXPECT_EQ(seen[1].bar, -1);
    EXPECT_EQ(seen[1].count, "已完成：0 / 3 个数据库");
    EXPECT_EQ(seen[2].database, "");
    EXPECT_EQ(seen[2].count, "");
    EXPECT_EQ(seen[2].messages, QStringList({"Changed database context to 'master'."}));
}

// A whole instance reports hundreds of thousands of lines: the dialog shows
// the newest, and its size stays what it was from before the first item.
TEST_F(BackgroundTest, TheDialogKeepsTheNewestLinesAndItsSize)
{
    Checkpoints points;
    Screen seen;
    QSize before, after;
    Every(20, [&] {
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        Settle();
        if (n == 1)
            before = Dialog()->size();
        else
            after = Dialog()->size(), seen = Look();
        points.Pass(n);
    });
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress& p) {
                     points.Arrive(1);
                     p.Status({"a", 0, 0, 2});
                     for (int i = 0; i < 12000; ++i)
                         p.Line(QString::number(i));
                     p.Status({QString(300, u'x'), 0, 1, 2});
                     points.Arrive(2);
                 },
                 [] {}});
    ASSERT_FALSE(seen.messages.isEmpty());
    EXPECT_LE(seen.messages.size(), 5000);
    EXPECT_EQ(seen.messages.back(), "11999") << "the newest line is shown";
    EXPECT_TRUE(std::is_sorted(seen.messages.begin(), seen.messages.end(),
                               [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); }))
        << "in the order they came";
    EXPECT_EQ(after, before) << "a long name does not widen the dialog";
}

// At that pace the dialog drops lines of information on the way, never an
// error: each of the server's errors is shown, in its place among the newest.
TEST_F(BackgroundTest, TheDialogShowsEveryErrorOfAStorm)
{
    Checkpoints points;
    Screen seen;
    Every(20, [&] {
        const int n = points.Waiting();
        if (n == 0 || !DialogVisible())
            return;
        Settle();
        if (n == 2)
            seen = Look();
        points.Pass(n);
    });
    QStringList errors;
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress& p) {
                     points.Arrive(1);
                     for (int i = 0; i < 12000; ++i) {
                         if (i % 1000 == 7) {
                             errors << QStringLiteral("错误 3201：%1").arg(i);
                             p.Line(errors.back(), WorkProgress::Kind::Error);
                         } else {
                             p.Line(QString::number(i));
                         }
                     }
                     points.Arrive(2);
                 },
                 [] {}});
    QStringList shownErrors;
    for (const QString& line : seen.messages)
        if (line.startsWith(QStringLiteral("错误")))
            shownErrors << line;
    EXPECT_EQ(shownErrors, errors);
    ASSERT_FALSE(seen.messages.isEmpty());
    EXPECT_EQ(seen.messages.back(), "11999") << "the newest line is shown";
    EXPECT_LT(seen.messages.size(), 12000) << "information at this pace is not all laid out";
}

TEST_F(BackgroundTest, CancelReachesTheWorkOnceAndItsOwnFailureArrivesUnchanged)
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
                             throw std::runtime_error("the work's own words for its cancel");
                     },
                     [&] {
                         ++cancels;
                         gate.Cancel();
                     }});
        ADD_FAILURE() << "a cancelled batch does not succeed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the work's own words for its cancel");
    }
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(runner_.Busy());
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
            Settle();
            whileRunning = Look();
            points.Pass(1);
        }
    });
    bool secondSawFirstEnded = false;
    runner_.Run({"正在备份数据库",
                 [&](WorkProgress& p) {
                     p.Status({"model", 0, 0, 1});
                     secondSawFirstEnded = firstEnded;
                     points.Arrive(1);
                 },
                 [] {}});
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
        runner_.Run({"正在备份数据库", [&](WorkProgress&) { secondRan = true; }, [] {}, "操作已取消"});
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

// A log shrink must not stop between SIMPLE and FULL: closing lets it end.
TEST_F(BackgroundTest, ShutdownLeavesWorkThatAsksToRunToItsEndUncancelled)
{
    Gate gate;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> ended = false;
    QTimer::singleShot(700, [&] { runner_.Shutdown(); });
    EXPECT_THROW(runner_.Run({"正在删除数据库日志",
                              [&](WorkProgress&) {
                                  gate.Wait(1500ms);
                                  ended = true;
                              },
                              [&] {
                                  cancelled = true;
                                  gate.Cancel();
                              },
                              {}, false}),
                 ShuttingDown);
    EXPECT_FALSE(DialogVisible()) << "the window goes at once";
    WaitUntilIdle();
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(ended);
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
