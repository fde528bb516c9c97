#pragma once
// The TDS test server in a child process of its own, so that its work is in
// no figure of the benchmark's process. Started before the benchmark's
// process has threads (it forks); the child ends when Stop() closes its pipe.

#include "tests/support/tds_test_server.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace orvandel::bench {

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1; // the child ends when this closes

    // setUp runs in the child, on its server, before the port is reported.
    void Start(const std::function<void(tds::TdsTestServer&)>& setUp)
    {
        int portPipe[2], alivePipe[2];
        if (pipe(portPipe) != 0 || pipe(alivePipe) != 0)
            std::abort();
        pid = fork();
        if (pid == 0) {
            close(portPipe[0]);
            close(alivePipe[1]);
            {
                tds::TdsTestServer server;
                setUp(server);
                const int p = server.Port();
                if (write(portPipe[1], &p, sizeof p) != sizeof p)
                    _exit(1);
                char byte;
                while (read(alivePipe[0], &byte, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(portPipe[1]);
        close(alivePipe[0]);
        keepAlive = alivePipe[1];
        // No program this process starts later (an X server, a bus) may hold the child alive.
        fcntl(keepAlive, F_SETFD, FD_CLOEXEC);
        if (read(portPipe[0], &port, sizeof port) != sizeof port)
            std::abort();
        close(portPipe[0]);
    }
    void Stop()
    {
        close(keepAlive);
        waitpid(pid, nullptr, 0);
    }
};

} // namespace orvandel::bench
