// Report lines are formatted on the one thread that writes them, so they
// must be cheap even when a million tiny exponents fly by. A line is n, then
// a middle that depends only on the survivor count (the score depends on
// nothing else in a run), then a tail that depends only on the extremes; both
// are kept as text and remade only when they change, so the "%f" texts, which
// snprintf gets exactly right, are rarely formatted at all.
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace quarvel {

void start_extremes(extremes& e, uint32_t nmin)
{
    e = extremes();
    e.plus_n = nmin;
    e.minus_n = nmin;
}

void update_extremes(extremes& e, uint32_t n, const score_value& score)
{
    if (score_above(score, e.plus_score)) {
        e.plus_score = score.single;
        e.plus_n = n;
    }
    if (score_below(score, e.minus_score)) {
        e.minus_score = score.single;
        e.minus_n = n;
    }
}

// Middles kept, direct-mapped by survivor count: never more than the run
// has exponents, since a fresh page costs its fault (the whole 4096 took
// 0.4 ms to clear at the start of every run, as much as a short run's scan).
static constexpr size_t cache_size = 4096;

void start_report(report_state& r, const sieve_params& sp, bool csv, uint32_t top, uint32_t bottom)
{
    r = report_state();
    r.sp = sp;
    r.csv = csv;
    r.top.size = top;
    r.bottom.size = bottom;
    r.bottom.bottom = true;
    r.ncand = candidate_count(sp);
    start_extremes(r.ext, sp.nmin);
    const uint64_t exps = sp.nmax >= sp.nmin ? uint64_t(sp.nmax) - sp.nmin + 1 : 1;
    r.mids.assign(size_t(std::min<uint64_t>(cache_size, exps)), mid_text());
}

static void put_f(std::string& s, double v)
{
    char b[48];
    int n = std::snprintf(b, sizeof b, "%f", v);
    s.append(b, n > 0 ? size_t(n) : 0);
}

static void put_g(std::string& s, double v)
{
    char b[48];
    int n = std::snprintf(b, sizeof b, "%.6g", v);
    s.append(b, n > 0 ? size_t(n) : 0);
}

static void put_u64(std::string& s, uint64_t v)
{
    char b[20];
    int i = 20;
    do {
        b[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    s.append(b + i, size_t(20 - i));
}

static void put_u32(std::string& s, uint32_t v)
{
    put_u64(s, v);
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

// A k bound: "%d" of its 32 bits while it has no more, as 32-bit runs have
// always shown it, else its unsigned value.
static void put_k(std::string& s, uint64_t k)
{
    if (k > 0xffffffffu)
        put_u64(s, k);
    else
        put_i32(s, uint32_t(k));
}

// The text around the numbers of a line: between n and the survivor
// count (CSV only), between that and the score, after the score, and around
// the extremes. The text form shows no counts.
struct row_layout {
    const char* counts;
    const char* score;
    const char* after_score;
    const char* plus;
    const char* arrow;
    const char* minus;
    const char* end;
};
static const row_layout text_layout = {
    nullptr, " :score= ", "", " (+ : ", " -> ", " , - : ", ")\n"};
static const row_layout csv_layout = {",", ",", ",", "", ",", ",", "\n"};

static const mid_text& middle(report_state& r, uint64_t survivors)
{
    mid_text& m = r.mids[survivors % r.mids.size()];
    if (m.valid && m.survivors == survivors)
        return m;
    const row_layout& l = r.csv ? csv_layout : text_layout;
    m.valid = true;
    m.survivors = survivors;
    m.score = exponent_score(survivors, r.sp);
    m.text.clear();
    if (l.counts) {
        m.text += l.counts;
        put_u64(m.text, survivors);
        m.text += ',';
        put_u64(m.text, r.ncand);
    }
    m.text += l.score;
    m.score_at = m.text.size();
    put_f(m.text, m.score.value);
    m.score_len = m.text.size() - m.score_at;
    m.text += l.after_score;
    return m;
}

std::string score_text(report_state& r, uint64_t survivors)
{
    const mid_text& m = middle(r, survivors);
    return m.text.substr(m.score_at, m.score_len);
}

static const std::string& tail(report_state& r, const extremes& e)
{
    tail_text& t = r.tail;
    bool plus_same = t.valid && t.ext.plus_score == e.plus_score;
    bool minus_same = t.valid && t.ext.minus_score == e.minus_score;
    if (plus_same && minus_same && t.ext.plus_n == e.plus_n && t.ext.minus_n == e.minus_n)
        return t.text;
    // Equal scores that replace an extreme change only its exponent.
    if (!plus_same) {
        t.plus.clear();
        put_f(t.plus, (double)e.plus_score);
    }
    if (!minus_same) {
        t.minus.clear();
        put_f(t.minus, (double)e.minus_score);
    }
    t.valid = true;
    t.ext = e;
    const row_layout& l = r.csv ? csv_layout : text_layout;
    // CSV shows exponents unsigned, so that rows sort by n past 2^31.
    void (*put_n)(std::string&, uint32_t) = r.csv ? put_u32 : put_i32;
    t.text = l.plus;
    put_n(t.text, e.plus_n);
    t.text += l.arrow;
    t.text += t.plus;
    t.text += l.minus;
    put_n(t.text, e.minus_n);
    t.text += l.arrow;
    t.text += t.minus;
    t.text += l.end;
    return t.text;
}

void write_banner(out_buffer& o)
{
    out_put(o, std::string("Quarvel V 1.0\tOsvanek   05/99\nPress Ctrl + C to exit\n"));
}

void write_header(const sieve_params& sp, out_buffer& o)
{
    std::string s = "k= ";
    put_k(s, sp.kmin);
    s += " to ";
    put_k(s, sp.kmax);
    s += " , n= ";
    put_i32(s, sp.nmin);
    s += " to ";
    put_i32(s, sp.nmax);
    s += " \npmax = ";
    put_u64(s, sp.pmax);
    s += " \n";
    s += form_line(sp.form);
    s += "\n";
    out_put(o, s);
}

const char* form_line(sieve_form f)
{
    return form_row_of(f).header;
}

const char csv_header[] = "n,survivors,candidates,score,best_n,best_score,worst_n,worst_score\n";
const char csv_header_expect[] =
    "n,survivors,candidates,score,best_n,best_score,worst_n,worst_score,expected\n";

void write_csv_header(out_buffer& o, bool expect)
{
    out_put(o, std::string(expect ? csv_header_expect : csv_header));
}

void expect_in_report(report_state& r, std::shared_future<double> product)
{
    r.expect = true;
    start_expectation(r.ex, r.sp);
    r.product = std::move(product);
}

static double row_expected(report_state& r, uint32_t n, uint64_t survivors)
{
    if (!r.product_known) {
        r.ex.product = r.product.get();
        r.product_known = true;
    }
    return expected_count(r.ex, n, survivors);
}

static void put_row(report_state& r, const report_row& w, std::string& s)
{
    if (r.csv)
        put_u32(s, w.n);
    else
        put_i32(s, w.n);
    s += middle(r, w.survivors).text;
    s += tail(r, w.ext);
    if (r.csv && r.expect) {
        s.back() = ',';
        put_g(s, w.expected);
        s += '\n';
    }
}

std::string expected_text(report_state& r, uint32_t n, uint64_t survivors)
{
    std::string s;
    put_g(s, row_expected(r, n, survivors));
    return s;
}

std::string row_text(report_state& r, const report_row& w)
{
    std::string s;
    put_row(r, w, s);
    return s;
}

report_row make_row(report_state& r, uint32_t n, uint64_t survivors, const extremes& e)
{
    report_row w;
    w.n = n;
    w.survivors = survivors;
    w.score = middle(r, survivors).score;
    w.ext = e;
    if (r.expect)
        w.expected = row_expected(r, n, survivors);
    return w;
}

extremes rebuilt_extremes(report_state& r, uint32_t best_n, uint64_t best_survivors,
                          uint32_t worst_n, uint64_t worst_survivors)
{
    // Each end on its own from the start values: an update that leaves an
    // end at its start leaves its exponent at nmin, as the run did.
    extremes plus, minus;
    start_extremes(plus, r.sp.nmin);
    update_extremes(plus, best_n, middle(r, best_survivors).score);
    start_extremes(minus, r.sp.nmin);
    update_extremes(minus, worst_n, middle(r, worst_survivors).score);
    extremes e = plus;
    e.minus_score = minus.minus_score;
    e.minus_n = minus.minus_n;
    return e;
}

// Ranking order: the end's side of the survivor count first, then the
// smaller n (the earlier one).
static bool ranks_before(const ranking& k, const report_row& a, const report_row& b)
{
    if (a.survivors != b.survivors)
        return k.bottom ? a.survivors < b.survivors : a.survivors > b.survivors;
    return a.n < b.n;
}

static void rank_row(ranking& k, const report_row& w)
{
    if (!k.size)
        return;
    auto before = [&k](const report_row& a, const report_row& b) { return ranks_before(k, a, b); };
    if (k.rows.size() < k.size) {
        k.rows.push_back(w);
        std::push_heap(k.rows.begin(), k.rows.end(), before);
    } else if (before(w, k.rows.front())) {
        std::pop_heap(k.rows.begin(), k.rows.end(), before);
        k.rows.back() = w;
        std::push_heap(k.rows.begin(), k.rows.end(), before);
    }
}

void keep_row(report_state& r, const report_row& w)
{
    r.ext = w.ext;
    rank_row(r.top, w);
    rank_row(r.bottom, w);
    ++r.taken;
    r.last_n = w.n;
    r.expected_total += w.expected;
    if (r.on_row)
        r.on_row(w);
}

void report_exponent(report_state& r, uint32_t n, uint64_t survivors, out_buffer& o)
{
    report_row w = make_row(r, n, survivors, r.ext);
    update_extremes(w.ext, n, w.score);
    keep_row(r, w);
    // CSV with a ranking carries only the ranked rows.
    if (r.csv && (r.top.size || r.bottom.size))
        return;
    put_row(r, w, o.text);
}

static std::vector<report_row> sorted(const ranking& k)
{
    std::vector<report_row> v = k.rows;
    std::sort(v.begin(), v.end(),
              [&k](const report_row& a, const report_row& b) { return ranks_before(k, a, b); });
    return v;
}

// partial_n: the last n of the rows, for the title of a partial ranking.
static void put_ranking(report_state& r, const ranking& k, const uint32_t* partial_n,
                        std::string& s)
{
    if (!k.size || k.rows.empty())
        return;  // nothing was ranked (nmax below nmin): no title over nothing
    std::vector<report_row> v = sorted(k);
    if (r.csv) {
        for (const report_row& w : v)
            put_row(r, w, s);
        return;
    }
    s += k.bottom ? "\nBottom " : "\nTop ";
    put_u32(s, uint32_t(v.size()));
    s += " by survivors";
    if (partial_n) {
        s += ", partial: n = ";
        put_i32(s, r.sp.nmin);
        s += " to ";
        put_i32(s, *partial_n);
        s += " only";
    }
    s += r.expect ? " (rank : n survivors score expected):\n" : " (rank : n survivors score):\n";
    uint32_t rank = 0;
    for (const report_row& w : v) {
        s += ' ';
        put_u32(s, ++rank);
        s += " : ";
        put_i32(s, w.n);
        s += ' ';
        put_u64(s, w.survivors);
        s += ' ';
        put_f(s, w.score.value);
        if (r.expect) {
            s += " expected ";
            put_g(s, w.expected);
        }
        s += '\n';
    }
}

// "expected: X primes (chance of at least one: Y %)", Y = 100 (1 - e^-X),
// the same on every platform.
static void put_expected_total(report_state& r, std::string& s)
{
    const bool pairs = r.sp.form == form_twin || r.sp.form == form_sg;
    s += "\nexpected: ";
    put_g(s, r.expected_total);
    s += pairs ? " pairs" : " primes";
    s += " (chance of at least one: ";
    put_g(s, chance_of_one(r.expected_total));
    s += " %)\n";
}

std::string finish_text(report_state& r)
{
    std::string s;
    put_ranking(r, r.top, nullptr, s);
    put_ranking(r, r.bottom, nullptr, s);
    if (r.expect && !r.csv)
        put_expected_total(r, s);
    return s;
}

void finish_report(report_state& r, out_buffer& o)
{
    out_put(o, finish_text(r));
}

void write_partial_rankings(report_state& r, out_buffer& o)
{
    if (!r.taken)
        return;
    std::string s;
    put_ranking(r, r.top, &r.last_n, s);
    put_ranking(r, r.bottom, &r.last_n, s);
    out_put(o, s);
}

}  // namespace quarvel
