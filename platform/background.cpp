#include "platform/background.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvandel {

namespace {

// How long cancelled work may take to end before the dialog stops waiting for
// it; only a connection being made takes that long, since the driver cannot
// cancel a login.
constexpr int kGiveUpAfterCancelMs = 2000;
// How long a closing window waits for cancelled work.
constexpr int kShutdownBoundMs = 10000;

class ProgressDialog final : public QDialog {
public:
    ProgressDialog(QWidget* owner, const QString& title, std::function<void()> onCancel)
        : QDialog(owner), onCancel_(std::move(onCancel))
    {
        setObjectName(QStringLiteral("progress"));
        setWindowTitle(QStringLiteral("Orvandel"));
        setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(this);
        title_ = new QLabel(title + QStringLiteral("……"), this);
        title_->setObjectName(QStringLiteral("progressTitle"));
        elapsed_ = new QLabel(this);
        elapsed_->setObjectName(QStringLiteral("progressElapsed"));
        messages_ = new QPlainTextEdit(this);
        messages_->setObjectName(QStringLiteral("progressMessages"));
        messages_->setReadOnly(true);
        messages_->setMinimumSize(420, 140);
        cancel_ = new QPushButton(QStringLiteral("取消"), this);
        cancel_->setObjectName(QStringLiteral("progressCancel"));
        cancel_->setAutoDefault(false);
        layout->addWidget(title_);
        layout->addWidget(elapsed_);
        layout->addWidget(messages_);
        layout->addWidget(cancel_, 0, Qt::AlignRight);
        connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
        ticker_.setInterval(1000);
        connect(&ticker_, &QTimer::timeout, this, [this] { ShowElapsed(); });
    }

    void Start(const QElapsedTimer& clock)
    {
        clock_ = clock;
        ShowElapsed();
        ticker_.start();
    }
    void AddMessage(const QString& text) { messages_->appendPlainText(text); }

    void reject() override { Cancel(); } // Esc and the close button cancel; the dialog closes when the work ends

private:
    void Cancel()
    {
        if (cancelled_)
            return;
        cancelled_ = true;
        cancel_->setEnabled(false);
        title_->setText(title_->text() + QStringLiteral("（正在取消）"));
        onCancel_();
    }
    void ShowElapsed()
    {
        const qint64 s = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
        elapsed_->setText(QStringLiteral("已用时间：%1:%2:%3")
                              .arg(s / 3600, 2, 10, QLatin1Char('0'))
                              .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(s % 60, 2, 10, QLatin1Char('0')));
    }

    std::function<void()> onCancel_;
    QLabel* title_;
    QLabel* elapsed_;
    QPlainTextEdit* messages_;
    QPushButton* cancel_;
    QTimer ticker_;
    QElapsedTimer clock_;
    bool cancelled_ = false;
};

} // namespace

// Shared with the worker thread, which may outlive a Run() that gave up waiting.
struct BackgroundRunner::State {
    // UI thread only.
    bool running = false;
    bool finished = false;
    bool shutdown = false;
    bool cancelRequested = false;
    std::function<void()> cancel;
    QPointer<QEventLoop> loop;
    QPointer<ProgressDialog> dialog;
    QStringList pending; // messages that came before the dialog
    std::thread thread;
    // Written by the worker before it posts the end of the work.
    std::mutex mutex;
    std::exception_ptr error;
};

namespace {

class QueuedProgress final : public WorkProgress {
public:
    explicit QueuedProgress(std::weak_ptr<BackgroundRunner::State> state) : state_(std::move(state)) {}
    void Message(const QString& text) override;

private:
    std::weak_ptr<BackgroundRunner::State> state_;
};

} // namespace

void QueuedProgress::Message(const QString& text)
{
    QMetaObject::invokeMethod(qApp, [state = state_, text] {
        const auto s = state.lock();
        if (!s)
            return;
        if (s->dialog)
            s->dialog->AddMessage(text);
        else
            s->pending << text;
    }, Qt::QueuedConnection);
}

