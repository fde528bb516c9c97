#include "platform/background.h"

#include "platform/progress_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace orvandel {

namespace {

std::string CancelledText(const QString& serverErrors)
{
    QString text = QStringLiteral("操作已取消");
    if (!serverErrors.isEmpty())
        text += QLatin1Char('\n') + serverErrors;
    return text.toStdString();
}

// The server's own errors of a failed batch (class 11 and above); a cancel
// adds none of its own, so whatever is here happened before it.
QString ServerErrors(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DataAccessError& e) {
        QStringList lines;
        for (const DiagRecord& r : e.records())
            if (r.severity > 10)
                lines << r.message;
        return lines.join(QLatin1Char('\n'));
    } catch (...) {
        return {};
    }
}

// The layer's own word for a connection that went away (SQLSTATE 08S01,
// communication link failure), above the driver's text.
std::exception_ptr SayingLostConnection(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DataAccessError& e) {
        for (const DiagRecord& r : e.records())
            if (r.sqlState == QLatin1String("08S01"))
                return std::make_exception_ptr(
                    DataAccessError(QStringLiteral("与服务器的连接已断开。\n") + e.message(), e.records()));
    } catch (...) {
    }
    return error;
}

} // namespace

Cancelled::Cancelled(const QString& serverErrors) : std::runtime_error(CancelledText(serverErrors)) {}

// Shared with the worker thread, which may outlive a Run() that gave up waiting.
struct BackgroundRunner::State {
    // UI thread only.
    bool running = false;   // a worker runs, maybe one that a Run() gave up on
    bool shutdown = false;
    bool cancelRequested = false;
    int generation = 0;     // of the newest work; messages of older work are dropped
    std::function<void()> cancel;
    QPointer<QEventLoop> loop;
    QPointer<ProgressDialog> dialog;
    std::vector<DiagRecord> pending; // messages that came before the dialog
    std::thread thread;
    // Messages on their way from the worker. One queued call drains all that
    // came meanwhile, so a burst costs the UI thread one layout, not one each.
    std::mutex inboxMutex;
    std::vector<std::pair<int, DiagRecord>> inbox; // with the generation of the work that sent it
    void Drain();
    // Written by the worker when it is done with everything of the owner.
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = true;
    std::exception_ptr error;
};

namespace {

class QueuedProgress final : public WorkProgress {
public:
    QueuedProgress(std::weak_ptr<BackgroundRunner::State> state, int generation)
        : state_(std::move(state)), generation_(generation) {}
    void Message(const DiagRecord& record) override
    {
        const auto s = state_.lock();
        if (!s)
            return;
        bool first = false;
        {
            std::lock_guard lock(s->inboxMutex);
            first = s->inbox.empty();
            s->inbox.emplace_back(generation_, record);
        }
        if (first) {
            QMetaObject::invokeMethod(qApp, [state = state_] {
                if (const auto alive = state.lock())
                    alive->Drain();
            }, Qt::QueuedConnection);
        }
    }

private:
    std::weak_ptr<BackgroundRunner::State> state_;
    int generation_;
};

} // namespace

void BackgroundRunner::State::Drain()
{
    std::vector<std::pair<int, DiagRecord>> arrived;
    {
        std::lock_guard lock(inboxMutex);
        arrived.swap(inbox);
    }
    std::vector<DiagRecord> current;
    for (auto& [from, record] : arrived)
        if (from == generation)
            current.push_back(std::move(record));
    if (current.empty())
        return;
    if (dialog)
        dialog->AddMessages(current);
    else
        pending.insert(pending.end(), std::make_move_iterator(current.begin()), std::make_move_iterator(current.end()));
}

BackgroundRunner::BackgroundRunner(QWidget* owner, Bounds bounds)
    : owner_(owner), bounds_(bounds), state_(std::make_shared<State>()) {}

BackgroundRunner::~BackgroundRunner()
{
    const auto s = state_;
    if (s->running && s->cancel && !s->cancelRequested)
        s->cancel();
    {
        std::unique_lock lock(s->mutex);
        if (!s->endedChanged.wait_for(lock, std::chrono::milliseconds(bounds_.shutdownMs), [&] { return s->ended; }))
            std::_Exit(0); // the window is gone from the user's view; do not hang on a dead server
    }
    if (s->thread.joinable())
        s->thread.join();
}

bool BackgroundRunner::Busy() const
{
    return state_->running;
}

