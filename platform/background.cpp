#include "platform/background.h"

#include "platform/progress_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace orvandel {

namespace {

// What one update of the dialog takes in: the newest lines of information
// of those that came since the last, and every error. At a whole instance's
// pace (hundreds of thousands of lines) the rest would be laid out and
// scrolled away within the same 33 ms; the run's log keeps every one.
constexpr std::size_t kKeptLines = 100;
// At most 30 updates of the dialog a second, whatever the server's pace.
constexpr qint64 kDrainIntervalMs = 33;

struct PendingLine {
    QString text;
    bool error = false;
};

// Progress on its way to the dialog, or kept until the dialog shows.
struct Pending {
    std::deque<PendingLine> lines;
    std::size_t information = 0; // lines that are not errors
    std::optional<WorkStatus> status;

    void Add(QString line, bool error)
    {
        lines.push_back({std::move(line), error});
        if (error || ++information <= kKeptLines)
            return;
        // The oldest line of information goes; errors ahead of it stay in their place.
        const auto oldest = std::find_if(lines.begin(), lines.end(), [](const PendingLine& l) { return !l.error; });
        lines.erase(oldest);
        --information;
    }
    void Take(Pending&& newer)
    {
        for (PendingLine& line : newer.lines)
            Add(std::move(line.text), line.error);
        if (newer.status)
            status = std::move(newer.status);
    }
    void ShowIn(ProgressDialog& dialog)
    {
        if (status)
            dialog.SetStatus(*status);
        if (!lines.empty()) {
            QStringList texts;
            texts.reserve(qsizetype(lines.size()));
            for (PendingLine& line : lines)
                texts.append(std::move(line.text));
            dialog.AddLines(texts);
        }
        *this = {};
    }
};

} // namespace

// Shared with the worker thread, which may outlive a Run() that gave up waiting.
struct BackgroundRunner::State {
    // UI thread only.
    bool running = false;   // a worker runs, maybe one that a Run() gave up on
    bool shutdown = false;
    bool cancelRequested = false;
    bool cancelOnClose = true;
    std::function<void()> cancel;
    QPointer<QEventLoop> loop;
    QPointer<ProgressDialog> dialog;
    Pending shown;          // what came before the dialog
    QElapsedTimer sinceDrain;
    std::thread thread;

    // The newest work; progress of older work is dropped. Read by workers.
    std::atomic<int> generation{0};

    // Progress from the worker, drained by the UI thread.
    std::mutex inboxMutex;
    Pending inbox;
    bool drainScheduled = false;
    void Drain();
    void ScheduleDrain(std::weak_ptr<State> self);

    // Written by the worker when it is done with everything of the owner.
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = true;
    std::exception_ptr error;

    void RequestCancel()
    {
        if (running && cancel && !cancelRequested) {
            cancelRequested = true;
            cancel();
        }
    }
};

namespace {

class QueuedProgress final : public WorkProgress {
public:
    QueuedProgress(std::weak_ptr<BackgroundRunner::State> state, int generation)
        : state_(std::move(state)), generation_(generation) {}
    void Line(const QString& text, Kind kind) override
    {
        Push([&](Pending& p) { p.Add(text, kind == Kind::Error); });
    }
    void Status(const WorkStatus& status) override
    {
        Push([&](Pending& p) { p.status = status; });
    }

private:
    template <typename Change>
    void Push(Change change)
    {
        const auto s = state_.lock();
        if (!s || s->generation.load() != generation_)
            return;
        bool schedule = false;
        {
            std::lock_guard lock(s->inboxMutex);
            change(s->inbox);
            schedule = !std::exchange(s->drainScheduled, true);
        }
        if (schedule) {
            QMetaObject::invokeMethod(qApp, [state = state_] {
                if (const auto alive = state.lock())
                    alive->ScheduleDrain(state);
            }, Qt::QueuedConnection);
        }
    }

    std::weak_ptr<BackgroundRunner::State> state_;
    int generation_;
};

} // namespace

void BackgroundRunner::State::ScheduleDrain(std::weak_ptr<State> self)
{
    const qint64 since = sinceDrain.isValid() ? sinceDrain.elapsed() : kDrainIntervalMs;
    const int delay = int(std::max<qint64>(0, kDrainIntervalMs - since));
    QTimer::singleShot(delay, qApp, [self] {
        if (const auto alive = self.lock())
            alive->Drain();
    });
}

void BackgroundRunner::State::Drain()
{
    Pending arrived;
    {
        std::lock_guard lock(inboxMutex);
        arrived = std::exchange(inbox, {});
        drainScheduled = false;
    }
    sinceDrain.start();
    shown.Take(std::move(arrived));
    if (dialog)
        shown.ShowIn(*dialog);
}

BackgroundRunner::BackgroundRunner(QWidget* owner, Bounds bounds)
    : owner_(owner), bounds_(bounds), state_(std::make_shared<State>()) {}

BackgroundRunner::~BackgroundRunner()
{
    const auto s = state_;
    if (s->cancelOnClose)
        s->RequestCancel();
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
    if (s->cancelOnClose)
        s->RequestCancel();
    if (s->dialog)
        s->dialog->hide();
    if (s->loop)
        s->loop->quit();
}

