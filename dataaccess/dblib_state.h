#pragma once
// What the parts of the db-lib path share of one connection: its state, as
// the handlers find it.

#include "dataaccess/dblib.h"
#include "dataaccess/dblib_library.h"

#include <sybdb.h>

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvandel {

namespace dblib {
using Clock = std::chrono::steady_clock;
} // namespace dblib

// What the handlers know of one connection, or of the login under way.
struct DblibConnection::State {
    using Clock = dblib::Clock;

    const dblib::Sybdb* api = nullptr;
    DBPROCESS* proc = nullptr;

    // The statement or login under way; touched by the handlers on the thread
    // that runs it, apart from the cancel flag.
    bool loggingIn = false;
    bool running = false;
    const std::atomic<bool>* cancel = nullptr;
    const MessageHandler* onMessage = nullptr;
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> attentionAt;
    bool attentionForCancel = false;
    bool abandoned = false;     // the acknowledgement did not come; the socket was closed
    bool protocolError = false; // FreeTDS could not read the reply
    bool lost = false;          // the connection broke
    bool loginTimedOut = false;
    // For Nudge, from other threads: the thread in Run, while it is there.
    std::atomic<bool> nudgeable{false};
    std::atomic<bool> attentionSent{false};
    pthread_t worker{};
    std::mutex nudgeMutex;
    std::thread nudger;
    // The login's errors, for its failure; a statement's records go to its
    // listener as they come and are kept nowhere.
    std::vector<DiagRecord> loginErrors;
    bool anyError = false;         // the statement under way had an error
    std::size_t serverRecords = 0; // how many messages the server sent
    // SYBEICONVI warnings so far, and how many there were when the last
    // server message was handed over. db-lib warns once for each text it
    // changed, as it reads it: a message's before its handler runs, a row's
    // cells before dbnextrow returns the row.
    std::size_t unconverted = 0;
    std::size_t unconvertedAtMessage = 0;

    bool Cancelled() const { return cancel && cancel->load(); }
    // The cancel was asked for, or the deadline has passed.
    bool Due() const { return Cancelled() || (deadline && Clock::now() >= *deadline); }
    // The same, cheap enough for every row: the coarse clock is a few
    // nanoseconds and a few milliseconds coarse.
    std::int64_t coarseDeadline = 0; // ns of CLOCK_MONOTONIC_COARSE; 0: none
    bool DueCheap() const
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true;
        if (coarseDeadline == 0)
            return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec >= coarseDeadline;
    }
    // Called by the interrupt check after a second without data.
    bool WantsInterrupt() const; // dblib_ending.cpp
    int OnTimeout();             // dblib_ending.cpp
};

namespace dblib {

// The login under way on this thread: its DBPROCESS carries no user data yet.
extern thread_local DblibConnection::State* t_login;

inline DblibConnection::State* StateOf(DBPROCESS* proc)
{
    if (proc) {
        if (const Sybdb* api = g_api.load())
            if (auto* s = reinterpret_cast<DblibConnection::State*>(api->getuserdata(proc)))
                return s;
    }
    return t_login;
}

} // namespace dblib

} // namespace orvandel
