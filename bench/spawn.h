#pragma once
// A program run to its end as a process of its own, with its input given and
// its output thrown away, measured by what the kernel reports for it (wait4).
// Spawned, not forked: a fork would make this process's next writes to its
// heap fault page by page (copy on write), and the next figure pay for it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

} // namespace orvandel::bench
