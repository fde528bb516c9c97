#include "cli/signal_watch.h"

#include <csignal>

namespace orvandel::cli {

namespace {

// Sent by the destructor to end the watch.
constexpr int kStopSignal = SIGUSR2;

sigset_t WatchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kStopSignal);
    return set;
}

} // namespace

void BlockWatchedSignals()
{
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(std::function<void()> onCancel, std::function<void()> onAbort)
    : thread_([onCancel = std::move(onCancel), onAbort = std::move(onAbort)] {
          const sigset_t set = WatchedSignals();
          bool cancelled = false;
          for (;;) {
              int signal = 0;
              if (sigwait(&set, &signal) != 0)
                  continue;
              if (signal == kStopSignal)
                  return;
              if (!cancelled) {
                  cancelled = true;
                  onCancel();
              } else if (signal == SIGINT) {
                  onAbort();
              }
          }
      })
{
}

SignalWatch::~SignalWatch()
{
    pthread_kill(thread_.native_handle(), kStopSignal);
    thread_.join();
}

} // namespace orvandel::cli
