#pragma once

// A loopback HTTP server for the benchmarks, run in a child process forked
// before anything else starts, so neither its threads nor its memory count
// against the process being measured.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <httplib.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class ForkedServer
{
public:
    // `routes` sets up the server's handlers in the child.
    explicit ForkedServer(const std::function<void(httplib::Server&)>& routes)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        m_pid = ::fork();
        if (m_pid < 0) {
            throw std::runtime_error("fork");
        }
        if (m_pid == 0) {
            ::close(fds[0]);
            httplib::Server server;
            routes(server);
            const int port = server.bind_to_any_port("127.0.0.1");
            if (port <= 0 || ::write(fds[1], &port, sizeof port) != sizeof port) {
                std::_Exit(1);
            }
            ::close(fds[1]);
            server.listen_after_bind();
            std::_Exit(0);
        }
        ::close(fds[1]);
        const bool started = ::read(fds[0], &m_port, sizeof m_port) == sizeof m_port;
        ::close(fds[0]);
        if (!started) {
            stop();
            throw std::runtime_error("the benchmark server did not start");
        }
    }
    ~ForkedServer() { stop(); }
    ForkedServer(const ForkedServer&) = delete;
    ForkedServer& operator=(const ForkedServer&) = delete;

    int port() const { return m_port; }

private:
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace bench