BackgroundRunner::BackgroundRunner(QWidget* owner) : owner_(owner), state_(std::make_shared<State>()) {}

BackgroundRunner::~BackgroundRunner()
{
    // The work uses objects of the owner; it must not outlive them.
    if (state_->cancel && state_->running && !state_->finished)
        state_->cancel();
    if (state_->thread.joinable())
        state_->thread.join();
}

bool BackgroundRunner::Busy() const
{
    return state_->running;
}

void BackgroundRunner::Shutdown()
{
    const auto s = state_;
    s->shutdown = true;
    if (!s->running)
        return;
    if (s->cancel && !s->cancelRequested) {
        s->cancelRequested = true;
        s->cancel();
    }
    QTimer::singleShot(kShutdownBoundMs, qApp, [weak = std::weak_ptr<State>(s)] {
        const auto alive = weak.lock();
        if (alive && alive->running)
            std::_Exit(0); // the window is gone from the user's view; do not hang on a dead server
    });
}

void BackgroundRunner::Run(BackgroundWork work)
{
    const auto s = state_;
    // Work abandoned earlier still owns the data layer: wait for it first.
    if (s->running) {
        QEventLoop wait;
        s->loop = &wait;
        if (!s->finished)
            wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (s->thread.joinable())
        s->thread.join();
    if (s->shutdown)
        throw ShuttingDown();

    s->running = true;
    s->finished = false;
    s->cancelRequested = false;
    s->cancel = work.cancel;
    s->pending.clear();
    s->error = nullptr;
    QElapsedTimer clock;
    clock.start();

    QEventLoop loop;
    s->loop = &loop;
    s->thread = std::thread([weak = std::weak_ptr<State>(s), run = std::move(work.run)] {
        std::exception_ptr error;
        {
            QueuedProgress progress(weak);
            try {
                run(progress);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (const auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->error = error;
        }
        QMetaObject::invokeMethod(qApp, [weak] {
            const auto state = weak.lock();
            if (!state)
                return;
            state->finished = true;
            state->running = false;
            if (state->loop)
                state->loop->quit();
        }, Qt::QueuedConnection);
    });

    // A quick command shows no dialog; until the dialog takes over, clicks on
    // the window are held back so that no second command starts.
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    delay.start(DialogDelayMs());
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    bool gaveUp = false;
    if (!s->finished && !s->shutdown) {
        ProgressDialog dialog(owner_, work.title, [s, &loop, &gaveUp] {
            s->cancelRequested = true;
            if (s->cancel)
                s->cancel();
            QTimer::singleShot(kGiveUpAfterCancelMs, &loop, [s, &loop, &gaveUp] {
                if (!s->finished) {
                    gaveUp = true;
                    loop.quit();
                }
            });
        });
        s->dialog = &dialog;
        for (const QString& text : std::as_const(s->pending))
            dialog.AddMessage(text);
        s->pending.clear();
        dialog.Start(clock);
        dialog.open();
        if (!s->finished)
            loop.exec();
        dialog.hide();
    }
    if (!s->finished && s->shutdown)
        loop.exec(QEventLoop::ExcludeUserInputEvents); // Shutdown() bounds this wait
    s->loop = nullptr;

    if (gaveUp && !s->finished) {
        // The worker goes on until the driver gives up; its outcome is dropped.
        throw GaveUpWaiting();
    }
    s->thread.join();
    s->cancel = nullptr;
    std::exception_ptr error;
    {
        std::lock_guard lock(s->mutex);
        error = std::exchange(s->error, nullptr);
    }
    if (s->shutdown) {
        QTimer::singleShot(0, owner_, [owner = QPointer<QWidget>(owner_)] {
            if (owner)
                owner->close();
        });
        throw ShuttingDown();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace orvandel
