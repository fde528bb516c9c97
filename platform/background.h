#pragma once
// Long server work off the UI thread: the window keeps painting and answering
// the desktop while a command runs, a progress dialog shows what runs, and the
// user can cancel it.

#include "dataaccess/errors.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

class QWidget;

namespace orvandel {

// What running work may tell the window. Called on the worker thread; the
// records reach the dialog through queued calls only.
class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    virtual void Message(const DiagRecord& record) = 0;
};

struct BackgroundWork {
    QString title;                           // what runs, e.g. "正在备份数据库"
    std::function<void(WorkProgress&)> run;  // runs on the worker thread
    std::function<void()> cancel;            // runs on the UI thread; makes run() end soon
    QStringList databases = {};              // the checked databases in the batch's order, if it walks them
    bool percentages = false;                // the server reports each database's percentage (backups)
};

// Thrown by Run() when the window is closing: the command ends without a box.
class ShuttingDown : public std::exception {
public:
    const char* what() const noexcept override { return "shutting down"; }
};

// Thrown by Run() when the user cancelled and the work ended without
// finishing; the server's errors of the batch, if any, follow on lines of their own.
class Cancelled : public std::runtime_error {
public:
    explicit Cancelled(const QString& serverErrors = {});
};

// Thrown by Run() when the user stopped waiting: for work that could not be
// cancelled (a connection being made), whose late outcome is then discarded,
// or for the previous command to end, so that this one never started.
class GaveUpWaiting : public Cancelled {
public:
    GaveUpWaiting() = default;
};

class BackgroundRunner {
public:
    struct Bounds {
        int dialogDelayMs = 500;         // quick work shows no dialog
        int giveUpAfterCancelMs = 2000;  // how long cancelled work may take before the dialog stops waiting
        int shutdownMs = 10000;          // how long a closing program waits for cancelled work
    };

    // owner: the window the progress dialog is modal to.
    explicit BackgroundRunner(QWidget* owner) : BackgroundRunner(owner, Bounds{}) {}
    BackgroundRunner(QWidget* owner, Bounds bounds);
    // Cancels work that still runs and waits for it within Bounds::shutdownMs,
    // since it uses objects of the owner; past that the process ends with 0.
    ~BackgroundRunner();

    // Runs on the UI thread and returns when the work has ended, rethrowing
    // what it threw; a lost connection is said so in Chinese above the
    // driver's text. One piece of work at a time: while work given up earlier
    // still runs, the dialog says so at once and this work waits for it.
    // Until the dialog is shown, input to the owner is held back.
    void Run(BackgroundWork work);

    // True while a worker runs, abandoned work included.
    bool Busy() const;
    // The owner is closing: cancels the work, hides the dialog and ends a
    // waiting Run() with ShuttingDown; later calls of Run() throw it at once.
    void Shutdown();

    struct State; // background.cpp; shared with the worker thread

private:
    QWidget* owner_;
    Bounds bounds_;
    std::shared_ptr<State> state_;
};

} // namespace orvandel
