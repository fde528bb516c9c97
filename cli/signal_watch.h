#pragma once
// SIGINT and SIGTERM as orvandel-cli's cancel: the signals are blocked in
// every thread and taken by a thread of their own with sigwait, so that the
// cancel runs as ordinary code, never inside a signal handler.

#include <functional>
#include <pthread.h>
#include <thread>

namespace orvandel::cli {

// Blocks SIGINT, SIGTERM and the watcher's own stop signal in the calling
// thread and in every thread it starts afterwards: call it first in main.
void BlockWatchedSignals();

class SignalWatch {
public:
    // onCancel: the first SIGINT or SIGTERM. A second SIGINT calls onAbort,
    // which must not return (it ends the process).
    SignalWatch(std::function<void()> onCancel, std::function<void()> onAbort);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::thread thread_;
};

} // namespace orvandel::cli
