// Report lines are formatted on the thread that writes them, so they must be
// cheap even when a million tiny exponents fly by: integers are converted by
// hand, and the "%f" texts, which only snprintf gets exactly right, are
// cached by survivor count (the score depends on nothing else in a run) and by
// the stored extreme's value.
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "primes.h"
#include "score.h"

void start_extremes(extremes& e, uint32_t nmin)
{
    e = extremes();
    e.plus_n = nmin;
    e.minus_n = nmin;
}

void update_extremes(extremes& e, uint32_t n, long double score)
{
    if (score > (long double)e.plus_score) {
        e.plus_score = (float)score;
        e.plus_n = n;
    }
    if (score < (long double)e.minus_score) {
        e.minus_score = (float)score;
        e.minus_n = n;
    }
}

static constexpr size_t cache_size = 4096;

void start_report(report_state& r, const sieve_params& sp, bool csv, uint32_t top)
{
    r = report_state();
    r.sp = sp;
    r.csv = csv;
    r.top = top;
    r.ncand = candidate_count(sp);
    start_extremes(r.ext, sp.nmin);
    r.by_survivors.assign(cache_size, score_text());
}

static void set_text(score_text& t, double v)
{
    if (t.value == v && t.len)
        return;
    t.value = v;
    int n = std::snprintf(t.text, sizeof t.text, "%f", v);
    t.len = n > 0 ? unsigned(n) : 0;
}

static void put_text(std::string& s, const score_text& t) { s.append(t.text, t.len); }

static void put_u32(std::string& s, uint32_t v)
{
    char b[12];
    int i = 12;
    do {
        b[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    s.append(b + i, size_t(12 - i));
}

// "%d" of the 32 bits: values from 2^31 up print as negative.
static void put_i32(std::string& s, uint32_t v)
{
    if (v >= 0x80000000u) {
        s += '-';
        v = 0u - v;
    }
    put_u32(s, v);
}

static const score_text& survivors_text(report_state& r, uint32_t survivors, long double score)
{
    score_text& t = r.by_survivors[survivors % cache_size];
    set_text(t, (double)score);
    return t;
}

void write_banner(out_buffer& o)
{
    out_put(o, std::string("Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n"));
}

void write_header(const sieve_params& sp, out_buffer& o)
{
    std::string s = "k= ";
    put_i32(s, sp.kmin);
    s += " to ";
    put_i32(s, sp.kmax);
    s += " , n= ";
    put_i32(s, sp.nmin);
    s += " to ";
    put_i32(s, sp.nmax);
    s += " \npmax = ";
    put_i32(s, prm[sp.nprimes - 1]);
    s += " \n\n";
    out_put(o, s);
}

void write_csv_header(out_buffer& o)
{
    out_put(o, std::string("n,survivors,candidates,score,best_n,best_score,worst_n,worst_score\n"));
}

static void put_row(report_state& r, const report_row& w, std::string& s)
{
    const score_text& st = survivors_text(r, w.survivors, w.score);
    set_text(r.plus_text, (double)w.ext.plus_score);
    set_text(r.minus_text, (double)w.ext.minus_score);
    if (r.csv) {
        put_i32(s, w.n);
        s += ',';
        put_u32(s, w.survivors);
        s += ',';
        put_u32(s, r.ncand);
        s += ',';
        put_text(s, st);
        s += ',';
        put_i32(s, w.ext.plus_n);
        s += ',';
        put_text(s, r.plus_text);
        s += ',';
        put_i32(s, w.ext.minus_n);
        s += ',';
        put_text(s, r.minus_text);
        s += '\n';
        return;
    }
    put_i32(s, w.n);
    s += " :score= ";
    put_text(s, st);
    s += " (+ : ";
    put_i32(s, w.ext.plus_n);
    s += " -> ";
    put_text(s, r.plus_text);
    s += " , - : ";
    put_i32(s, w.ext.minus_n);
    s += " -> ";
    put_text(s, r.minus_text);
    s += ")\n";
}

// Ranking order: more survivors first, then the smaller n (the earlier one).
static bool ranks_before(const report_row& a, const report_row& b)
{
    return a.survivors != b.survivors ? a.survivors > b.survivors : a.n < b.n;
}

void report_exponent(report_state& r, uint32_t n, uint32_t survivors, out_buffer& o)
{
    report_row w;
    w.n = n;
    w.survivors = survivors;
    w.score = exponent_score(survivors, r.sp);
    update_extremes(r.ext, n, w.score);
    w.ext = r.ext;
    ++r.seen;
    if (r.top) {
        // A heap whose top is the weakest row kept.
        if (r.best.size() < r.top) {
            r.best.push_back(w);
            std::push_heap(r.best.begin(), r.best.end(), ranks_before);
        } else if (ranks_before(w, r.best.front())) {
            std::pop_heap(r.best.begin(), r.best.end(), ranks_before);
            r.best.back() = w;
            std::push_heap(r.best.begin(), r.best.end(), ranks_before);
        }
        if (r.csv)
            return;  // CSV with a ranking carries only the ranked rows
    }
    put_row(r, w, o.text);
}

void finish_report(report_state& r, out_buffer& o)
{
    if (!r.top)
        return;
    std::sort_heap(r.best.begin(), r.best.end(), ranks_before);
    std::string s;
    if (r.csv) {
        for (const report_row& w : r.best)
            put_row(r, w, s);
        out_put(o, s);
        return;
    }
    s = "\nTop ";
    put_u32(s, uint32_t(r.best.size()));
    s += " by survivors (rank : n survivors score):\n";
    uint32_t rank = 0;
    for (const report_row& w : r.best) {
        s += ' ';
        put_u32(s, ++rank);
        s += " : ";
        put_i32(s, w.n);
        s += ' ';
        put_u32(s, w.survivors);
        s += ' ';
        score_text t;
        set_text(t, (double)w.score);
        put_text(s, t);
        s += '\n';
    }
    out_put(o, s);
}
