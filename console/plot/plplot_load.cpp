// Finding the functions of plplot_calls.h in PLplot's library at run time.
#include "plplot_calls.h"

#include <dlfcn.h>
#include <mutex>

namespace quarvel {

#define QUARVEL_PLPLOT_POINTER(name) decltype(&::name) name = nullptr;
QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_POINTER)
#undef QUARVEL_PLPLOT_POINTER

namespace {

std::mutex loading;
bool loaded = false;  // guarded by loading

template <class Fn>
void set(Fn& fn, void* at)
{
    fn = reinterpret_cast<Fn>(at);
}

}  // namespace

bool load_plplot(const char* library, std::string& why)
{
    std::lock_guard<std::mutex> lk(loading);
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* msg = dlerror();
        why = std::string("cannot load PLplot (") + (msg ? msg : library) +
              "; Debian: apt-get install libplplot17)";
        return false;
    }
    // All or none: a half-filled table would call through a null pointer.
#define QUARVEL_PLPLOT_NAME(name) #name,
    static const char* const names[] = {QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_NAME)};
#undef QUARVEL_PLPLOT_NAME
    void* found[sizeof names / sizeof names[0]];
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (!(found[i] = dlsym(lib, names[i]))) {
            dlclose(lib);
            why = std::string("the PLplot library ") + library + " has no " + names[i] +
                  " (it is not a PLplot this build can use)";
            return false;
        }
    size_t at = 0;
#define QUARVEL_PLPLOT_SET(name) set(name, found[at++]);
    QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_SET)
#undef QUARVEL_PLPLOT_SET
    // The library stays loaded until the program ends (opening it again
    // only counts up).
    loaded = true;
    return true;
}

bool load_plplot(std::string& why)
{
    {
        std::lock_guard<std::mutex> lk(loading);
        if (loaded)
            return true;
    }
    // By the name the dynamic loader knows, as a linked library is found;
    // else from the folder the build found it in.
    std::string first;
    if (load_plplot(QUARVEL_PLPLOT_LIBRARY, first))
        return true;
    if (!load_plplot(QUARVEL_PLPLOT_PATH, why)) {
        why = first;
        return false;
    }
    return true;
}

}  // namespace quarvel
