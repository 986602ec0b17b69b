// Per-candidate test: k*2^n+1 is never formed; the test works on residues
// modulo p. Fermat gives 2^(p-1) = 1 (mod p), so the power is taken with the
// exponent n mod (p-1), and every operand stays below (p-1)^2 + 1.
#include "candidate.h"

#include "primes.h"

namespace quarvel {

void init_work(sieve_work& w)
{
    mpz_init_set_ui(w.base, 2);
    mpz_init(w.mod);
    mpz_init(w.val);
    mpz_init(w.rem);
}

void clear_work(sieve_work& w)
{
    mpz_clear(w.base);
    mpz_clear(w.mod);
    mpz_clear(w.val);
    mpz_clear(w.rem);
}

bool divides_candidate(sieve_work& w, uint32_t p, uint32_t k, uint32_t n)
{
    mpz_set_ui(w.mod, p);
    uint32_t e = n % (p - 1);
    mpz_powm_ui(w.val, w.base, e, w.mod);
    mpz_mul_ui(w.val, w.val, k % p);
    mpz_add_ui(w.val, w.val, 1);
    mpz_fdiv_r_ui(w.rem, w.val, p);
    return mpz_sgn(w.rem) == 0;
}

bool divides_number(sieve_work& w, uint64_t p, uint64_t k, uint64_t e, int sign)
{
    static_assert(sizeof(unsigned long) >= sizeof(uint64_t), "GMP's ui calls take 64 bits");
    mpz_set_ui(w.mod, p);
    mpz_powm_ui(w.val, w.base, e % (p - 1), w.mod);
    mpz_mul_ui(w.val, w.val, k % p);
    if (sign > 0)
        mpz_add_ui(w.val, w.val, 1);
    else
        mpz_add_ui(w.val, w.val, p - 1);  // -1, kept non-negative
    mpz_fdiv_r_ui(w.rem, w.val, p);
    return mpz_sgn(w.rem) == 0;
}

bool reference_hit(sieve_work& w, const std::vector<uint64_t>& primes, sieve_form form, uint64_t k,
                   uint32_t n)
{
    // The form's numbers, each as k*2^(n+shift) + sign.
    struct number {
        int sign;
        uint32_t shift;
    };
    static const number plus[] = {{+1, 0}}, minus[] = {{-1, 0}}, twin[] = {{-1, 0}, {+1, 0}},
                        sg[] = {{-1, 0}, {-1, 1}};
    const number* nums = plus;
    int count = 1;
    switch (form) {
    case form_minus: nums = minus; break;
    case form_twin: nums = twin, count = 2; break;
    case form_sg: nums = sg, count = 2; break;
    default: break;
    }
    for (uint64_t p : primes)
        for (int i = 0; i < count; ++i)
            if (divides_number(w, p, k, uint64_t(n) + nums[i].shift, nums[i].sign))
                return true;
    return false;
}

std::vector<uint64_t> primes_upto(uint64_t pmax)
{
    return primes_in(3, pmax);
}

uint64_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp,
                             const std::vector<uint64_t>& primes)
{
    uint64_t survivors = 0;
    if (sp.kmax < sp.kmin)
        return 0;
    // Within the table and for k*2^n+1, the candidate test itself, as the
    // table's runs have always been checked (its k are 32-bit); else each
    // number of the form.
    const bool table = sp.form == form_plus && sp.kmax <= 0xffffffffu &&
                       (primes.empty() || at_table_depth(primes.back()));
    // 64-bit k so that a range ending at 2^32-1 stops after its last k.
    for (uint64_t k = sp.kmin; k <= sp.kmax; k += 2) {
        bool hit = false;
        if (table) {
            for (size_t i = 0; i < primes.size() && !hit; ++i)
                hit = divides_candidate(w, uint32_t(primes[i]), uint32_t(k), n);
        } else {
            hit = reference_hit(w, primes, sp.form, k, n);
        }
        if (!hit)
            ++survivors;
    }
    return survivors;
}

uint64_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp)
{
    return reference_survivors(w, n, sp, primes_upto(sp.pmax));
}

}  // namespace quarvel
