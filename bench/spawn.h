#pragma once
// A program run to its end as a process of its own, with its input given and
// its output thrown away, measured by what the kernel reports for it: its CPU
// time (wait4) and its own peak resident size.
// Spawned, not forked: a fork would make this process's next writes to its
// heap fault page by page (copy on write), and the next figure pay for it.
// The peak is not wait4's: at exec the kernel keeps the high-water mark of
// the memory the child leaves, and a spawned child leaves this process's, so
// wait4 reports this process's peak for any child smaller than it. The
// child's own mark is read from /proc as it exits, while the kernel holds it
// stopped there (ptrace's exit event, nothing else traced).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvandel::bench {

struct Usage {
    double cpuSeconds = 0; // user and system
    double peakKb = 0;     // the child's own largest resident size (VmHWM)
};

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); 0 when absent.
inline double StatusKb(pid_t pid, const char* field)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    const std::size_t n = std::strlen(field);
    double kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atof(line + n + 1);
            break;
        }
    std::fclose(f);
    return kb;
}

// Has the kernel stop a spawned child at its exit, at once after the spawn:
// it has not read its input yet, so it cannot have ended.
inline void FollowToExit(pid_t pid)
{
    if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(long(PTRACE_O_TRACEEXIT))) != 0) {
        std::fprintf(stderr, "cannot follow the child to its exit: %s\n", std::strerror(errno));
        std::abort();
    }
}

// Waits for a child given to FollowToExit to end: its status, its rusage,
// and its own peak, read at its exit.
inline int WaitWithOwnPeak(pid_t pid, rusage& usage, double& peakKb)
{
    for (;;) {
        int status = 0;
        if (wait4(pid, &status, __WALL, &usage) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        if (!WIFSTOPPED(status))
            return status;
        long signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peakKb = StatusKb(pid, "VmHWM");
        else if (status >> 16 == 0)
            signal = WSTOPSIG(status); // a signal the child is sent: it gets it as before
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
    }
}

// allowed: the exit statuses that count as a finished run; any other aborts.
// output: where its standard output goes, when it is wanted.
inline Usage Spawn(const std::vector<std::string>& args, char* const* environment, const std::string& input,
                   std::initializer_list<int> allowed = {0}, std::string* output = nullptr)
{
    int in[2];
    if (pipe(in) != 0)
        std::abort();
    // A file, not a pipe: the child closes its end only after the exit stop.
    char outPath[] = "/tmp/orvandel-bench-out-XXXXXX";
    const int out = output ? mkstemp(outPath) : -1;
    if (output && out < 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0)
        std::abort();
    FollowToExit(pid);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        std::abort();
    close(in[1]);
    rusage usage{};
    double peakKb = 0;
    const int status = WaitWithOwnPeak(pid, usage, peakKb);
    if (!WIFEXITED(status) || std::find(allowed.begin(), allowed.end(), WEXITSTATUS(status)) == allowed.end()) {
        std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::abort();
    }
    if (output) {
        output->clear();
        char buffer[4096];
        for (ssize_t n; (n = pread(out, buffer, sizeof buffer, off_t(output->size()))) > 0;)
            output->append(buffer, std::size_t(n));
        close(out);
        unlink(outPath);
    }
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            peakKb};
}

// This very program started again with these arguments (the first is its
// name), in this process's environment: a first run in a process of its
// own. Returns what it wrote to its standard output; aborts unless it ended with 0.
inline std::string OutputOfThisProgram(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return text;
}

// This process's environment for a child, with variables set anew: each of
// set is "NAME=value", and drop names further variables left out. Lives as
// long as the children it is given to.
class ChildEnvironment {
public:
    explicit ChildEnvironment(std::vector<std::string> set, const std::vector<std::string>& drop = {})
    {
        const auto named = [](const char* entry, const std::string& name) {
            return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
        };
        for (char** e = environ; *e; ++e) {
            const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& v) {
                return named(*e, v.substr(0, v.find('=')));
            });
            if (!replaced && std::none_of(drop.begin(), drop.end(), [&](const std::string& n) { return named(*e, n); }))
                variables_.emplace_back(*e);
        }
        for (std::string& v : set)
            variables_.push_back(std::move(v));
        for (std::string& v : variables_)
            pointers_.push_back(v.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> variables_;
    std::vector<char*> pointers_;
};

// The client settings every benchmark's children share: a freetds.conf that
// bounds the connection and speaks UTF-8. False when it cannot be written.
inline bool WriteFreeTdsConf(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fputs("[global]\n\tconnect timeout = 10\n\tclient charset = UTF-8\n", f) >= 0;
    return std::fclose(f) == 0 && written;
}

} // namespace orvandel::bench
