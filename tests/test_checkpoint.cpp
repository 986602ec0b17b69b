// Checkpoints inside the depth: a deep run killed at many points (SIGKILL,
// and the signals that save a last state), each time resumed with other
// threads, ends with the very bytes of one uninterrupted run (text, CSV, a
// ranked text, with candidate and factor files) and leaves no state behind;
// a state of another run, or a broken one, is refused with a message and
// the run carries on from the report alone, or starts over where a
// candidate or factor file must follow the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "checkpoint.h"
#include "child.h"
#include "quarvel/passes.h"
#include "quarvel/score.h"
#include "run_util.h"
#include "scratch_test.h"
#include "state_file.h"

using namespace quarvel;

namespace {

class Checkpoint : public ScratchTest {};

// Three exponents to p <= 3*10^9: a dozen passes or so, a second of one
// core, so that kills land inside the depth.
const std::vector<std::string> deep = {"--nmin", "1000",   "--nmax", "1002", "--kmin",       "1",
                                       "--kmax", "400001", "--pmax", "3e9",  "--no-progress"};
const uint64_t ncand = 200001;
const uint64_t table_top = 7927;

// The state beside file, read as this run's (any identity taken from the
// file itself): its depth, or 0 when there is none or it does not read.
uint64_t state_depth(const std::string& file)
{
    std::string bytes = file_bytes(file + ".state");
    if (bytes.size() < 40)
        return 0;
    // The identity follows the magic, the version and the length.
    uint32_t idlen = 0;
    for (int i = 0; i < 4; ++i)
        idlen |= uint32_t(uint8_t(bytes[26 + i])) << (8 * i);
    if (bytes.size() < 30 + size_t(idlen))
        return 0;
    saved_state st;
    if (!read_state(file + ".state", bytes.substr(30, idlen), ncand, st).empty())
        return 0;
    return st.depth;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

struct stop_result {
    int status = -1, sig = 0;
    std::string err;
    double seconds = 0;  // from the signal to the end
    double before = 0;   // from the start to the signal
};

// Runs quarvel with args; once a state deeper than above stands beside
// file (or at once when above is 0 and wait_state is false), waits extra
// milliseconds, sends sig and waits for the end.
stop_result run_and_stop(const std::vector<std::string>& args, const std::string& file,
                         uint64_t above, bool wait_state, int extra_ms, int sig)
{
    int null = ::open("/dev/null", O_WRONLY);
    auto start = std::chrono::steady_clock::now();
    child c = start_to_file(args, null);
    ::close(null);
    stop_result r;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (wait_state && state_depth(file) <= above && std::chrono::steady_clock::now() < give_up) {
        int st;
        if (::waitpid(c.pid, &st, WNOHANG) == c.pid) {
            // Ended before the kill: nothing left to stop.
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            r.sig = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            read_rest(c.err, r.err);
            ::close(c.err);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms));
    auto t0 = std::chrono::steady_clock::now();
    r.before = std::chrono::duration<double>(t0 - start).count();
    ::kill(c.pid, sig);
    read_rest(c.err, r.err);
    wait_child(c, r.status, r.sig);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace

TEST_F(Checkpoint, KillsAtManyPointsResumeToTheBytesOfOneRun)
{
    struct stop {
        int sig;
        int extra_ms;
        const char* threads;
    };
    // SIGKILL right after a checkpoint and between two; each resume with
    // other threads than the run before it.
    const stop chain[] = {
        {SIGKILL, 0, "1"}, {SIGKILL, 45, "2"}, {SIGKILL, 0, "3"}, {SIGKILL, 20, "1"}};
    // "@" in an argument stands for the run's own name: the files it names
    // are compared too. A ranked candidate file is made at the end, the
    // others carried on from their partial files.
    const std::vector<std::string> kinds[] = {
        {},
        {"--csv"},
        {"--top", "2", "--terms", "@.terms"},
        {"--terms", "@.terms", "--factors", "@.factors"},
        {"--csv", "--terms", "@.abc", "--terms-format", "abc"},
    };
    for (const auto& kind : kinds) {
        const bool csv = !kind.empty() && kind[0] == "--csv";
        auto named = [&](const std::string& name) {
            std::vector<std::string> args = with(deep, kind), files;
            for (std::string& a : args)
                if (a[0] == '@') {
                    a = dir + "/" + name + a.substr(1);
                    files.push_back(a);
                }
            files.push_back(dir + "/" + name + (csv ? ".csv" : ".txt"));
            args.insert(args.end(), {"-o", files.back()});
            return std::make_pair(args, files);
        };
        const auto [ref_args, refs] = named("ref");
        ASSERT_EQ(run_quarvel(with(ref_args, {"--checkpoint", "0"}), "").status, 0);
        ASSERT_FALSE(exists(refs.back() + ".state"));
        const auto [args, files] = named("cut");
        const std::string& file = files.back();
        uint64_t depth = 0;
        int inside = 0;  // kills that left a state inside the depth
        for (size_t i = 0; i < sizeof chain / sizeof chain[0]; ++i) {
            auto run = with(args, {"--checkpoint", "0.0005", "--threads", chain[i].threads});
            if (i > 0)
                run.push_back("--resume");
            stop_result r = run_and_stop(run, file, depth, true, chain[i].extra_ms, chain[i].sig);
            EXPECT_EQ(r.err, "") << "kill " << i;
            if (r.sig == 0)
                break;  // the run ended before the kill
            EXPECT_EQ(r.sig, chain[i].sig);
            uint64_t now = state_depth(file);
            // A resumed run goes on from its state: the state never goes back.
            EXPECT_GE(now, depth) << "kill " << i;
            if (now > table_top && now < 3000000000ull)
                ++inside;
            depth = now;
        }
        EXPECT_GT(inside, 0) << "no kill landed inside the depth";
        run_result last = run_quarvel(with(args, {"--resume", "--threads", "2"}), "");
        EXPECT_EQ(last.status, 0) << last.err;
        EXPECT_EQ(last.err, "");
        for (size_t f = 0; f < files.size(); ++f) {
            EXPECT_GT(file_bytes(refs[f]).size(), 100u) << refs[f];
            EXPECT_EQ(file_bytes(files[f]), file_bytes(refs[f])) << files[f];
            EXPECT_FALSE(exists(files[f] + ".part")) << files[f];
        }
        EXPECT_FALSE(exists(file + ".state"));
        EXPECT_FALSE(exists(file + ".state.tmp"));
    }
}

TEST_F(Checkpoint, PassesHandOnTheTermsAndFactorsOfOneRun)
{
    // Cut into passes or not, the candidate file holds the same bytes.
    for (const char* format : {"abcd", "newpgen"}) {
        const std::string one = dir + "/one.terms", cut = dir + "/cut.terms";
        run_result a = run_quarvel(with(deep, {"-o", dir + "/a.txt", "--checkpoint", "0", "--terms",
                                               one, "--terms-format", format}),
                                   "");
        run_result b = run_quarvel(with(deep, {"-o", dir + "/b.txt", "--checkpoint", "0.0005",
                                               "--terms", cut, "--terms-format", format}),
                                   "");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_GT(file_bytes(one).size(), 1000u);
        EXPECT_EQ(file_bytes(cut), file_bytes(one)) << format;
        EXPECT_EQ(file_bytes(dir + "/b.txt"), file_bytes(dir + "/a.txt"));
    }
    // And the factors file: the smallest prime of each k removed.
    const std::string one = dir + "/one.factors", cut = dir + "/cut.factors";
    ASSERT_EQ(
        run_quarvel(with(deep, {"-o", dir + "/c.txt", "--checkpoint", "0", "--factors", one}), "")
            .status,
        0);
    ASSERT_EQ(
        run_quarvel(with(deep, {"-o", dir + "/d.txt", "--checkpoint", "0.0005", "--factors", cut}),
                    "")
            .status,
        0);
    EXPECT_GT(file_bytes(one).size(), 1000u);
    EXPECT_EQ(file_bytes(cut), file_bytes(one));
}

TEST_F(Checkpoint, SignalsSaveALastStateWithinASecond)
{
    // Deeper, so that the run outlasts the signals below on any machine.
    std::vector<std::string> run = deep;
    run[9] = "1e10";
    const std::string ref = dir + "/ref.txt";
    ASSERT_EQ(run_quarvel(with(run, {"-o", ref, "--checkpoint", "0"}), "").status, 0);
    const std::string file = dir + "/sig.txt";
    // A first state from a short interval; then runs whose interval never
    // comes, so that any later state is the one the signal saved.
    stop_result first =
        run_and_stop(with(run, {"-o", file, "--checkpoint", "0.0005", "--threads", "1"}), file, 0,
                     true, 0, SIGKILL);
    ASSERT_EQ(first.sig, SIGKILL) << "the run ended before its first checkpoint";
    uint64_t depth = state_depth(file);
    ASSERT_GT(depth, table_top);
    // The first state came after about one pass: wait a few such times
    // (a slow machine, or a sanitizer's build, takes longer for a pass).
    int grew = 0, wait_ms = std::max(300, int(3000 * first.before));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        stop_result r = run_and_stop(
            with(run, {"-o", file, "--resume", "--checkpoint", "1000", "--threads", "1"}), file, 0,
            false, wait_ms, sig);
        // Ended whole before the signal; or as it came, the state already
        // removed and the report in place, the signal then ending the exit.
        if (r.sig == 0 || (!exists(file + ".state") && file_bytes(file) == file_bytes(ref)))
            break;
        EXPECT_EQ(r.sig, sig);
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.seconds, 1.0) << strsignal(sig);
        uint64_t now = state_depth(file);
        EXPECT_GE(now, depth) << strsignal(sig);
        // No pass ended in time: the next run waits longer.
        if (now > depth)
            ++grew;
        else
            wait_ms *= 2;
        depth = now;
    }
    EXPECT_GT(grew, 0) << "no signal saved a deeper state";
    run_result last = run_quarvel(with(run, {"-o", file, "--resume"}), "");
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(file_bytes(file), file_bytes(ref));
    EXPECT_FALSE(exists(file + ".state"));
}

TEST_F(Checkpoint, StatesOfOtherRunsAndBrokenOnesAreRefused)
{
    // CSV reports share their header, so only the state tells the runs apart.
    auto args = with(deep, {"--csv"});
    auto other = with(args, {"--pmax", "2e9"});
    const std::string ref = dir + "/ref.csv";
    ASSERT_EQ(run_quarvel(with(args, {"-o", ref, "--checkpoint", "0"}), "").status, 0);
    const std::string donor = dir + "/donor.csv";
    stop_result d =
        run_and_stop(with(args, {"-o", donor, "--checkpoint", "0.0005", "--threads", "1"}), donor,
                     0, true, 0, SIGKILL);
    ASSERT_EQ(d.sig, SIGKILL);
    const std::string good = file_bytes(donor + ".state");
    ASSERT_GT(state_depth(donor), table_top);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    const std::string report = file_bytes(donor);
    struct broken {
        std::vector<std::string> run;
        std::string state;
        const char* why;
    } cases[] = {
        {other, good, "from another run"},
        {args, good.substr(0, good.size() / 2), "cut or of the wrong size"},
        {args, good.substr(0, good.size() - 1), "cut or of the wrong size"},
        {args, flipped, "check sum"},
        {args, "quarvel state\n", "not a state file"},
    };
    for (const broken& b : cases) {
        const std::string file = dir + "/b.csv";
        set_file(file, report);
        set_file(file + ".state", b.state);
        const std::string want = b.run == args
                                     ? file_bytes(ref)
                                     : run_quarvel(with(b.run, {"--checkpoint", "0"}), "").out;
        run_result r = run_quarvel(with(b.run, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 0) << b.why;
        EXPECT_NE(r.err.find(b.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not trusted"), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(file), want) << b.why;
    }
    // A kill's temporary is removed by the next run; a run without --resume
    // replaces the state of the report it replaces.
    const std::string file = dir + "/t.csv";
    set_file(file + ".state.tmp", good);
    set_file(file + ".state", good);
    ASSERT_EQ(run_quarvel(with(args, {"-o", file, "--checkpoint", "0"}), "").status, 0);
    EXPECT_FALSE(exists(file + ".state.tmp"));
    EXPECT_FALSE(exists(file + ".state"));
    EXPECT_EQ(file_bytes(file), file_bytes(ref));
}

TEST_F(Checkpoint, CandidateFilesWithoutATrustedStateStartOver)
{
    // The lines of a report carry no length of the candidate file: without
    // a state of this run the report is written again from its header.
    auto args = with(deep, {"--csv", "--terms", dir + "/t.abcd"});
    const std::string ref = dir + "/ref.csv", ref_terms = dir + "/ref.abcd";
    ASSERT_EQ(run_quarvel(with(deep, {"--csv", "-o", ref, "--terms", ref_terms}), "").status, 0);
    // A state of the same report with another candidate format.
    const std::string donor = dir + "/donor.csv";
    stop_result d =
        run_and_stop(with(deep, {"--csv", "-o", donor, "--checkpoint", "0.0005", "--threads", "1",
                                 "--terms", dir + "/d.abc", "--terms-format", "abc"}),
                     donor, 0, true, 0, SIGKILL);
    ASSERT_EQ(d.sig, SIGKILL);
    const std::string good = file_bytes(donor + ".state");
    const std::string report = file_bytes(ref);
    // The header and the first row: lines that the state must cover.
    const std::string cut = report.substr(0, report.find('\n', report.find('\n') + 1) + 1);
    struct start_over {
        std::string state;  // empty: none
        const char* why;
    } cases[] = {
        {"", "there is no state"},
        {good, "from another run"},
        {good.substr(0, good.size() - 3), "cut or of the wrong size"},
    };
    for (const start_over& c : cases) {
        const std::string file = dir + "/t.csv";
        set_file(file, cut);
        ::unlink((file + ".state").c_str());
        if (!c.state.empty())
            set_file(file + ".state", c.state);
        run_result r = run_quarvel(with(args, {"-o", file, "--resume"}), "");
        EXPECT_EQ(r.status, 0) << c.why;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("starts over"), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(file), report) << c.why;
        EXPECT_EQ(file_bytes(dir + "/t.abcd"), file_bytes(ref_terms)) << c.why;
    }
}

TEST_F(Checkpoint, VerboseTellsEachCheckpointAtAPassDepth)
{
    // On one thread each pass outlasts the interval: a checkpoint is due at
    // the first pass's end, whatever the machine.
    run_result r = run_quarvel(
        with(deep, {"-o", dir + "/v.txt", "--checkpoint", "0.0005", "--verbose", "--threads", "1"}),
        "");
    ASSERT_EQ(r.status, 0) << r.err;
    const sieve_params sp{1000, 1002, 1, 400001, 2999999929ull, form_plus};
    const std::vector<uint64_t> depths = pass_depths(sp, 0);
    int told = 0;
    for (const std::string& line : split_lines(r.err)) {
        unsigned long long depth = 0;
        size_t bytes = 0;
        if (std::sscanf(line.c_str(), "quarvel: checkpoint at p = %llu: %zu bytes", &depth,
                        &bytes) != 2)
            continue;
        ++told;
        EXPECT_NE(std::find(depths.begin(), depths.end() - 1, depth), depths.end() - 1) << line;
        EXPECT_GT(bytes, ncand / 64) << line;  // more than a head: the live k of each row
    }
    EXPECT_GT(told, 0) << r.err;
}

TEST(CheckpointedScan, EachGroupStartsWhenTheLinesBeforeItAreOut)
{
    // Groups of two exponents: the files' lengths that go with a group's
    // states are taken when exactly the lines before it are reported, and
    // the groups report the counts of one scan.
    const sieve_params sp{1000, 1004, 1, 400001, 2999999929ull, form_plus};
    std::vector<uint64_t> want;
    scan_hooks one;
    one.block = [&](uint32_t, const uint64_t* surv, uint32_t count) {
        want.insert(want.end(), surv, surv + count);
    };
    run_scan(sp, 2, one);
    checkpoint_run c;
    c.saving = false;
    c.identity = "groups";
    c.group_memory = 2 * 8 * state_stride(candidate_count(sp));
    std::vector<uint64_t> got;
    std::vector<uint32_t> starts;
    c.lengths = [&](saved_state& st) {
        EXPECT_EQ(st.next_n, sp.nmin + got.size());
        starts.push_back(st.next_n);
    };
    scan_hooks h;
    h.block = [&](uint32_t n0, const uint64_t* surv, uint32_t count) {
        EXPECT_EQ(n0, sp.nmin + got.size());
        got.insert(got.end(), surv, surv + count);
    };
    checkpointed_scan(sp, 2, h, c);
    EXPECT_EQ(got, want);
    EXPECT_EQ(starts, (std::vector<uint32_t>{1000, 1002, 1004}));
}

TEST(CheckpointOption, TakesMinutesAndRefusesTheRest)
{
    for (const char* ok : {"0", "10", "0.5", ".25", "2.", "100000"}) {
        run_result r = run_quarvel({"--nmin", "1", "--nmax", "2", "--kmin", "1", "--kmax", "9",
                                    "--primes", "3", "--checkpoint", ok},
                                   "");
        EXPECT_EQ(r.status, 0) << ok << ": " << r.err;
    }
    for (const char* bad : {"", "-1", "1e3", "ten", "1.2.3", "100001", "."}) {
        run_result r = run_quarvel({"--nmin", "1", "--nmax", "2", "--kmin", "1", "--kmax", "9",
                                    "--primes", "3", "--checkpoint", bad},
                                   "");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--checkpoint"), std::string::npos) << bad << ": " << r.err;
    }
}

TEST(PassDepths, RiseToTheDepthAndGoOnAlikeFromAnyOfThem)
{
    const sieve_params runs[] = {
        {1000, 1002, 1, 400001, 3000000000ull, form_plus},
        {100000, 100099, 1, 1000001, 100000000000ull, form_twin},
        {100000, 100009, 1, 100000001, 1000000000000ull, form_minus},
        {5, 5, 1, 99, 7927, form_plus},  // the table's depth: one pass
    };
    for (const sieve_params& sp : runs) {
        std::vector<uint64_t> d = pass_depths(sp, 0);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d.back(), sp.pmax);
        for (size_t i = 0; i < d.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(d[i - 1], d[i]);
            }
            // A run carried on from a depth meets the depths after it.
            std::vector<uint64_t> rest = pass_depths(sp, d[i]);
            EXPECT_EQ(rest,
                      std::vector<uint64_t>(d.begin() + long(i) + (i + 1 < d.size()), d.end()))
                << sp.pmax << " from " << d[i];
        }
    }
    // Deep enough to cut: a run of the kill tests takes several passes.
    EXPECT_GT(pass_depths(runs[0], 0).size(), 2u);
}
