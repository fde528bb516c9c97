// Server work on the worker thread while the window keeps running.

#include "platform/background.h"
#include "tests/support/qt_printers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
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

class BackgroundTest : public testing::Test {
protected:
    void SetUp() override
    {
        owner_.resize(300, 200);
        owner_.show();
    }
    QDialog* Dialog() const { return owner_.findChild<QDialog*>("progress"); }
    bool DialogVisible() const { return Dialog() && Dialog()->isVisible(); }
    // Calls f on the UI thread every few milliseconds while Run() runs.
    void Every(int ms, std::function<void()> f)
    {
        auto* t = new QTimer(&owner_);
        QObject::connect(t, &QTimer::timeout, f);
        t->start(ms);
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

TEST_F(BackgroundTest, LongWorkKeepsTheEventLoopRunningAndShowsItsMessagesInOrder)
{
    int ticks = 0;
    Every(50, [&] { ++ticks; });
    QStringList shown;
    bool titleSeen = false;
    Every(20, [&] {
        if (DialogVisible()) {
            shown = Dialog()->findChild<QPlainTextEdit*>("progressMessages")->toPlainText().split('\n');
            titleSeen |= Dialog()->findChild<QLabel*>("progressTitle")->text().startsWith("正在备份数据库");
        }
    });
    runner_.Run({"正在备份数据库",
                 [](WorkProgress& p) {
                     p.Message("10 percent processed.");
                     std::this_thread::sleep_for(700ms);
                     p.Message("Processed 328 pages for database 'model'.");
                     std::this_thread::sleep_for(700ms);
                     p.Message("BACKUP DATABASE successfully processed 329 pages.");
                     std::this_thread::sleep_for(300ms);
                 },
                 [] {}});
    EXPECT_TRUE(titleSeen);
    EXPECT_EQ(shown, QStringList({"10 percent processed.", "Processed 328 pages for database 'model'.",
                                  "BACKUP DATABASE successfully processed 329 pages."}));
    // 1.7 s of work: a loop that stood still would have ticked not at all.
    EXPECT_GE(ticks, 10);
    EXPECT_FALSE(DialogVisible()) << "the dialog closes when the work ends";
}

TEST_F(BackgroundTest, CancelStopsTheWorkAndTheFailureComesBack)
{
    Gate gate;
    std::atomic<int> cancels = 0;
    Every(20, [&] {
        if (DialogVisible())
            Dialog()->findChild<QPushButton*>("progressCancel")->click();
    });
    EXPECT_THROW(runner_.Run({"正在删除数据库日志",
                              [&](WorkProgress&) {
                                  if (!gate.Wait(20s))
                                      throw std::runtime_error("Operation canceled");
                              },
                              [&] {
                                  ++cancels;
                                  gate.Cancel();
                              }}),
                 std::runtime_error);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(runner_.Busy());
}

TEST_F(BackgroundTest, WorkThatIgnoresCancelIsLeftBehindAndTheNextWorkWaitsForIt)
{
    Gate connecting;
    std::atomic<bool> firstEnded = false;
    Every(20, [&] {
        if (DialogVisible())
            Dialog()->findChild<QPushButton*>("progressCancel")->click();
    });
    EXPECT_THROW(runner_.Run({"正在连接服务器",
                              [&](WorkProgress&) {
                                  connecting.Wait(20s); // a login the driver cannot cancel
                                  firstEnded = true;
                              },
                              [] {}}),
                 GaveUpWaiting);
    EXPECT_TRUE(runner_.Busy());
    EXPECT_FALSE(firstEnded);

    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        connecting.Release();
    });
    bool secondSawFirstEnded = false;
    runner_.Run({"正在列出数据库", [&](WorkProgress&) { secondSawFirstEnded = firstEnded; }, [] {}});
    late.join();
    EXPECT_TRUE(secondSawFirstEnded) << "one piece of work at a time";
}

TEST_F(BackgroundTest, ShutdownCancelsTheWorkEndsRunQuietlyAndClosesTheOwner)
{
    Gate gate;
    QTimer::singleShot(100, [&] { runner_.Shutdown(); });
    EXPECT_THROW(runner_.Run({"正在备份数据库", [&](WorkProgress&) { gate.Wait(20s); }, [&] { gate.Cancel(); }}),
                 ShuttingDown);
    QApplication::processEvents();
    EXPECT_FALSE(owner_.isVisible());
}

} // namespace
