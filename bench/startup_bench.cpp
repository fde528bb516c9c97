// Start-up as the user meets it: the program started as a process of its own
// on an X server (Xvfb, started here), timed from exec until its window's
// first pixels have reached the server (the DAMAGE extension), with its CPU
// time until then and its memory once it has been idle for a while; beside
// it, the same for the reference window (bench/reference_window.cpp), which
// shows the same widgets, texts and fonts and does nothing else, in
// alternating order.
// First starts, each in a session of its own (the median of three pairs'
// ratios), are reported apart from the steady state (the median of each
// round's ratio, the rounds after the first).
// Targets, program / reference window: first paint <= 1.0, CPU until the
// first paint <= 1.10, idle memory (VmRSS) <= 1.05; first and steady.
// Both run as on a desktop, with a session bus (a private dbus-daemon,
// started here): without one, Qt's first use of the bus forks a launcher
// and waits for it, which no desktop session does.
// ORVANDEL_BENCH_PROGRAM names another build of the program, e.g. the
// installed one.

#include "bench/bench_report.h"
#include "bench/spawn.h"
#include "bench/x_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvandel::bench;

namespace {

constexpr auto kIdle = std::chrono::milliseconds(1500);
constexpr double kPaintTimeoutMs = 20000;
constexpr int kFirstStarts = 3;

struct Started {
    double paintedMs = -1; // exec -> first pixels of its window in the server
    double mappedMs = -1;
    double cpuToPaintMs = -1;
    double cpuToIdleMs = -1;
    double rssKb = 0; // once idle
    double hwmKb = 0; // the peak until then
};

class Session {
public:
    Session() : watch_(x_.Display(), true) {}

    // Runs the program until it has been idle for kIdle after its first paint.
    Started Run(const std::string& program)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0
                && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0
                && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("DISPLAY=" + x_.Display());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.Address());
        env.push_back("XDG_RUNTIME_DIR=" + runtime_.Path());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

