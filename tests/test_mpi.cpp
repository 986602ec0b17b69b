// The MPI build under mpirun with three ranks: rank 0 asks and writes, the
// exponents and the k pieces of long ones are shared out, and every output
// is byte for byte the one of a single process (which the same program is
// when started without mpirun).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "run_util.h"
#include "scratch_test.h"

namespace {

class Mpi : public ScratchTest {
  protected:
    void TearDown() override
    {
        launcher.clear();
        ScratchTest::TearDown();
    }
    static void use_mpirun()
    {
        launcher = {MPIRUN, "--oversubscribe", "-np", "3"};
        if (geteuid() == 0)
            launcher.push_back("--allow-run-as-root");
    }
    // The run under mpirun; the plain run of the same program as reference.
    run_result ranks(const std::vector<std::string>& args, const std::string& input = "")
    {
        use_mpirun();
        run_result r = run_quarvel(args, input);
        launcher.clear();
        return r;
    }
};

// Every process below pid (the ranks that mpirun starts), from /proc.
std::vector<pid_t> descendants(pid_t pid)
{
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    if (!d)
        return found;
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
    while (dirent* e = readdir(d)) {
        const pid_t p = pid_t(std::atoi(e->d_name));
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (p <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // pid (name) state ppid ...: the name may hold spaces.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parents.emplace_back(p, ppid);
    }
    closedir(d);
    found.push_back(pid);
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& pp : parents)
            if (pp.second == found[i])
                found.push_back(pp.first);
    found.erase(found.begin());
    return found;
}

// Whether pid is gone (or a zombie, which writes nothing more).
bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return true;
    return line[line.rfind(')') + 2] == 'Z';
}

// The units a state of a run over the ranks holds, or -1 when the file at
// path is none (yet): its head is the magic, the version, the length, the
// identity and four words before the count.
long units_held(const std::string& path)
{
    const std::string magic = "quarvel unit state\n";
    std::string b = file_bytes(path);
    const size_t at_id = magic.size() + 12;
    if (b.compare(0, magic.size(), magic) != 0 || b.size() < at_id + 4)
        return -1;
    uint32_t idlen = 0;
    for (int i = 0; i < 4; ++i)
        idlen |= uint32_t(uint8_t(b[at_id + size_t(i)])) << (8 * i);
    const size_t at = at_id + 4 + idlen + 16;
    if (b.size() < at + 8)
        return -1;
    long held = 0;
    for (int i = 7; i >= 0; --i)
        held = held << 8 | uint8_t(b[at + size_t(i)]);
    return held;
}

// The depth of a state of one process (rank 0 alone) at path, or 0: its
// head is the magic, the version, the length, the identity and five words
// before the depth.
uint64_t pass_depth(const std::string& path)
{
    const std::string magic = "quarvel state\n";
    std::string b = file_bytes(path);
    const size_t at_id = magic.size() + 12;
    if (b.compare(0, magic.size(), magic) != 0 || b.size() < at_id + 4)
        return 0;
    uint32_t idlen = 0;
    for (int i = 0; i < 4; ++i)
        idlen |= uint32_t(uint8_t(b[at_id + size_t(i)])) << (8 * i);
    const size_t at = at_id + 4 + idlen + 20;
    if (b.size() < at + 8)
        return 0;
    uint64_t depth = 0;
    for (int i = 7; i >= 0; --i)
        depth = depth << 8 | uint8_t(b[at + size_t(i)]);
    return depth;
}

const uint64_t table_top = 7927;

// The ends of a run under mpirun: its status and what reached standard
// error, and whether it was killed.
struct mpi_end {
    int status = -1;
    std::string err;
    bool killed = false;
};

// Runs quarvel with args under mpirun with np ranks; unless to_end, kills
// mpirun and every rank with SIGKILL once a state of this run stands at
// path (another than the one there at the start) that holds some units
// come back (units) or a depth inside the sieve (else), and waits until
// every rank is gone.
mpi_end run_mpi(const std::vector<std::string>& args, const char* np, const std::string& path,
                bool units, bool to_end)
{
    launcher = {MPIRUN, "--oversubscribe", "-np", np};
    if (geteuid() == 0)
        launcher.push_back("--allow-run-as-root");
    const std::string before = file_bytes(path);
    int null = open("/dev/null", O_WRONLY);
    child c = start_to_file(args, null);
    close(null);
    launcher.clear();
    mpi_end r;
    if (c.pid <= 0)
        return r;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!to_end && std::chrono::steady_clock::now() < give_up) {
        if (file_bytes(path) != before &&
            (units ? units_held(path) > 0 : pass_depth(path) > table_top))
            break;
        int st;
        if ((ended = waitpid(c.pid, &st, WNOHANG) == c.pid)) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<pid_t> ranks;
    if (!to_end && !ended) {
        ranks = descendants(c.pid);
        for (pid_t p : ranks)
            kill(p, SIGKILL);
        kill(c.pid, SIGKILL);
        r.killed = true;
    }
    read_rest(c.err, r.err);
    close(c.err);
    if (!ended) {
        int sig;
        wait_child(c, r.status, sig);
    }
    for (pid_t p : ranks)
        for (int wait = 0; wait < 10000 && !gone(p); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
}

// A run whose exponents are each cut into as many k pieces as it takes to
// keep every rank busy: other ranks cut other units.
const std::vector<std::string> pieces = {"--nmin",   "1000", "--nmax",       "1005",
                                         "--kmin",   "1",    "--kmax",       "4000000001",
                                         "--primes", "1000", "--no-progress"};
}  // namespace

