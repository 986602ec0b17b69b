// Per-candidate test: k*2^n+1 is never formed; the test works on residues
// modulo p. Fermat gives 2^(p-1) = 1 (mod p), so the power is taken with the
// exponent n mod (p-1), and every operand stays below (p-1)^2 + 1.
#include "candidate.h"

#include "primes.h"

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

uint32_t reference_survivors(sieve_work& w, uint32_t n, const sieve_params& sp)
{
    uint32_t survivors = 0;
    if (sp.kmax < sp.kmin)
        return 0;
    // 64-bit k so that a range ending at 2^32-1 stops after its last k.
    for (uint64_t k = sp.kmin; k <= sp.kmax; k += 2) {
        bool hit = false;
        for (uint32_t i = 0; i < sp.nprimes && !hit; ++i)
            hit = divides_candidate(w, prm[i], uint32_t(k), n);
        if (!hit)
            ++survivors;
    }
    return survivors;
}
