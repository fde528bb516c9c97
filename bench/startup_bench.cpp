// Start-up as the user meets it: the program started as a process of its own
// on an X server (Xvfb, started here), timed from exec until its window is
// mapped, and its memory once it has been idle for a while; beside it, the
// same for a bare Qt Widgets window of the same size and flags
// (bench/bare_window.cpp), in alternating order. First starts, each in a
// session of its own (the median of three pairs), are reported apart from
// the steady state (the median of the rounds after the first; for the
// ratio, the median of each round's ratio).
// Targets: start-up at most 1.3 times the bare window's; idle memory (VmRSS)
// at most 1.3 times the bare window's peak (VmHWM).
// Both run as on a desktop, with a session bus (a private dbus-daemon,
// started here): without one, Qt's first use of the bus forks a launcher
// and waits for it, which no desktop session does.
// ORVANDEL_BENCH_PROGRAM names another build of the program, e.g. the
// installed one.

#include "bench/bench_report.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace orvandel::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIdle = std::chrono::milliseconds(1500);
constexpr auto kMapTimeout = std::chrono::seconds(20);
constexpr int kFirstStarts = 3;

struct Started {
    double mappedMs = -1;
    long rssKb = 0; // once idle
    long hwmKb = 0; // the peak until then
};

// Starts a server that, once ready, writes one line to the file descriptor
// named by its last argument (fdPrefix, then the descriptor's number);
// returns that line, empty if none came.
std::string StartAndReadLine(pid_t& pid, const std::vector<std::string>& arguments, const std::string& fdPrefix)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> args = arguments;
    args.push_back(fdPrefix + std::to_string(fds[1]));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    return line;
}

// A private session bus for the programs started here.
class SessionBus {
public:
    SessionBus()
    {
        address_ = StartAndReadLine(pid_, {"dbus-daemon", "--session", "--nofork"}, "--print-address=");
        if (address_.empty())
            throw std::runtime_error("dbus-daemon gave no address");
    }
    ~SessionBus()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class XServer {
public:
    XServer()
    {
        const std::string number =
            StartAndReadLine(pid_, {"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd"}, "");
        if (number.empty())
            throw std::runtime_error("Xvfb gave no display");
        display_ = ":" + number;
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + display_);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Without a window manager, every top-level window's mapping is told to the root's listeners.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XServer()
    {
        xcb_disconnect(connection_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // Runs the program until it has been idle for kIdle after mapping its window.
    Started Run(const std::string& program, const std::string& busAddress)
    {
        Drain();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0
                && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                env.emplace_back(*e);
        env.push_back("DISPLAY=" + display_);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

        Started result;
        pid_t child = -1;
        const auto start = Clock::now();
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start " + program);
        if (WaitForMap(start + kMapTimeout))
            result.mappedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(kIdle);
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                result.rssKb = std::stol(line.substr(6));
            else if (line.rfind("VmHWM:", 0) == 0)
                result.hwmKb = std::stol(line.substr(6));
        }
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return result;
    }

private:
    bool WaitForMap(Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(connection_))
                return false;
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&p, 1, int(left));
        }
    }
    void Drain()
    {
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    pid_t pid_ = -1;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void StartUp(benchmark::State& state)
{
    const char* other = std::getenv("ORVANDEL_BENCH_PROGRAM");
    const std::string program = other && *other ? other : ORVANDEL_PROGRAM;
    state.SetLabel(program);
    // The first start of each meets a session of its own, a fresh X server
    // and session bus, so that neither inherits what the other's start warmed
    // there. One untimed start before them reads the toolkit's files, which
    // both share, as on a desktop where other Qt programs have run. A first
    // start is taken three times for each, in alternating order, and the
    // median of their ratios taken: a single pair moved by up to half from
    // run to run on this machine.
    const auto startInANewSession = [](const std::string& executable) {
        XServer x;
        SessionBus bus;
        return x.Run(executable, bus.Address());
    };
    startInANewSession(ORVANDEL_BARE_WINDOW);
    std::vector<double> realFirsts, bareFirsts, firstRatios;
    for (int i = 0; i < kFirstStarts; ++i) {
        Started realFirst, bareFirst;
        if (i % 2 == 0) {
            realFirst = startInANewSession(program);
            bareFirst = startInANewSession(ORVANDEL_BARE_WINDOW);
        } else {
            bareFirst = startInANewSession(ORVANDEL_BARE_WINDOW);
            realFirst = startInANewSession(program);
        }
        if (realFirst.mappedMs < 0 || bareFirst.mappedMs < 0) {
            state.SkipWithError("a window was not mapped");
            return;
        }
        realFirsts.push_back(realFirst.mappedMs);
        bareFirsts.push_back(bareFirst.mappedMs);
        firstRatios.push_back(realFirst.mappedMs / bareFirst.mappedMs);
    }

    XServer x;
    SessionBus bus;
    std::vector<Started> real, bare;
    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            real.push_back(x.Run(program, bus.Address()));
            bare.push_back(x.Run(ORVANDEL_BARE_WINDOW, bus.Address()));
        } else {
            bare.push_back(x.Run(ORVANDEL_BARE_WINDOW, bus.Address()));
            real.push_back(x.Run(program, bus.Address()));
        }
        if (real.back().mappedMs < 0 || bare.back().mappedMs < 0) {
            state.SkipWithError("a window was not mapped");
            return;
        }
        state.SetIterationTime(real.back().mappedMs / 1e3);
    }
    const auto steady = [](const std::vector<Started>& runs, auto field) {
        std::vector<double> v;
        for (size_t i = 1; i < runs.size(); ++i)
            v.push_back(double(runs[i].*field));
        return Median(v);
    };
    const double realMs = steady(real, &Started::mappedMs), bareMs = steady(bare, &Started::mappedMs);
    const double realRss = steady(real, &Started::rssKb), realHwm = steady(real, &Started::hwmKb);
    const double bareHwm = steady(bare, &Started::hwmKb);
    state.counters["program_first_ms"] = Median(realFirsts);
    state.counters["bare_first_ms"] = Median(bareFirsts);
    state.counters["program_ms"] = realMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["program_idle_rss_MB"] = realRss / 1024;
    state.counters["program_peak_rss_MB"] = realHwm / 1024;
    state.counters["bare_peak_rss_MB"] = bareHwm / 1024;
    Target("start-up, exec -> window mapped / bare window, first start in a new session (median of 3 pairs)",
           Median(firstRatios), 1.3);
    // The two starts of a round ran moments apart, so their ratio is little
    // moved by what else the machine is doing; the target is checked on the
    // median of these ratios (the medians of each side are printed above).
    std::vector<double> ratios;
    for (size_t i = 1; i < std::min(real.size(), bare.size()); ++i)
        ratios.push_back(real[i].mappedMs / bare[i].mappedMs);
    state.counters["steady_ratio"] = Median(ratios);
    Target("start-up, exec -> window mapped / bare window, steady (median of each round's ratio)", Median(ratios),
           1.3);
    Target("idle memory, program's VmRSS / bare window's VmHWM", realRss / bareHwm, 1.3);
    Target("peak memory until idle, program's VmHWM / bare window's VmHWM", realHwm / bareHwm, 1.3);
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