TEST_F(Mpi, TranscriptsAreThoseOfOneProcess)
{
    const std::vector<std::string> many = {"--nmin", "1",     "--nmax",   "3000", "--kmin",    "1",
                                           "--kmax", "20001", "--primes", "200",  "--threads", "2"};
    // Two exponents over a k range long enough to be cut into pieces.
    const std::vector<std::string> long_k = {"--nmin",   "5",  "--nmax",    "6",
                                             "--kmin",   "1",  "--kmax",    "300000001",
                                             "--primes", "30", "--threads", "1"};
    const std::vector<std::string> cases[] = {
        many,
        with(many, {"--csv"}),
        with(many, {"--top", "4", "--bottom", "3"}),
        with(many, {"--csv", "--bottom", "6"}),
        long_k,
        // One exponent's k past 2^32, in pieces whose counts pass 2^32 in sum.
        {"--nmin", "1290000", "--nmax", "1290000", "--kmin", "1e13", "--kmax", "10020000000001",
         "--primes", "2", "--threads", "1", "--csv"},
        {"--nmin", "1290000", "--nmax", "1290001", "--kmin", "1e13", "--kmax", "10000400000001",
         "--primes", "30", "--form", "twin", "--threads", "1"},
        {"--nmin", "9", "--nmax", "8", "--kmin", "1", "--kmax", "9", "--primes", "3"},
    };
    for (const auto& args : cases) {
        run_result one = run_quarvel(args, "");
        ASSERT_EQ(one.status, 0);
        run_result r = ranks(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, one.out) << args[3];
        EXPECT_EQ(r.err, one.err);  // the note on an empty n range, said once
    }
    // The dialogue runs on rank 0, fed by mpirun's standard input.
    run_result asked = ranks({}, "1 60 1 999 50\n");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, run_quarvel({}, "1 60 1 999 50\n").out);
}

