#pragma once
// Long work off the UI thread: the window keeps painting and answering the
// desktop while a command runs, a progress dialog shows what runs, and the
// user can cancel it. It knows no server: the work says what to show.

#include "commands/progress_status.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

class QWidget;

namespace orvandel {

using WorkStatus = ProgressStatus;

// What running work may tell the window. Called on the worker thread; it
// reaches the dialog through queued calls only, at most 30 times a second.
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    // An error is never dropped on its way to the dialog; information at a
    // whole instance's pace may be (the run's log keeps every line).
    enum class Kind { Information, Error };
    virtual void Line(const QString& text, Kind kind) = 0;
    void Line(const QString& text) { Line(text, Kind::Information); }
    virtual void Status(const WorkStatus& status) = 0;
};

struct BackgroundWork {
    QString title;                           // what runs, e.g. "正在备份数据库"
    std::function<void(WorkProgress&)> run;  // runs on the worker thread
    std::function<void()> cancel;            // runs on the UI thread; makes run() end soon
    QString gaveUpText;                      // the message of GaveUpWaiting for this work
    // false: closing the owner does not cancel the work, which then runs to
    // its end within Bounds::shutdownMs (a batch that must not stop halfway).
    bool cancelOnClose = true;
};

// Thrown by Run() when the window is closing: the command ends without a box.
class ShuttingDown : public std::exception {
public:
    const char* what() const noexcept override { return "shutting down"; }
};

// Thrown by Run() when the user stopped waiting: for cancelled work that did
// not end in time (a connection being made), whose late outcome is then
// discarded, or for the previous command to end, so that this one never started.
class GaveUpWaiting : public std::runtime_error {
public:
    explicit GaveUpWaiting(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class BackgroundRunner {
public:
    struct Bounds {
        int dialogDelayMs = 500;         // quick work shows no dialog
        int giveUpAfterCancelMs = 2000;  // how long cancelled work may take before the dialog stops waiting
        int shutdownMs = 10000;          // how long a closing program waits for work
    };

    // owner: the window the progress dialog is modal to.
    explicit BackgroundRunner(QWidget* owner) : BackgroundRunner(owner, Bounds{}) {}
    BackgroundRunner(QWidget* owner, Bounds bounds);
    // Cancels work that still runs (unless it asked not to be) and waits for
    // it within Bounds::shutdownMs, since it uses objects of the owner; past
    // that the process ends with 0.
    ~BackgroundRunner();

    // Runs on the UI thread and returns when the work has ended, rethrowing
    // what it threw, unchanged. One piece of work at a time: while work given
    // up earlier still runs, the dialog says so at once and this work waits
    // for it. Until the dialog is shown, input to the owner is held back.
    void Run(BackgroundWork work);

    // True while a worker runs, abandoned work included.
    bool Busy() const;
    // The owner is closing: cancels the work (unless it asked not to be),
    // hides the dialog and ends a waiting Run() with ShuttingDown; later calls
    // of Run() throw it at once.
    void Shutdown();

    struct State; // background.cpp; shared with the worker thread

private:
    struct Call; // one Run()
    void OnCancel(State& s, Call& call);
    void WaitForPrevious(State& s, Call& call, const BackgroundWork& work);
    void StartWorker(State& s, BackgroundWork& work);
    void WaitForWork(State& s, Call& call, const BackgroundWork& work);
    void Finish(State& s);

    QWidget* owner_;
    Bounds bounds_;
    std::shared_ptr<State> state_;
};

} // namespace orvandel
