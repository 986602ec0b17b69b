// Child processes for the tests: fork, exec, and poll on the pipes so that
// a program that writes much to one stream while we feed the other cannot
// deadlock.
#include "run_util.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs quarvel or another program to its end and gathers what it wrote and how it ended, with
// small helpers for expected text, files and scratch directories. The run_ functions all pass
// through run_child, which forks, lets exec_program replace the child, and feeds and drains the
// pipes in one poll loop. Runs of quarvel first get their argument list from with_quarvel, which
// puts the shared launcher words in front.
const char* quarvel_path()
{
    return QUARVEL_BIN;
}

void exec_program(const std::vector<std::string>& argv, int ignored)
{
    std::vector<char*> av;
    for (const std::string& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    // Ignored signals stay ignored across an exec, and run_child leaves SIGPIPE ignored in the
    // test process, so the defaults are restored here before the one requested exception.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(sig, SIG_DFL);
    if (ignored)
        signal(ignored, SIG_IGN);
    // execv searches no PATH, so the first word must be a path. It returns only on failure; _exit
    // then ends the forked copy without running the test process's exit handlers or flushing its
    // stdio buffers a second time.
    execv(av[0], av.data());
    _exit(127);
}

// Words put before quarvel's path: with {"/a", "b"} the child executes /a with b, the path and the
// arguments. Empty means quarvel is run directly.
std::vector<std::string> launcher;

static std::vector<std::string> with_quarvel(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = launcher;
    argv.push_back(quarvel_path());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void exec_quarvel(const std::vector<std::string>& args, int ignored)
{
    exec_program(with_quarvel(args), ignored);
}

// An out_fd of closed_fd starts the child without standard output, one of 0 or more receives it
// directly and leaves r.out empty, and any other value selects the pipe. A nonzero seconds sets an
// alarm, which survives the exec; if SIGALRM kills the child, it shows up in r.signal.
static run_result run_child(const std::vector<std::string>& argv, const std::string& input,
                            int out_fd, int in_fd, unsigned seconds)
{
    int pin[2], pout[2], perr[2];
    if (pipe(pin) || pipe(pout) || pipe(perr))
        return run_result();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd >= 0 ? in_fd : pin[0], 0);
        if (seconds)
            alarm(seconds);
        if (out_fd == closed_fd)
            close(1);
        else
            dup2(out_fd >= 0 ? out_fd : pout[1], 1);
        dup2(perr[1], 2);
        // The child must not keep pin[1], or it would hold its own input open and never read end
        // of file. Numbers up to 2 are spared because they are now its standard streams.
        for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]})
            if (fd > 2)
                close(fd);
        exec_program(argv);
    }
    close(pin[0]);
    // With a write end still open here, the reads below would never return 0 and the loop would
    // not finish.
    close(pout[1]);
    close(perr[1]);
    // A child that stops reading early then makes write fail with EPIPE instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    run_result r;
    size_t sent = 0;
    int in = pin[1];
    if (input.empty()) {
        close(in);
        in = -1;
    } else {
        // POLLOUT promises only some room, so a blocking write of a long input could stall here
        // while the child waits for its output to be drained.
        fcntl(in, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {pout[0], perr[0]};
    bool open_[2] = {true, true};
    char buf[65536];
    while (open_[0] || open_[1]) {
        pollfd p[3];
        int np = 0;
        for (int i = 0; i < 2; ++i)
            if (open_[i])
                p[np++] = {fds[i], POLLIN, 0};
        if (in >= 0)
            p[np++] = {in, POLLOUT, 0};
        // After an interrupted poll the revents are still the 0 set above, so the loop below skips
        // each entry and poll is called again.
        if (poll(p, nfds_t(np), -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < np; ++i) {
            if (!p[i].revents)
                continue;
            if (p[i].fd == in) {
                ssize_t w = write(in, input.data() + sent, input.size() - sent);
                if (w > 0)
                    sent += size_t(w);
                // A full pipe (EAGAIN) keeps the input open for the next pass; another error drops
                // the rest of it.
                if (w < 0 && errno != EAGAIN) {
                    close(in);
                    in = -1;
                } else if (sent == input.size()) {
                    close(in);
                    in = -1;
                }
                continue;
            }
            int k = p[i].fd == fds[0] ? 0 : 1;
            ssize_t n = read(fds[k], buf, sizeof buf);
            if (n <= 0) {
                close(fds[k]);
                open_[k] = false;
            } else {
                (k ? r.err : r.out).append(buf, size_t(n));
            }
        }
    }
    // Still open when the child closed both outputs before taking all its input.
    if (in >= 0)
        close(in);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

run_result run_quarvel(const std::vector<std::string>& args, const std::string& input, int out_fd)
{
    return run_child(with_quarvel(args), input, out_fd, -1, 0);
}

run_result run_quarvel_from(const std::vector<std::string>& args, int in_fd, unsigned seconds)
{
    return run_child(with_quarvel(args), "", -1, in_fd, seconds);
}

run_result run_program(const std::vector<std::string>& argv, const std::string& input, int out_fd)
{
    return run_child(argv, input, out_fd, -1, 0);
}

// The prompts share one line because piped answers are not echoed. Spaces before line ends belong
// to the expected bytes.
std::string dialogue_head(const std::string& kmin, const std::string& kmax, const std::string& nmin,
                          const std::string& nmax, const std::string& pmax)
{
    return "Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n"
           " nmin ?  nmax ?  kmin ?  kmax ?  Sieve : how many primes ? (< 1000) "
           "k= " +
           kmin + " to " + kmax + " , n= " + nmin + " to " + nmax +
           " \n"
           "pmax = " +
           pmax + " \n\n";
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Inner empty fields are kept but a last one is not: "1,,3" gives three fields, "1,2," gives two.
std::vector<std::string> fields(const std::string& row)
{
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string x; std::getline(in, x, ',');)
        f.push_back(x);
    return f;
}

std::string fd_bytes(int fd)
{
    std::string s;
    char b[65536];
    ssize_t n;
    // A child writing through a copy of fd moves the same file offset, so reading has to rewind
    // first.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, b, sizeof b)) > 0)
        s.append(b, size_t(n));
    return s;
}

std::string file_bytes(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    // A file that cannot be opened reads as empty, which lets wait_for_bytes poll for one not yet
    // created.
    if (fd < 0)
        return std::string();
    std::string s = fd_bytes(fd);
    close(fd);
    return s;
}

void set_file(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, bytes.data(), bytes.size());
    (void)w;
    close(fd);
}

std::string make_dir()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char path[] = "/tmp/quarvel-test-XXXXXX";
    return mkdtemp(path) ? std::string(path) : std::string();
}

void remove_dir(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Goes one level deep: what unlink refuses is tried as an empty directory, and a
            // subdirectory with contents stays, along with dir itself.
            if (name != "." && name != "..")
                if (unlink((dir + "/" + name).c_str()) != 0)
                    rmdir((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

std::vector<std::string> range_args(uint64_t nmin, uint64_t nmax, uint64_t kmin, uint64_t kmax,
                                    const std::string& pmax)
{
    return {"--nmin",       std::to_string(nmin),
            "--nmax",       std::to_string(nmax),
            "--kmin",       std::to_string(kmin),
            "--kmax",       std::to_string(kmax),
            "--pmax",       pmax,
            "--no-progress"};
}

// Returns quietly after 60 seconds even if the file is still short, so the caller has to check
// what it finds.
void wait_for_bytes(const std::string& path, size_t bytes)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && file_bytes(path).size() < bytes)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
