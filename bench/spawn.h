#pragma once
// A program run to its end as a process of its own, with its input given and
// its output thrown away, measured by what the kernel reports for it (wait4).
// Spawned, not forked: a fork would make this process's next writes to its
// heap fault page by page (copy on write), and the next figure pay for it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvandel::bench {

struct Usage {
    double cpuSeconds = 0; // user and system
    double peakKb = 0;     // the largest resident size
};

// allowed: the exit statuses that count as a finished run; any other aborts.
inline Usage Spawn(const std::vector<std::string>& args, char* const* environment, const std::string& input,
                   std::initializer_list<int> allowed = {0})
{
    int in[2];
    if (pipe(in) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        std::abort();
    close(in[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || std::find(allowed.begin(), allowed.end(), WEXITSTATUS(status)) == allowed.end()) {
        std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::abort();
    }
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            double(usage.ru_maxrss)};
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
