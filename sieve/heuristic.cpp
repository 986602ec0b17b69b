// The mean of f(k) = F(n ln 2 + ln k) over the odd k of a range takes the k
// below 1001 term by term, where F's derivatives are large, and the rest
// (unless they are few) by Euler-Maclaurin with step 2:
//   sum f(k) = 1/2 int f + (f(k0) + f(k1))/2 + (f'(k1) - f'(k0))/6
//              - (f'''(k1) - f'''(k0))/90 + R,
// where from k = 1001 on R lies below 10^-18 of one term. The integral has a
// closed form through the exponential integral: with u = b + ln x and
// G(u) = e^-u Ei(u),
//   int dx/(b + ln x)   = x G(u),   int dx/(b + ln x)^2 = x (G(u) - 1/u),
// and sg's F(u) = 1/(u (u + ln 2)) is (1/u - 1/(u + ln 2))/ln 2. G and the
// differences are taken at 128 bits through MPFR (the differences cancel up
// to about 32 bits at the largest n; G far out comes from its asymptotic
// series); the direct terms and the corrections, which are small, in
// doubles: IEEE operations in a fixed order, so the same bytes on every
// platform.
#include "heuristic.h"

#include <mpfr.h>

#include "score.h"

namespace quarvel {

const char twin_constant[] = "0.66016181584686957392781211001455577843262336028473341331945";

namespace {

constexpr uint32_t direct_below = 1001;  // k below this are summed term by term
constexpr uint32_t tail_min = 500;       // fewer k than this above it are, too
constexpr mpfr_prec_t prec = 128;

// F(u) and its first three derivatives for the form, u = ln(k 2^n).
struct weight_terms {
    double f, d1, d2, d3;
};

weight_terms weight_at(sieve_form form, double u)
{
    weight_terms t{};
    if (form == form_plus || form == form_minus) {
        double r = 1 / u;
        t.f = r;
        t.d1 = -r * r;
        t.d2 = 2 * r * r * r;
        t.d3 = -6 * r * r * r * r;
    } else if (form == form_twin) {
        double r = 1 / u, r2 = r * r;
        t.f = r2;
        t.d1 = -2 * r2 * r;
        t.d2 = 6 * r2 * r2;
        t.d3 = -24 * r2 * r2 * r;
    } else {
        // The j-th derivative of 1/(u v), v = u + ln 2, is
        // (-1)^j j! times the sum over i of u^-(1+i) v^-(1+j-i).
        double r = 1 / u, s = 1 / (u + 0.6931471805599453);
        t.f = r * s;
        t.d1 = -(r * s * s + r * r * s);
        t.d2 = 2 * (r * s * s * s + r * r * s * s + r * r * r * s);
        t.d3 = -6 * (r * s * s * s * s + r * r * s * s * s + r * r * r * s * s + r * r * r * r * s);
    }
    return t;
}

// f and its derivatives in x at k: f' = F'/x, f''' = (F''' - 3F'' + 2F')/x^3.
void point_terms(sieve_form form, double a, double lnk, double k, double& f, double& d1, double& d3)
{
    weight_terms t = weight_at(form, a + lnk);
    f = t.f;
    d1 = t.d1 / k;
    d3 = (t.d3 - 3 * t.d2 + 2 * t.d1) / (k * k * k);
}

// G(u) = e^-u Ei(u) less the first `skip` terms of its asymptotic series
// sum j!/u^(j+1) (skip 1 gives G(u) - 1/u without the cancellation). Far
// out the series itself, summed until its terms fall below 2^-128 of the
// sum (from u = 128 on its smallest term, near j = u, is below 2^-176), a
// few products; nearer, MPFR's exponential integral.
void g_from(mpfr_t res, const mpfr_t u, int skip)
{
    if (mpfr_cmp_ui(u, 128) >= 0) {
        MPFR_DECL_INIT(term, prec);
        mpfr_ui_div(term, 1, u, MPFR_RNDN);
        if (skip)
            mpfr_div(term, term, u, MPFR_RNDN);  // the term j = 1
        mpfr_set(res, term, MPFR_RNDN);
        for (unsigned long j = unsigned(skip) + 1;; ++j) {
            mpfr_mul_ui(term, term, j, MPFR_RNDN);
            mpfr_div(term, term, u, MPFR_RNDN);
            mpfr_add(res, res, term, MPFR_RNDN);
            if (mpfr_get_exp(term) < mpfr_get_exp(res) - 128)
                break;
        }
        return;
    }
    MPFR_DECL_INIT(e, prec);
    mpfr_eint(res, u, MPFR_RNDN);
    mpfr_neg(e, u, MPFR_RNDN);
    mpfr_exp(e, e, MPFR_RNDN);
    mpfr_mul(res, res, e, MPFR_RNDN);
    if (skip) {
        mpfr_ui_div(e, 1, u, MPFR_RNDN);
        mpfr_sub(res, res, e, MPFR_RNDN);
    }
}

// x H(b + ln x) for the form: the antiderivative of F(b + ln x) in x.
void antiderivative(mpfr_t out, sieve_form form, const mpfr_t b, uint64_t x, const mpfr_t ln2)
{
    MPFR_DECL_INIT(u, prec);
    MPFR_DECL_INIT(g, prec);
    MPFR_DECL_INIT(w, prec);
    mpfr_set_ui(u, x, MPFR_RNDN);
    mpfr_log(u, u, MPFR_RNDN);
    mpfr_add(u, u, b, MPFR_RNDN);
    if (form == form_twin) {
        g_from(g, u, 1);
    } else {
        g_from(g, u, 0);
    }
    if (form == form_sg) {
        MPFR_DECL_INIT(v, prec);
        mpfr_add(v, u, ln2, MPFR_RNDN);
        g_from(w, v, 0);
        mpfr_sub(g, g, w, MPFR_RNDN);
        mpfr_div(g, g, ln2, MPFR_RNDN);
    }
    mpfr_mul_ui(out, g, x, MPFR_RNDN);
}

}  // namespace

void start_expectation(expectation& x, const sieve_params& sp)
{
    x = expectation();
    x.sp = sp;
    if (sp.kmax < sp.kmin)
        return;
    x.ncand = candidate_count(sp);
    uint64_t k = sp.kmin;
    uint64_t rest_from = k;
    while (rest_from <= sp.kmax && rest_from < direct_below)
        rest_from += 2;
    uint64_t rest = rest_from <= sp.kmax ? (sp.kmax - rest_from) / 2 + 1 : 0;
    uint64_t direct_to = rest < tail_min ? uint64_t(sp.kmax) : rest_from - 2;
    MPFR_DECL_INIT(v, 64);
    for (; k <= direct_to && k <= sp.kmax; k += 2) {
        mpfr_set_ui(v, (unsigned long)k, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        x.direct.push_back(mpfr_get_d(v, MPFR_RNDN));
    }
    if (rest >= tail_min) {
        x.tail = true;
        x.tail_kmin = rest_from;
        x.tail_kmax = sp.kmax;
    }
}

double mean_weight(const expectation& x, uint32_t n)
{
    if (!x.ncand)
        return 0;
    const sieve_form form = x.sp.form;
    MPFR_DECL_INIT(ln2, prec);
    MPFR_DECL_INIT(b, prec);
    MPFR_DECL_INIT(sum, prec);
    MPFR_DECL_INIT(hi, prec);
    mpfr_const_log2(ln2, MPFR_RNDN);
    mpfr_mul_ui(b, ln2, n, MPFR_RNDN);
    const double a = mpfr_get_d(b, MPFR_RNDN);
    double terms = 0;
    for (double lnk : x.direct) {
        double u = a + lnk;
        if (u > 0)
            terms += weight_at(form, u).f;
    }
    mpfr_set_d(sum, terms, MPFR_RNDN);
    if (x.tail) {
        antiderivative(hi, form, b, x.tail_kmax, ln2);
        MPFR_DECL_INIT(lo, prec);
        antiderivative(lo, form, b, x.tail_kmin, ln2);
        mpfr_sub(hi, hi, lo, MPFR_RNDN);
        mpfr_div_2ui(hi, hi, 1, MPFR_RNDN);
        mpfr_add(sum, sum, hi, MPFR_RNDN);
        // The ends and the corrections, small beside the integral.
        MPFR_DECL_INIT(v, 64);
        double lnk0, lnk1;
        mpfr_set_ui(v, x.tail_kmin, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        lnk0 = mpfr_get_d(v, MPFR_RNDN);
        mpfr_set_ui(v, x.tail_kmax, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        lnk1 = mpfr_get_d(v, MPFR_RNDN);
        double f0, f1, d10, d11, d30, d31;
        point_terms(form, a, lnk0, double(x.tail_kmin), f0, d10, d30);
        point_terms(form, a, lnk1, double(x.tail_kmax), f1, d11, d31);
        double ends = (f0 + f1) / 2 + (d11 - d10) / 6 - (d31 - d30) / 90;
        mpfr_add_d(sum, sum, ends, MPFR_RNDN);
    }
    mpfr_div_ui(sum, sum, x.ncand, MPFR_RNDN);
    return mpfr_get_d(sum, MPFR_RNDN);
}

double expected_count(const expectation& x, uint32_t n, uint64_t survivors)
{
    MPFR_DECL_INIT(e, prec);
    const bool pairs = x.sp.form == form_twin || x.sp.form == form_sg;
    if (pairs) {
        mpfr_set_str(e, twin_constant, 10, MPFR_RNDN);
        mpfr_mul_ui(e, e, 4, MPFR_RNDN);
    } else {
        mpfr_set_ui(e, 2, MPFR_RNDN);
    }
    mpfr_div_d(e, e, x.product, MPFR_RNDN);
    mpfr_mul_d(e, e, mean_weight(x, n), MPFR_RNDN);
    mpfr_mul_ui(e, e, survivors, MPFR_RNDN);
    return mpfr_get_d(e, MPFR_RNDN);
}

double chance_of_one(double expected)
{
    MPFR_DECL_INIT(chance, 64);
    mpfr_set_d(chance, -expected, MPFR_RNDN);
    mpfr_expm1(chance, chance, MPFR_RNDN);
    mpfr_mul_si(chance, chance, -100, MPFR_RNDN);
    return mpfr_get_d(chance, MPFR_RNDN);
}

}  // namespace quarvel
