// Runs the built quarvel as a child process with given arguments and
// standard input, and collects its output and exit status, for tests of the
// program as users and scripts see it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when killed
    int signal = 0;   // the signal that ended it, if any
};

// The path of the program under test (set by the build).
const char* quarvel_path();

// A program that starts quarvel (mpirun, by its path, and its options), or
// empty to run quarvel itself; every run of quarvel below goes through it.
extern std::vector<std::string> launcher;

// In a child after fork: becomes quarvel with args, with the default
// actions for SIGINT, SIGTERM, SIGHUP and SIGPIPE, except that the signal
// ignored, if not 0, starts ignored (as under nohup).
[[noreturn]] void exec_quarvel(const std::vector<std::string>& args, int ignored = 0);

// The same for any program: argv[0] is its path.
[[noreturn]] void exec_program(const std::vector<std::string>& argv, int ignored = 0);

// Runs quarvel with args and feeds it input on a pipe. When out_fd is not -1
// it becomes the child's standard output instead of a pipe; closed_fd runs
// it with standard output closed.
constexpr int closed_fd = -2;
run_result run_quarvel(const std::vector<std::string>& args, const std::string& input,
                       int out_fd = -1);

// Runs quarvel with standard input from in_fd; a run that has not ended after
// the given seconds is killed by SIGALRM (a guard against a hang, not a
// measure of speed).
run_result run_quarvel_from(const std::vector<std::string>& args, int in_fd, unsigned seconds);

// Runs any program (argv[0] is its path) as run_quarvel runs quarvel, such as
// quarvel under an emulator.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       int out_fd = -1);

// The transcript of a dialogue run: banner, prompts, echo lines.
std::string dialogue_head(const std::string& kmin, const std::string& kmax, const std::string& nmin,
                          const std::string& nmax, const std::string& pmax);

// The arguments a followed by more.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more);

// The options of a run over nmin..nmax and the odd k of kmin..kmax to the
// depth pmax, without a status line.
std::vector<std::string> range_args(uint64_t nmin, uint64_t nmax, uint64_t kmin, uint64_t kmax,
                                    const std::string& pmax);

// A text's lines (without their line feeds), and a CSV row's fields.
std::vector<std::string> split_lines(const std::string& s);
std::vector<std::string> fields(const std::string& row);

// A file's bytes (by name, or all of an open descriptor's from its start),
// and a file made with given bytes (for report files).
std::string file_bytes(const std::string& path);

// Waits, at most a minute, until the file at path holds at least bytes
// bytes (a running child's report has got that far).
void wait_for_bytes(const std::string& path, size_t bytes);
std::string fd_bytes(int fd);
void set_file(const std::string& path, const std::string& bytes);

// A fresh scratch directory under /tmp, removed with its files by remove_dir.
std::string make_dir();
void remove_dir(const std::string& dir);