        watch_.Clear();
        Started result;
        pid_t child = -1;
        const double start = MonotonicMs();
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start " + program);
        watch_.Follow(child);
        PixelWatch::Map map{};
        PixelWatch::Damage paint{};
        while (MonotonicMs() - start < kPaintTimeoutMs) {
            if (map.window == 0)
                map = watch_.FirstMap(start);
            if (map.window != 0 && (paint = watch_.FirstDamageRecord(map.window, start)).atMs != 0)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        watch_.Follow(0);
        if (paint.atMs != 0) {
            result.mappedMs = map.atMs - start;
            result.paintedMs = paint.atMs - start;
            result.cpuToPaintMs = paint.cpuMs;
        }
        std::this_thread::sleep_for(kIdle);
        result.rssKb = StatusKb(child, "VmRSS");
        result.hwmKb = StatusKb(child, "VmHWM");
        clockid_t clock{};
        timespec t{};
        if (clock_getcpuclockid(child, &clock) == 0 && clock_gettime(clock, &t) == 0)
            result.cpuToIdleMs = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return result;
    }

private:
    RuntimeDir runtime_;
    XServer x_;
    SessionBus bus_;
    PixelWatch watch_;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Failed(const Started& s)
{
    return s.paintedMs < 0 || s.cpuToPaintMs < 0 || s.rssKb == 0;
}

struct Ratios {
    std::vector<double> paint, cpu, cpuIdle, rss, hwm;
    void Add(const Started& program, const Started& reference)
    {
        paint.push_back(program.paintedMs / reference.paintedMs);
        cpu.push_back(program.cpuToPaintMs / reference.cpuToPaintMs);
        cpuIdle.push_back(program.cpuToIdleMs / reference.cpuToIdleMs);
        rss.push_back(program.rssKb / reference.rssKb);
        hwm.push_back(program.hwmKb / reference.hwmKb);
    }
};

void Report(benchmark::State& state, const char* stage, const std::vector<Started>& program,
            const std::vector<Started>& reference, const Ratios& r)
{
    const auto median = [](const std::vector<Started>& runs, double Started::*field) {
        std::vector<double> v;
        for (const Started& s : runs)
            v.push_back(s.*field);
        return Median(v);
    };
    const std::string s = stage;
    state.counters[s + "_program_paint_ms"] = median(program, &Started::paintedMs);
    state.counters[s + "_reference_paint_ms"] = median(reference, &Started::paintedMs);
    state.counters[s + "_program_map_ms"] = median(program, &Started::mappedMs);
    state.counters[s + "_reference_map_ms"] = median(reference, &Started::mappedMs);
    state.counters[s + "_program_cpu_ms"] = median(program, &Started::cpuToPaintMs);
    state.counters[s + "_reference_cpu_ms"] = median(reference, &Started::cpuToPaintMs);
    state.counters[s + "_program_idle_MB"] = median(program, &Started::rssKb) / 1024;
    state.counters[s + "_reference_idle_MB"] = median(reference, &Started::rssKb) / 1024;
    const std::string how = s == "first" ? "first start in a new session (median of 3 pairs)"
                                         : "steady (median of each round's ratio)";
    Target("start-up / reference window, exec -> first paint reached the X server, " + how, Median(r.paint), 1.0);
    Target("start-up / reference window, CPU until the first paint, " + how, Median(r.cpu), 1.10);
    Target("start-up / reference window, idle memory (VmRSS), " + how, Median(r.rss), 1.05);
    Figure("start-up / reference window, CPU until idle, " + how, Median(r.cpuIdle));
    Figure("start-up / reference window, peak memory until idle (VmHWM), " + how, Median(r.hwm));
}

void StartUp(benchmark::State& state)
{
    const char* other = std::getenv("ORVANDEL_BENCH_PROGRAM");
    const std::string program = other && *other ? other : ORVANDEL_PROGRAM;
    const std::string reference = ORVANDEL_REFERENCE_WINDOW;
    state.SetLabel(program);
    // The first start of each meets a session of its own, a fresh X server
    // and session bus, so that neither inherits what the other's start warmed
    // there. One untimed start before them reads the toolkit's files, which
    // both share, as on a desktop where other Qt programs have run.
    const auto startInANewSession = [](const std::string& executable) {
        Session session;
        return session.Run(executable);
    };
    startInANewSession(reference);
    std::vector<Started> programFirst, referenceFirst;
    Ratios first;
    for (int i = 0; i < kFirstStarts; ++i) {
        Started p, r;
        if (i % 2 == 0) {
            p = startInANewSession(program);
            r = startInANewSession(reference);
        } else {
            r = startInANewSession(reference);
            p = startInANewSession(program);
        }
        if (Failed(p) || Failed(r)) {
            state.SkipWithError("a window did not paint");
            return;
        }
        programFirst.push_back(p);
        referenceFirst.push_back(r);
        first.Add(p, r);
    }

    Session session;
    std::vector<Started> programRuns, referenceRuns;
    Ratios steady;
    int round = 0;
    for (auto _ : state) {
        Started p, r;
        if (round % 2 == 0) {
            p = session.Run(program);
            r = session.Run(reference);
        } else {
            r = session.Run(reference);
            p = session.Run(program);
        }
        if (Failed(p) || Failed(r)) {
            state.SkipWithError("a window did not paint");
            return;
        }
        state.SetIterationTime(p.paintedMs / 1e3);
        // The first start in this session is neither first nor steady.
        if (round++ > 0) {
            programRuns.push_back(p);
            referenceRuns.push_back(r);
            steady.Add(p, r);
        }
    }
    Report(state, "first", programFirst, referenceFirst, first);
    Report(state, "steady", programRuns, referenceRuns, steady);
}

BENCHMARK(StartUp)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTargets();
    return 0;
}
