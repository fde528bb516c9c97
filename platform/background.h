#pragma once
// Long server work off the UI thread: the window keeps painting and answering
// the desktop while a command runs, a progress dialog shows what runs, and the
// user can cancel it.

#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace orvandel {

// What running work may tell the window. Called on the worker thread; the
// texts reach the dialog through queued calls only.
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    virtual void Message(const QString& text) = 0;
};

struct BackgroundWork {
    QString title;                           // what runs, e.g. "正在备份数据库"
    std::function<void(WorkProgress&)> run;  // runs on the worker thread
    std::function<void()> cancel;            // runs on the UI thread; makes run() end soon
};

// Thrown by Run() when the window is closing: the command ends without a box.
class ShuttingDown : public std::exception {
public:
    const char* what() const noexcept override { return "shutting down"; }
};

// Thrown by Run() when the user gave up waiting for work that could not be
// cancelled (a connection being made); the work's late outcome is discarded.
class GaveUpWaiting : public std::runtime_error {
public:
    GaveUpWaiting() : std::runtime_error("操作已取消") {}
};

class BackgroundRunner {
public:
    // owner: the window the progress dialog is modal to.
    explicit BackgroundRunner(QWidget* owner);
    ~BackgroundRunner();

    // Runs on the UI thread and returns when the work has ended, rethrowing
    // what it threw. One piece of work at a time: input to the owner is held
    // back until the progress dialog, shown after DialogDelay(), takes over.
    void Run(BackgroundWork work);

    bool Busy() const;
    // Cancels the running work; Run() then throws ShuttingDown. Should the
    // work not end within the bound, the process ends with code 0.
    void Shutdown();

    static int DialogDelayMs() { return 500; }

    struct State; // background.cpp; shared with the worker thread

private:
    QWidget* owner_;
    std::shared_ptr<State> state_;
};

} // namespace orvandel