void BackgroundRunner::Shutdown()
{
    const auto s = state_;
    s->shutdown = true;
    if (s->running && s->cancel && !s->cancelRequested) {
        s->cancelRequested = true;
        s->cancel();
    }
    if (s->dialog)
        s->dialog->hide();
    if (s->loop)
        s->loop->quit();
}

void BackgroundRunner::Run(BackgroundWork work)
{
    const auto s = state_;
    if (s->shutdown)
        throw ShuttingDown();

    QElapsedTimer clock;
    clock.start();
    const int generation = ++s->generation; // messages of work given up on no longer show
    bool waiting = s->running; // for work given up earlier
    bool stoppedWaiting = false;
    bool gaveUp = false;
    bool delayOver = false;
    QEventLoop loop;
    s->loop = &loop;
    std::unique_ptr<ProgressDialog> dialog;
    struct Reset {
        State& s;
        ~Reset()
        {
            s.loop = nullptr;
            s.dialog = nullptr;
            s.pending.clear();
        }
    } reset{*s};

    const auto onCancel = [&] {
        if (waiting) {
            stoppedWaiting = true;
            loop.quit();
            return;
        }
        s->cancelRequested = true;
        if (s->cancel)
            s->cancel();
        QTimer::singleShot(bounds_.giveUpAfterCancelMs, &loop, [&] {
            if (s->running) {
                gaveUp = true;
                loop.quit();
            }
        });
    };
    const auto showDialog = [&] {
        if (!dialog) {
            dialog = std::make_unique<ProgressDialog>(owner_, ProgressPlan{work.title, work.databases, work.percentages},
                                                      onCancel);
            s->dialog = dialog.get();
            dialog->AddMessages(s->pending);
            s->pending.clear();
            dialog->Start(clock);
            dialog->open();
        }
        dialog->SetWaiting(waiting);
    };

    // Each wait ends when the work ends, the user cancels, the owner closes,
    // or the application quits, which ends every loop at once.
    if (waiting) {
        showDialog();
        loop.exec();
        if (stoppedWaiting)
            throw GaveUpWaiting();
        if (s->running || s->shutdown)
            throw ShuttingDown();
        waiting = false;
    }
    if (s->thread.joinable())
        s->thread.join();

    s->running = true;
    s->cancelRequested = false;
    s->cancel = work.cancel;
    s->pending.clear();
    {
        std::lock_guard lock(s->mutex);
        s->ended = false;
        s->error = nullptr;
    }
    s->thread = std::thread([weak = std::weak_ptr<State>(s), generation, run = std::move(work.run)] {
        std::exception_ptr error;
        {
            QueuedProgress progress(weak, generation);
            try {
                run(progress);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (const auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->error = error;
            state->ended = true;
            state->endedChanged.notify_all();
        }
        QMetaObject::invokeMethod(qApp, [weak] {
            const auto state = weak.lock();
            if (!state)
                return;
            state->running = false;
            if (state->loop)
                state->loop->quit();
        }, Qt::QueuedConnection);
    });

    if (dialog) {
        dialog->SetWaiting(false);
    } else {
        // A quick command shows no dialog; until the dialog takes over, clicks
        // on the window are held back so that no second command starts.
        QTimer delay;
        delay.setSingleShot(true);
        QObject::connect(&delay, &QTimer::timeout, &loop, [&] {
            delayOver = true;
            loop.quit();
        });
        delay.start(bounds_.dialogDelayMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (s->running && !s->shutdown && delayOver)
            showDialog();
    }
    if (s->running && !s->shutdown && dialog)
        loop.exec();
    if (dialog)
        dialog->hide();

    if (s->running) {
        if (gaveUp)
            throw GaveUpWaiting(); // the worker goes on until the driver gives up; its outcome is dropped
        // Closing: the work has been cancelled, and the runner's destructor
        // waits for it within its bound.
        throw ShuttingDown();
    }
    s->thread.join();
    s->cancel = nullptr;
    std::exception_ptr error;
    {
        std::lock_guard lock(s->mutex);
        error = std::exchange(s->error, nullptr);
    }
    if (s->shutdown)
        throw ShuttingDown();
    if (error) {
        if (s->cancelRequested)
            throw Cancelled(ServerErrors(error));
        std::rethrow_exception(SayingLostConnection(error));
    }
}

} // namespace orvandel
