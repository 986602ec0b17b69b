// The prime generator (primesieve) and the prime counter (primecount),
// called through their C interfaces. Where the build found their shared
// libraries they are loaded the first time a run needs a prime past the
// table or a count of primes, not at every start: with their static
// initialisers (the counter's tables, the generator's reading of the cache
// sizes from /sys) they cost each start about half a millisecond, which a
// run at the table's depth never uses. Each function is a pointer here under
// its own name, in namespace quarvel, so that the engine's calls reach it;
// a build that links the libraries sets the pointers to them.
#pragma once
#include <cstdint>
#include <primecount.h>
#include <primesieve.h>
#include <string>

#define QUARVEL_PRIMESIEVE_CALLS(X)                                                               \
    X(primesieve_init) X(primesieve_free_iterator) X(primesieve_jump_to)                          \
    X(primesieve_generate_next_primes) X(primesieve_generate_primes) X(primesieve_free)          \
    X(primesieve_set_sieve_size)
#define QUARVEL_PRIMECOUNT_CALLS(X)                                                               \
    X(primecount_pi) X(primecount_nth_prime) X(primecount_set_num_threads)

namespace quarvel {

#define QUARVEL_PRIME_POINTER(name) extern decltype(&::name) name;
QUARVEL_PRIMESIEVE_CALLS(QUARVEL_PRIME_POINTER)
QUARVEL_PRIMECOUNT_CALLS(QUARVEL_PRIME_POINTER)
#undef QUARVEL_PRIME_POINTER

// Loads the library (a name the dynamic loader looks up, or a path) and
// sets the pointers to its functions: false with the reason when it cannot
// be loaded or lacks one of them, the pointers then left as they were.
bool load_primesieve(const char* library, std::string& why);
bool load_primecount(const char* library, std::string& why);

// Before the first call of the generator's (counter's) functions: loads the
// library this build was configured with, or ends the program with status
// 2 and a message naming it. Cheap once loaded; safe from any thread.
void need_primesieve();
void need_primecount();

// The iterator's next prime (the header's own inline version would call
// the library directly).
inline uint64_t next_prime(primesieve_iterator& it)
{
    if (++it.i >= it.size)
        primesieve_generate_next_primes(&it);
    return it.primes[it.i];
}

}  // namespace quarvel
