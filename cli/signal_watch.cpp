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
    sigaddset(&set, SIGHUP);
    sigaddset(&set, kStopSignal);
    return set;
}

} // namespace

void BlockWatchedSignals()
{
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

SignalRule::Action SignalRule::Take(int signal, std::chrono::steady_clock::time_point at)
{
    if (signal != SIGINT && signal != SIGTERM && signal != SIGHUP)
        return Action::None;
    if (!cancelled_) {
        cancelled_ = true;
        first_ = at;
        return Action::Cancel;
    }
    return signal == SIGINT && at - first_ >= kAbortGap ? Action::Abort : Action::None;
}

SignalWatch::SignalWatch(std::function<void()> onCancel, std::function<void()> onAbort)
    : thread_([onCancel = std::move(onCancel), onAbort = std::move(onAbort)] {
          const sigset_t set = WatchedSignals();
          SignalRule rule;
          for (;;) {
              int signal = 0;
              if (sigwait(&set, &signal) != 0)
                  continue;
              if (signal == kStopSignal)
                  return;
              switch (rule.Take(signal, std::chrono::steady_clock::now())) {
              case SignalRule::Action::Cancel:
                  onCancel();
                  break;
              case SignalRule::Action::Abort:
                  onAbort();
                  break;
              case SignalRule::Action::None:
                  break;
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
