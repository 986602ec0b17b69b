// Every kernel built for an x86 instruction set beyond the baseline, each of
// the same type as the public function of its stage that dispatch.h lets it
// stand in for. A kernel for another instruction set is a file beside its
// siblings here, declared in this list and passed to pick_kernel.
#pragma once
#include <cstdint>

#include "classes.h"
#include "factors_body.h"
#include "hits.h"
#include "presieve.h"
#include "words.h"

namespace quarvel {

// Starts of the classes (classes.h).
void start_entries_avx2(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc, const form_desc& f,
                        uint32_t* x, uint32_t* kq);
void start_entries64_avx2(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc,
                          const form_desc& f, uint64_t* x, uint64_t* kq);

// The pre-sieve's fill (presieve.h).
void presieve_fill_avx2(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w,
                        uint32_t nw);

// The medium and large primes' marking (medium.h, large.h).
void mark_pairs_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np);
void mark_primes_avx2(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                      uint32_t step, uint32_t dead3);
void mark_large_avx2(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np,
                     uint32_t dead3);
void mark_pairs_avx512(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np);
void mark_primes_avx512(uint64_t* w, uint32_t len, const uint32_t* p, uint32_t* off, uint32_t np,
                        uint32_t step, uint32_t dead3);
void mark_large_avx512(uint64_t* w, uint32_t len, const uint32_t* p, const uint32_t* x, uint32_t np,
                       uint32_t dead3);

// The sparse steps (sparse.h).
void sparse_steps32_avx2(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                         uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out);
void sparse_steps64_avx2(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                         uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out);

// The region loops (words.h).
void step_classes_avx2(uint32_t* x, const uint32_t* m, const uint32_t* kq, uint32_t n);
uint32_t count_clear_avx2(uint64_t* w, uint32_t len);
void sieve_words_avx2(const word_region& r);

// Pieces that the kernels of a wider set share with the AVX2 ones.
// The sparse steps index by index, for entries before the windows.
void index_steps32_avx2(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                        uint32_t nexp, uint32_t ncand, hit_set& out);
// The wide entries' steps index by index, four to a register; returns how
// many entries they took (whole registers' worth).
uint32_t index_steps64_avx2(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                            uint32_t nexp, uint32_t ncand, hit_set& out);

// Keeps k index hits (index hx[i] of exponent he[i]) in the hit set; he has
// room for k + 8 entries. With with_prime, with the prime hp[i] of each.
template <bool with_prime>
void keep_index_hits_avx2(uint32_t* hx, uint32_t* he, uint32_t* hp, uint32_t k, hit_set& out);
// The same for hits the filter has seen already.
template <bool with_prime>
void push_index_hits_avx2(const uint32_t* hx, uint32_t* he, const uint32_t* hp, uint32_t k,
                          hit_set& out);

// The AVX-512 kernels.
void sparse_steps64_avx512(const uint64_t* p, uint64_t* x, const uint64_t* kq, uint32_t np,
                           uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out);
void sparse_steps32_avx512(const uint32_t* p, uint32_t* x, const uint32_t* kq, uint32_t np,
                           uint32_t nexp, uint64_t kc, uint32_t ncand, hit_set& out);
void start_entries_avx512(const uint32_t* p, uint32_t np, uint32_t n, uint64_t kc,
                          const form_desc& f, uint32_t* x, uint32_t* kq);
// With IFMA, which the avx512 path's processors may lack (cpu_has_ifma).
void start_entries64_avx512(const uint64_t* p, uint32_t np, uint32_t n, uint64_t kc,
                            const form_desc& f, uint64_t* x, uint64_t* kq);
// The far primes' starts and windows in one pass (sparse.h): how many of the
// np wide primes, from the first, it took.
uint32_t sparse_far_avx512(const uint64_t* p, uint32_t np, uint32_t n0, uint32_t nexp, uint64_t kc,
                           uint32_t ncand, const form_desc& f, hit_set& out);
void presieve_fill_avx512(const sieve_plan& pl, uint32_t count, uint32_t* rd, uint64_t* w,
                          uint32_t nw);

// The factor search's steps and windows (factors_body.h): how many entries,
// from the first, they took.
void dense_walk_avx512(const uint32_t* x, const uint32_t* m, uint32_t nent, uint32_t odd,
                       const uint64_t* row, uint32_t ncand, dense_finds& f);
uint32_t factor_steps_avx2(const uint32_t* moduli, uint32_t* x, const uint32_t* kq, uint32_t nent,
                           uint64_t kc, const batch_view& v);

}  // namespace quarvel