namespace {

// The dialog of one Run(), made when it is first needed.
class DialogOf {
public:
    DialogOf(BackgroundRunner::State& s, QWidget* owner, const QElapsedTimer& clock, QString title,
             std::function<void()> onCancel)
        : s_(s), owner_(owner), clock_(clock), title_(std::move(title)), onCancel_(std::move(onCancel)) {}
    ~DialogOf()
    {
        s_.dialog = nullptr;
        s_.shown = {};
    }
    void Show(bool waiting)
    {
        if (!dialog_) {
            dialog_ = std::make_unique<ProgressDialog>(owner_, title_, onCancel_);
            s_.dialog = dialog_.get();
            s_.shown.ShowIn(*dialog_);
            dialog_->Start(clock_);
            dialog_->open();
        }
        dialog_->SetWaiting(waiting);
    }
    bool Shown() const { return dialog_ != nullptr; }
    void Hide()
    {
        if (dialog_)
            dialog_->hide();
    }

private:
    BackgroundRunner::State& s_;
    QWidget* owner_;
    const QElapsedTimer& clock_;
    QString title_;
    std::function<void()> onCancel_;
    std::unique_ptr<ProgressDialog> dialog_;
};

} // namespace

// One Run(): its clock, its loop and its dialog, which first may wait for
// work given up earlier and then shows this work.
struct BackgroundRunner::Call {
    Call(State& s, QWidget* owner, const QString& title, std::function<void()> onCancel)
        : dialog(s, owner, clock, title, std::move(onCancel))
    {
        clock.start();
    }
    QElapsedTimer clock;
    QEventLoop loop;
    bool waiting = false;
    bool stoppedWaiting = false;
    bool gaveUp = false;
    DialogOf dialog;
};

void BackgroundRunner::Run(BackgroundWork work)
{
    const auto s = state_;
    if (s->shutdown)
        throw ShuttingDown();
    ++s->generation; // progress of work given up on no longer shows
    {
        std::lock_guard lock(s->inboxMutex);
        s->inbox = {};
    }
    s->shown = {};
    Call* current = nullptr;
    Call call(*s, owner_, work.title, [&] { OnCancel(*s, *current); });
    current = &call;
    s->loop = &call.loop;
    struct Reset {
        State& s;
        ~Reset() { s.loop = nullptr; }
    } reset{*s};
    WaitForPrevious(*s, call, work);
    StartWorker(*s, work);
    WaitForWork(*s, call, work);
    Finish(*s);
}

void BackgroundRunner::OnCancel(State& s, Call& call)
{
    if (call.waiting) {
        call.stoppedWaiting = true;
        call.loop.quit();
        return;
    }
    s.RequestCancel();
    QTimer::singleShot(bounds_.giveUpAfterCancelMs, &call.loop, [&s, &call] {
        if (s.running) {
            call.gaveUp = true;
            call.loop.quit();
        }
    });
}

// Work given up earlier still runs: the dialog says so at once, and this work
// starts only when that has ended.
void BackgroundRunner::WaitForPrevious(State& s, Call& call, const BackgroundWork& work)
{
    call.waiting = s.running;
    if (call.waiting) {
        call.dialog.Show(true);
        // Ends when the previous work ends, the user cancels, the owner
        // closes, or the application quits, which ends every loop at once.
        call.loop.exec();
        if (call.stoppedWaiting)
            throw GaveUpWaiting(work.gaveUpText);
        if (s.running || s.shutdown)
            throw ShuttingDown();
        call.waiting = false;
    }
    if (s.thread.joinable())
        s.thread.join();
}

void BackgroundRunner::StartWorker(State& s, BackgroundWork& work)
{
    s.running = true;
    s.cancelRequested = false;
    s.cancel = work.cancel;
    s.cancelOnClose = work.cancelOnClose;
    {
        std::lock_guard lock(s.mutex);
        s.ended = false;
        s.error = nullptr;
    }
    s.thread = std::thread([weak = std::weak_ptr<State>(state_), generation = s.generation.load(),
                            run = std::move(work.run)] {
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
}

// Quick work shows no dialog: until the delay has passed, clicks on the
// window are held back so that no second command starts. Then the dialog
// shows until the work ends, or the user stops waiting for cancelled work.
void BackgroundRunner::WaitForWork(State& s, Call& call, const BackgroundWork& work)
{
    if (call.dialog.Shown()) {
        call.dialog.Show(false);
    } else {
        bool delayOver = false;
        QTimer delay;
        delay.setSingleShot(true);
        QObject::connect(&delay, &QTimer::timeout, &call.loop, [&] {
            delayOver = true;
            call.loop.quit();
        });
        delay.start(bounds_.dialogDelayMs);
        call.loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (s.running && !s.shutdown && delayOver)
            call.dialog.Show(false);
    }
    if (s.running && !s.shutdown && call.dialog.Shown())
        call.loop.exec();
    call.dialog.Hide();
    if (s.running) {
        if (call.gaveUp)
            throw GaveUpWaiting(work.gaveUpText); // the worker goes on until the driver gives up; its outcome is dropped
        // Closing: the runner's destructor waits for the work within its bound.
        throw ShuttingDown();
    }
}

void BackgroundRunner::Finish(State& s)
{
    s.thread.join();
    s.cancel = nullptr;
    std::exception_ptr error;
    {
        std::lock_guard lock(s.mutex);
        error = std::exchange(s.error, nullptr);
    }
    if (s.shutdown)
        throw ShuttingDown();
    if (error)
        std::rethrow_exception(error);
}

} // namespace orvandel