TEST_F(Mpi, OutputAndResume)
{
    const std::vector<std::string> args = {"--nmin", "1",      "--nmax", "400",      "--kmin",
                                           "1",      "--kmax", "5",      "--primes", "2"};
    std::string whole = run_quarvel(args, "").out;
    std::string file = dir + "/report";
    for (size_t cut : {size_t(0), size_t(40), whole.size() / 3, whole.size() - 2}) {
        set_file(file, whole.substr(0, cut));
        run_result r = ranks(with(args, {"-o", file, "--resume", "--threads", "1"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_bytes(file), whole) << "cut at " << cut;
    }
}

TEST_F(Mpi, RefusalsEndEveryRank)
{
    // The message of one process, once (mpirun may add its own after it).
    run_result one = run_quarvel({}, "1 2 1 9 0\n");
    run_result bad = ranks({}, "1 2 1 9 0\n");
    EXPECT_EQ(bad.status, 2);
    ASSERT_EQ(one.status, 2);
    EXPECT_EQ(bad.err.substr(0, one.err.size()), one.err);
    EXPECT_EQ(bad.err.find(one.err, 1), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out.find(":score="), std::string::npos);
    std::string file = dir + "/other";
    set_file(file, "not a report\n");
    run_result other = ranks({"--nmin", "1", "--nmax", "4", "--kmin", "1", "--kmax", "9",
                              "--primes", "3", "-o", file, "--resume"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("quarvel: --resume: " + file + ": line 1"), std::string::npos);
    EXPECT_EQ(file_bytes(file), "not a report\n");
}

// A scheduler's SIGTERM, or Ctrl+C, through mpirun: the report file holds
// the first lines of the whole report, each whole, and a state beside it.
TEST_F(Mpi, SignalThroughMpirunLeavesWholeLines)
{
    std::vector<std::string> args = {"--nmin", "1000",   "--nmax",   "900000000", "--kmin",    "1",
                                     "--kmax", "400001", "--primes", "1000",      "--threads", "1"};
    std::string file = dir + "/report";
    for (int sig : {SIGTERM, SIGINT}) {
        unlink(file.c_str());
        unlink((file + ".state").c_str());
        use_mpirun();
        int null = open("/dev/null", O_WRONLY);
        child c = start_to_file(with(args, {"-o", file}), null);
        close(null);
        launcher.clear();
        ASSERT_GT(c.pid, 0);
        wait_for_bytes(file, 2000);
        kill(c.pid, sig);
        std::string err;
        read_rest(c.err, err);
        int status, got;
        wait_child(c, status, got);
        EXPECT_NE(status, 0);
        std::string cut = file_bytes(file);
        ASSERT_FALSE(cut.empty());
        ASSERT_EQ(cut.back(), '\n') << "signal " << sig;
        // The same exponents in a run of their own give the same text.
        size_t lines = size_t(std::count(cut.begin(), cut.end(), '\n'));
        ASSERT_GT(lines, 5u);
        auto part = args;
        part[3] = std::to_string(1000 + (lines - 5) - 1);
        part.resize(part.size() - 2);  // every core: the same text, sooner
        std::string head = run_quarvel(part, "").out;
        head.replace(head.find(" , n= 1000 to ") + 14, part[3].size(), "900000000");
        EXPECT_EQ(cut, head) << "signal " << sig;
        // Rank 0 saved the units come back on its way out.
        EXPECT_GE(units_held(file + ".state"), 0) << "signal " << sig;
    }
}

// The signal that mpirun passes on reaches rank 0's interrupt: a ranked run
// ends its file with the ranking of the lines written.
TEST_F(Mpi, SignalThroughMpirunWritesThePartialRanking)
{
    std::vector<std::string> args = {"--nmin",    "1000",   "--nmax", "900000000", "--kmin",
                                     "1",         "--kmax", "400001", "--primes",  "1000",
                                     "--threads", "1",      "--top",  "3"};
    std::string file = dir + "/ranked";
    use_mpirun();
    int null = open("/dev/null", O_WRONLY);
    child c = start_to_file(with(args, {"-o", file}), null);
    close(null);
    launcher.clear();
    ASSERT_GT(c.pid, 0);
    wait_for_bytes(file, 2000);
    kill(c.pid, SIGTERM);
    std::string err;
    read_rest(c.err, err);
    int status, got;
    wait_child(c, status, got);
    EXPECT_NE(status, 0);
    std::string out = file_bytes(file);
    const std::string head = "\nTop 3 by survivors, partial: n = 1000 to ";
    size_t title = out.find(head);
    ASSERT_NE(title, std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    // title is the empty line after the last report line.
    size_t last = out.rfind('\n', title - 2) + 1;
    std::string last_n = out.substr(last, out.find(' ', last) - last);
    EXPECT_EQ(out.substr(title + head.size(), last_n.size() + 6), last_n + " only ");
    EXPECT_EQ(std::count(out.begin() + long(title), out.end(), '\n'), 5);
}

TEST_F(Mpi, CandidateFilesAsOneProcessWritesThem)
{
    // --terms, and --input carried on with a ranking, on rank 0: the files
    // and reports of the plain run.
    const std::vector<std::string> scan = {
        "--nmin", "100",    "--nmax", "140",           "--kmin", "1", "--kmax",
        "20001",  "--pmax", "1e6",    "--no-progress", "-f",     "N", "--terms"};
    run_result plain = run_quarvel(with(scan, {dir + "/plain"}), "");
    run_result under = ranks(with(scan, {dir + "/ranks"}));
    ASSERT_EQ(under.status, 0) << under.err;
    EXPECT_EQ(under.out, plain.out);
    EXPECT_EQ(file_bytes(dir + "/ranks"), file_bytes(dir + "/plain"));
    const std::vector<std::string> on = {"-i", dir + "/plain",  "--pmax", "1e7", "--top",
                                         "2",  "--no-progress", "--terms"};
    plain = run_quarvel(with(on, {dir + "/plain2"}), "");
    under = ranks(with(on, {dir + "/ranks2"}));
    ASSERT_EQ(under.status, 0) << under.err;
    EXPECT_EQ(under.out, plain.out);
    EXPECT_EQ(file_bytes(dir + "/ranks2"), file_bytes(dir + "/plain2"));
}

// A run over the ranks killed whole (SIGKILL to mpirun and every rank) once
// it has saved a state, resumed with other ranks and threads, killed again,
// and resumed to its end: the report and the candidate file are those of one
// uninterrupted process, and no state is left. Exponents cut into k pieces
// keep the units come back, planned as the first run planned them; a deep
// run of one unit, or one that hands its surviving k on, keeps its depth on
// rank 0.
TEST_F(Mpi, KilledWholeAndResumedWithOtherRanks)
{
    struct kind {
        std::vector<std::string> args;
        bool units;  // the state is the units come back, else a depth
    };
    const std::vector<std::string> deep = {"--nmin", "1000", "--nmax",       "1002",
                                           "--kmin", "1",    "--kmax",       "400001",
                                           "--pmax", "3e9",  "--no-progress"};
    const kind kinds[] = {
        {pieces, true},
        {deep, false},
        {with(deep, {"--csv", "--terms", "@.terms"}), false},
    };
    // -np and --threads of each run; the last one runs to the end. Two
    // ranks cut these exponents into fewer pieces than three do.
    const std::pair<const char*, const char*> chain[] = {{"3", "1"}, {"2", "2"}, {"2", "3"}};
    for (const kind& k : kinds) {
        auto named = [&](const std::string& name) {
            std::vector<std::string> args = k.args, files;
            for (std::string& a : args)
                if (a[0] == '@') {
                    a = dir + "/" + name + a.substr(1);
                    files.push_back(a);
                }
            files.push_back(dir + "/" + name + ".report");
            args.insert(args.end(), {"-o", files.back()});
            return std::make_pair(args, files);
        };
        const auto [ref_args, refs] = named("ref");
        ASSERT_EQ(run_quarvel(ref_args, "").status, 0);
        const auto [args, files] = named("cut");
        const std::string state = files.back() + ".state";
        int kept = 0;  // kills that left a state worth carrying on
        for (size_t i = 0; i < sizeof chain / sizeof chain[0]; ++i) {
            auto run =
                with(args, {"--checkpoint", "0.0005", "--threads", chain[i].second, "--verbose"});
            if (i > 0)
                run.push_back("--resume");
            const bool last = i + 1 == sizeof chain / sizeof chain[0];
            mpi_end r = run_mpi(run, chain[i].first, state, k.units, last);
            kept += r.killed;
            if (r.killed)
                continue;
            // What a killed mpirun had not passed on of the ranks' standard
            // error is lost: only a run that ends tells.
            EXPECT_EQ(r.status, 0) << r.err;
            if (i > 0 && k.units) {
                EXPECT_NE(r.err.find("already sieved"), std::string::npos) << r.err;
            }
            break;
        }
        EXPECT_GT(kept, 0) << "no kill came after a state";
        for (size_t f = 0; f < files.size(); ++f) {
            EXPECT_GT(file_bytes(refs[f]).size(), 100u) << refs[f];
            EXPECT_EQ(file_bytes(files[f]), file_bytes(refs[f])) << files[f];
        }
        EXPECT_NE(access(state.c_str(), F_OK), 0);
        EXPECT_NE(access((state + ".tmp").c_str(), F_OK), 0);
    }
}

// A state of the units of another run, a cut one, and one given to a run
// in one process: each refused with a word on standard error, and the run
// carries on from the report's last whole line to the bytes of one run.
TEST_F(Mpi, StatesOfUnitsNotOfTheRunAreRefused)
{
    const std::string donor = dir + "/donor";
    // CSV reports share their header: only the state tells the runs apart.
    auto args = with(pieces, {"--threads", "1", "--csv"});
    mpi_end d = run_mpi(with(args, {"-o", donor, "--checkpoint", "0.0005"}), "3", donor + ".state",
                        true, false);
    ASSERT_TRUE(d.killed) << "the run ended before it saved its units";
    const std::string good = file_bytes(donor + ".state");
    ASSERT_GT(units_held(donor + ".state"), 0);
    const std::string report = file_bytes(donor);
    auto other = with(args, {"--primes", "999"});
    struct broken {
        std::vector<std::string> run;
        std::string state;
        bool mpi;  // under mpirun, else in one process
        const char* why;
    } cases[] = {
        {other, good, true, "from another run"},
        {args, good.substr(0, good.size() - 1), true, "cut or of the wrong size"},
        {args, good, false, "several MPI ranks"},
    };
    const std::string want_args = run_quarvel(args, "").out,
                      want_other = run_quarvel(other, "").out;
    for (const broken& b : cases) {
        const std::string file = dir + "/b";
        set_file(file, report);
        set_file(file + ".state", b.state);
        const std::string& want = b.run == args ? want_args : want_other;
        auto run = with(b.run, {"-o", file, "--resume"});
        run_result r = b.mpi ? ranks(run) : run_quarvel(run, "");
        EXPECT_EQ(r.status, 0) << b.why << r.err;
        EXPECT_NE(r.err.find(b.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not trusted"), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(file), want) << b.why;
    }
}
