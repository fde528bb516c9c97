#include "dataaccess/dblib_ending.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>

namespace orvandel {

namespace {

using dblib::Clock;

// How long the server has to acknowledge an attention before the connection
// is given up. A live server answers at once.
constexpr auto kAttentionGrace = std::chrono::seconds(2);

// FreeTDS asks the interrupt handler only after a second without data, so
// a batch whose messages come more often than that would never see a
// cancel. A signal with a handler that does nothing cuts its wait short
// (poll fails with EINTR) and FreeTDS asks the handler at once. 0: none
// could be had, and a cancel waits for the next quiet second.
std::atomic<int> g_wakeSignal{0};

int WakeSignal() { return g_wakeSignal.load(); }

constexpr int kNudges = 150;
constexpr auto kNudgeInterval = std::chrono::milliseconds(20);

} // namespace

namespace dblib {

void InstallWakeSignal()
{
    const int signal = SIGRTMIN + 5;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return; // someone else's: left alone
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0; // no SA_RESTART: the wait must end
    if (sigaction(signal, &wake, nullptr) == 0)
        g_wakeSignal.store(signal);
}

int CheckInterrupt(void* proc)
{
    DblibConnection::State* s = StateOf(static_cast<DBPROCESS*>(proc));
    return s && s->WantsInterrupt() ? TRUE : FALSE;
}

// Makes FreeTDS report a time-out, where OnTimeout decides between the attention and giving up.
int HandleInterrupt(void*) { return INT_CANCEL; }

void SendAttention(DblibConnection::State& s)
{
    s.attentionAt = Clock::now();
    s.attentionForCancel = s.Cancelled();
    s.attentionSent.store(true);
    s.api->cancel(s.proc);
}

void Conclude(const DblibConnection::State& s, bool cutShort, BatchOutcome& out)
{
    const bool dead = s.api->dead(s.proc);
    out.connectionLost = dead || cutShort;
    const bool cancelled = s.attentionAt ? s.attentionForCancel : false;
    if (s.attentionAt)
        out.ending = cancelled ? BatchOutcome::Ending::Cancelled : BatchOutcome::Ending::TimedOut;
    else if (s.protocolError)
        out.ending = BatchOutcome::Ending::ProtocolError;
    else if (out.connectionLost)
        out.ending = BatchOutcome::Ending::ConnectionLost;
}

} // namespace dblib

bool DblibConnection::State::WantsInterrupt() const
{
    if (!running)
        return false;
    const auto now = Clock::now();
    if (!attentionAt)
        return Due();
    return now >= *attentionAt + kAttentionGrace;
}

int DblibConnection::State::OnTimeout()
{
    if (loggingIn || !running) {
        loginTimedOut = loggingIn;
        return INT_CANCEL;
    }
    const auto now = Clock::now();
    if (!attentionAt) {
        if (!Due())
            return INT_CONTINUE;
        attentionAt = now;
        attentionForCancel = Cancelled();
        attentionSent.store(true);
        // FreeTDS sends the attention and reads on to its acknowledgement.
        return INT_TIMEOUT;
    }
    if (now < *attentionAt + kAttentionGrace)
        return INT_CONTINUE;
    abandoned = true;
    return INT_CANCEL;
}

void DblibConnection::Nudge()
{
    State& s = *s_;
    const int signal = WakeSignal();
    std::lock_guard lock(s.nudgeMutex);
    if (signal == 0 || !s.nudgeable.load() || s.nudger.joinable())
        return;
    s.nudger = std::thread([&s, signal] {
        // A signal that comes while FreeTDS reads rather than waits is lost;
        // the next one will find it waiting again.
        for (int i = 0; i < kNudges && s.nudgeable.load() && !s.attentionSent.load(); ++i) {
            pthread_kill(s.worker, signal);
            std::this_thread::sleep_for(kNudgeInterval);
        }
    });
}

} // namespace orvandel
