// A quarvel child that the test steers while it runs: on a pseudo-terminal
// or with its output in a file, read as it comes, stopped with a signal.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct child {
    pid_t pid = -1;
    int fd = -1;   // the terminal's master side, or -1
    int err = -1;  // a pipe from its standard error, or -1
};

// Starts quarvel on a new pseudo-terminal (echo off) as its standard input and
// output; standard error goes to the terminal too unless err_pipe is set.
child start_on_tty(const std::vector<std::string>& args, bool err_pipe);

// Starts quarvel with standard input from /dev/null, standard output to the
// file out_fd and standard error to a pipe; the signal ignored, if not 0,
// starts ignored.
child start_to_file(const std::vector<std::string>& args, int out_fd, int ignored = 0);

// Reads fd into buf until it holds needle, the fd closes, or seconds pass.
bool read_until(int fd, std::string& buf, const std::string& needle, double seconds);

// Reads everything until the other side closes.
void read_rest(int fd, std::string& buf);

// Waits for the child: sets status (exit code, or -1) and sig (or 0).
void wait_child(child& c, int& status, int& sig);
