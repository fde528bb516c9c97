#pragma once
// A desktop session of the benchmarks' own: an X server (Xvfb) and a session
// bus (dbus-daemon), each a child process, and a watch on what reaches the X
// server's pixels (the DAMAGE extension). A paint counts once its pixels are
// in the server: that is what the user sees, not the toolkit's paint event.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvandel::bench {

// CLOCK_MONOTONIC in ms, the same clock in every process of a run.
inline double MonotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Starts a server that, once ready, writes one line to the file descriptor
// named by its last argument (fdPrefix, then the descriptor's number);
// returns that line, empty if none came.
inline std::string StartAndReadLine(pid_t& pid, const std::vector<std::string>& arguments, const std::string& fdPrefix)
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // Xvfb's chatter
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    return line;
}

// The session's runtime folder (XDG_RUNTIME_DIR), private to its user, as
// a desktop session's is; removed with everything in it.
class RuntimeDir {
public:
    RuntimeDir()
    {
        char path[] = "/tmp/orvandel-bench-runtime-XXXXXX";
        if (!mkdtemp(path))
            throw std::runtime_error("cannot make a runtime folder");
        path_ = path;
    }
    ~RuntimeDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A private session bus, as a desktop session has.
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
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// An Xvfb of 1280 x 1024 at 96 DPI, the resolution the window is designed
// for, with no window manager.
class XServer {
public:
    XServer()
    {
        const std::string number = StartAndReadLine(
            pid_, {"Xvfb", "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp", "-displayfd"}, "");
        if (number.empty())
            throw std::runtime_error("Xvfb gave no display");
        display_ = ":" + number;
    }
    ~XServer()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A connection of its own to the X server that notes, on a thread of its own,
// the time each change of a watched window's pixels reached the server, and
// every top-level window mapped. Times are MonotonicMs().
class PixelWatch {
public:
    struct Damage {
        xcb_window_t window;
        int x, y, width, height; // in the window's coordinates
        double atMs;
        double cpuMs; // the followed process's CPU time then; -1 when none is followed
    };
    struct Map {
        xcb_window_t window;
        double atMs;
    };

    // watchNew: every top-level window is watched from its creation on (for
    // another process's windows); else only those given to Watch().
    explicit PixelWatch(const std::string& display, bool watchNew = false) : watchNew_(watchNew)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + display);
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        damageEvent_ = damage->first_event;
        free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Without a window manager, every top-level window's mapping is told to the root's listeners.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        RoundTrip();
        thread_ = std::thread([this] { Read(); });
    }
    ~PixelWatch()
    {
        shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR); // ends the reader's wait
        thread_.join();
        xcb_disconnect(connection_);
    }
    PixelWatch(const PixelWatch&) = delete;
    PixelWatch& operator=(const PixelWatch&) = delete;

    // From now on, every change of this window's pixels is noted. Returns
    // once the server has taken the request, so that no paint after the call
    // is missed.
    void Watch(xcb_window_t window)
    {
        const xcb_damage_damage_t damage = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        RoundTrip();
    }

    // The first change of the window's pixels at or after afterMs that
    // touches the rectangle (the whole window when width is 0); 0 if none.
    double FirstDamage(xcb_window_t window, double afterMs, int x = 0, int y = 0, int width = 0, int height = 0) const
    {
        std::lock_guard lock(mutex_);
        for (const Damage& d : damages_)
            if (d.window == window && d.atMs >= afterMs
                && (width == 0
                    || (d.x < x + width && x < d.x + d.width && d.y < y + height && y < d.y + d.height)))
                return d.atMs;
        return 0;
    }
    // The first top-level window mapped at or after afterMs; 0 if none yet.
    Map FirstMap(double afterMs) const
    {
        std::lock_guard lock(mutex_);
        for (const Map& m : maps_)
            if (m.atMs >= afterMs)
                return m;
        return {0, 0};
    }
    // From now on, each change notes this process's CPU time (user and
    // system, all its threads) as it reaches the watch; 0 follows none.
    void Follow(pid_t pid)
    {
        clockid_t clock{};
        followed_ = pid > 0 && clock_getcpuclockid(pid, &clock) == 0 ? int(clock) : 0;
    }
    // The first damage record as FirstDamage finds it; atMs 0 if none.
    Damage FirstDamageRecord(xcb_window_t window, double afterMs) const
    {
        std::lock_guard lock(mutex_);
        for (const Damage& d : damages_)
            if (d.window == window && d.atMs >= afterMs)
                return d;
        return {window, 0, 0, 0, 0, 0, -1};
    }
    // Forgets what was noted, so that a long run does not hold it all.
    void Clear()
    {
        std::lock_guard lock(mutex_);
        damages_.clear();
        maps_.clear();
    }
    // The reader thread's CPU time, in ms: the benchmark's, not the program's.
    double ReaderCpuMs() const
    {
        clockid_t clock;
        timespec t{};
        if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0
            || clock_gettime(clock, &t) != 0)
            return 0;
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

private:
    void RoundTrip() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    void Read()
    {
        while (!stop_) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection_);
            if (!event)
                return;
            const double now = MonotonicMs();
            const uint8_t type = event->response_type & 0x7f;
            std::lock_guard lock(mutex_);
            if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
                const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                double cpu = -1;
                if (const int clock = followed_; clock != 0) {
                    timespec t{};
                    if (clock_gettime(clockid_t(clock), &t) == 0)
                        cpu = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
                }
                damages_.push_back({d->drawable, d->area.x, d->area.y, d->area.width, d->area.height, now, cpu});
            } else if (type == XCB_CREATE_NOTIFY && watchNew_) {
                // Before the window can be mapped, so before its first paint.
                const auto* c = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                xcb_damage_create(connection_, xcb_generate_id(connection_), c->window,
                                  XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                xcb_flush(connection_);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (!m->override_redirect)
                    maps_.push_back({m->window, now});
            }
            free(event);
        }
    }

    bool watchNew_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> followed_{0};
    mutable std::mutex mutex_;
    std::vector<Damage> damages_;
    std::vector<Map> maps_;
};

} // namespace orvandel::bench
