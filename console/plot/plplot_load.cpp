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
void find(void* lib, const char* name, Fn& fn, std::string& missing)
{
    fn = reinterpret_cast<Fn>(dlsym(lib, name));
    if (!fn && missing.empty())
        missing = name;
}

}  // namespace

bool load_plplot(const char* library, std::string& why)
{
    std::lock_guard<std::mutex> lk(loading);
    if (loaded)
        return true;
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* msg = dlerror();
        why = std::string("cannot load PLplot (") + (msg ? msg : library) +
              "; Debian: apt-get install libplplot17)";
        return false;
    }
    std::string missing;
#define QUARVEL_PLPLOT_FIND(name) find(lib, #name, name, missing);
    QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_FIND)
#undef QUARVEL_PLPLOT_FIND
    if (!missing.empty()) {
        // All or none: a half-filled table would call through a null pointer.
#define QUARVEL_PLPLOT_CLEAR(name) name = nullptr;
        QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_CLEAR)
#undef QUARVEL_PLPLOT_CLEAR
        dlclose(lib);
        why = std::string("the PLplot library ") + library + " has no " + missing +
              " (it is not a PLplot this build can use)";
        return false;
    }
    // The library stays loaded until the program ends.
    loaded = true;
    return true;
}

bool load_plplot(std::string& why)
{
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
