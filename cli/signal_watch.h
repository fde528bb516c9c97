#pragma once
// SIGINT, SIGTERM and SIGHUP as orvandel-cli's cancel: the signals are
// blocked in every thread and taken by a thread of their own with sigwait,
// so that the cancel runs as ordinary code, never inside a signal handler.
// SIGPIPE is ignored: a closed output is a write error the run reports, not
// the end of a batch half sent.

#include <chrono>
#include <functional>
#include <pthread.h>
#include <thread>

namespace orvandel::cli {

// Blocks SIGINT, SIGTERM, SIGHUP and the watcher's own stop signal in the
// calling thread and in every thread it starts afterwards, and ignores
// SIGPIPE: call it first in main.
void BlockWatchedSignals();

// What a signal asks for, given the ones before it. The first of SIGINT,
// SIGTERM or SIGHUP cancels; any later one is already that cancel, except a
// SIGINT at least kAbortGap after the first: a person pressing Ctrl+C again
// because the server does not answer. Two SIGINTs in the same instant (a
// terminal's group and `timeout -s INT` send them so) count as one.
class SignalRule {
public:
    enum class Action { Cancel, Abort, None };
    static constexpr std::chrono::milliseconds kAbortGap{1000};
    Action Take(int signal, std::chrono::steady_clock::time_point at);

private:
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point first_;
};

class SignalWatch {
public:
    // onCancel: the first cancelling signal. onAbort: a later SIGINT as
    // SignalRule says; it must not return (it ends the process). Both run on
    // the watch's thread.
    SignalWatch(std::function<void()> onCancel, std::function<void()> onAbort);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::thread thread_;
};

} // namespace orvandel::cli
