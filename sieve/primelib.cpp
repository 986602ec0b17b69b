// Finding the functions of primelib.h in the shared libraries of primesieve
// and primecount at run time, or taking the linked ones.
#include "primelib.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

#if defined(QUARVEL_PRIMESIEVE_LIBRARY) || defined(QUARVEL_PRIMECOUNT_LIBRARY)
#include <dlfcn.h>
#endif

namespace quarvel {

#ifdef QUARVEL_PRIMESIEVE_LIBRARY
#define QUARVEL_PRIME_POINTER(name) decltype(&::name) name = nullptr;
#else
#define QUARVEL_PRIME_POINTER(name) decltype(&::name) name = &::name;
#endif
QUARVEL_PRIMESIEVE_CALLS(QUARVEL_PRIME_POINTER)
#undef QUARVEL_PRIME_POINTER
#ifdef QUARVEL_PRIMECOUNT_LIBRARY
#define QUARVEL_PRIME_POINTER(name) decltype(&::name) name = nullptr;
#else
#define QUARVEL_PRIME_POINTER(name) decltype(&::name) name = &::name;
#endif
QUARVEL_PRIMECOUNT_CALLS(QUARVEL_PRIME_POINTER)
#undef QUARVEL_PRIME_POINTER

namespace {

std::mutex loading;
void* sieve_lib = nullptr;  // the last loaded, guarded by loading, as is count_lib
void* count_lib = nullptr;

// Opens library and finds every name in it: none of the pointers is set
// unless all are found.
template <size_t N>
bool open_all(const char* library, void*& handle, const char* const (&names)[N], void* (&found)[N],
              std::string& why)
{
#if defined(QUARVEL_PRIMESIEVE_LIBRARY) || defined(QUARVEL_PRIMECOUNT_LIBRARY)
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* msg = dlerror();
        why = std::string("cannot load ") + library + " (" + (msg ? msg : "no reason given") + ")";
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        found[i] = dlsym(lib, names[i]);
        if (!found[i]) {
            why = std::string("the library ") + library + " has no " + names[i];
            dlclose(lib);
            return false;
        }
    }
    // Loaded until the program ends (opening it again only counts up).
    handle = lib;
    return true;
#else
    (void)handle, (void)names, (void)found;
    why = std::string("this build links the library and loads no ") + library;
    return false;
#endif
}

template <class Fn>
void set(Fn& fn, void* at)
{
    fn = reinterpret_cast<Fn>(at);
}

[[noreturn]] void unavailable(const char* what, const std::string& why)
{
    // Any thread may be the first to need the library: the program ends
    // here, at once, without running the other threads' destructors.
    std::fprintf(stderr, "quarvel: %s, and %s (install the package that holds it)\n", what,
                 why.c_str());
    std::fflush(stderr);
    _exit(2);
}

}  // namespace

bool load_primesieve(const char* library, std::string& why)
{
    std::lock_guard<std::mutex> lk(loading);
#define QUARVEL_PRIME_NAME(name) #name,
    static const char* const names[] = {QUARVEL_PRIMESIEVE_CALLS(QUARVEL_PRIME_NAME)};
#undef QUARVEL_PRIME_NAME
    void* found[sizeof names / sizeof names[0]];
    if (!open_all(library, sieve_lib, names, found, why))
        return false;
    size_t i = 0;
#define QUARVEL_PRIME_SET(name) set(name, found[i++]);
    QUARVEL_PRIMESIEVE_CALLS(QUARVEL_PRIME_SET)
#undef QUARVEL_PRIME_SET
    return true;
}

bool load_primecount(const char* library, std::string& why)
{
    std::lock_guard<std::mutex> lk(loading);
#define QUARVEL_PRIME_NAME(name) #name,
    static const char* const names[] = {QUARVEL_PRIMECOUNT_CALLS(QUARVEL_PRIME_NAME)};
#undef QUARVEL_PRIME_NAME
    void* found[sizeof names / sizeof names[0]];
    if (!open_all(library, count_lib, names, found, why))
        return false;
    size_t i = 0;
#define QUARVEL_PRIME_SET(name) set(name, found[i++]);
    QUARVEL_PRIMECOUNT_CALLS(QUARVEL_PRIME_SET)
#undef QUARVEL_PRIME_SET
    return true;
}

void need_primesieve()
{
#ifdef QUARVEL_PRIMESIEVE_LIBRARY
    static std::once_flag once;
    std::call_once(once, [] {
        std::string why;
        if (!load_primesieve(QUARVEL_PRIMESIEVE_LIBRARY, why))
            unavailable("the primes past the table come from primesieve", why);
    });
#endif
}

void need_primecount()
{
#ifdef QUARVEL_PRIMECOUNT_LIBRARY
    static std::once_flag once;
    std::call_once(once, [] {
        std::string why;
        if (!load_primecount(QUARVEL_PRIMECOUNT_LIBRARY, why))
            unavailable("counts of primes past the table come from primecount", why);
    });
#endif
}

}  // namespace quarvel
