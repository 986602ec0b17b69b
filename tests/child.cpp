// Child processes steered by the tests.
#include "child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "run_util.h"

// Forks quarvel with its streams joined to a pseudo-terminal, a file or a pipe, then follows it
// from the parent. The starters return the pid and the parent's descriptors in a child; read_until
// and read_rest append what arrives on one of them to the caller's buffer. wait_child reaps the
// process and closes both descriptors, so reading has to come before it.
child start_on_tty(const std::vector<std::string>& args, bool err_pipe)
{
    child c;
    int ep[2] = {-1, -1};
    if (err_pipe && pipe(ep) != 0)
        return c;
    struct winsize ws = {24, 200, 0, 0};
    c.pid = forkpty(&c.fd, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        // The terminal's usual settings (lines, Ctrl+C, Ctrl+D), without echo
        // so that only the program's own output comes back.
        struct termios t;
        tcgetattr(0, &t);
        t.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(0, TCSANOW, &t);
        if (err_pipe) {
            dup2(ep[1], 2);
            close(ep[0]);
            close(ep[1]);
        }
        exec_quarvel(args);
    }
    if (err_pipe) {
        // The parent's copy of the write end has to go, or reads of c.err would not reach end of
        // file when the child exits.
        close(ep[1]);
        c.err = ep[0];
    }
    return c;
}

child start_to_file(const std::vector<std::string>& args, int out_fd, int ignored)
{
    child c;
    int ep[2];
    if (pipe(ep) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(ep[1], 2);
        close(ep[0]);
        close(ep[1]);
        exec_quarvel(args, ignored);
    }
    close(ep[1]);
    c.err = ep[0];
    return c;
}

bool read_until(int fd, std::string& buf, const std::string& needle, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char b[4096];
    // The whole buffer is searched each time, so a needle split between two reads is found, and
    // one already there needs no poll.
    while (buf.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        // The time left is measured anew on each pass, so output that trickles in cannot stretch
        // the limit.
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            return false;
        buf.append(b, size_t(n));
    }
    return true;
}

void read_rest(int fd, std::string& buf)
{
    char b[4096];
    for (;;) {
        ssize_t n = read(fd, b, sizeof b);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // EIO on a terminal whose other side has gone
        buf.append(b, size_t(n));
    }
}

void wait_child(child& c, int& status, int& sig)
{
    int st = 0;
    waitpid(c.pid, &st, 0);
    // Exit code 3 gives status 3 and sig 0; death by SIGINT gives status -1 and sig 2.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    sig = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    if (c.fd >= 0)
        close(c.fd);
    if (c.err >= 0)
        close(c.err);
}
