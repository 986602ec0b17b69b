// The PLplot functions the drawing calls, as pointers into the library that
// load_plplot opened. Each has the name PLplot's header gives the function
// (the header turns plcol0 into c_plcol0, and so on), in namespace quarvel,
// so that the drawing's calls reach these pointers and the program need not
// link PLplot.
#pragma once
#include <plplot.h>

#include "plplot_load.h"

#define QUARVEL_PLPLOT_CALLS(X)                                                                   \
    X(c_pladv) X(c_plbox) X(c_plcol0) X(c_plend) X(c_plfill) X(c_plgchr) X(c_plgspa)             \
    X(c_plgvpd) X(c_plinit) X(c_pljoin) X(c_pllab) X(c_plline) X(c_pllsty) X(c_plmtex)           \
    X(c_plpoin) X(c_plptex) X(c_plschr) X(c_plscmap0n) X(c_plscol0) X(c_plscolbg) X(c_plsdev)    \
    X(c_plspage) X(c_plssym) X(c_plsxax) X(c_plsyax) X(c_plvpor) X(c_plwidth) X(c_plwind)        \
    X(plgDevs) X(plsabort) X(plsexit) X(plsfile)

namespace quarvel {

#define QUARVEL_PLPLOT_POINTER(name) extern decltype(&::name) name;
QUARVEL_PLPLOT_CALLS(QUARVEL_PLPLOT_POINTER)
#undef QUARVEL_PLPLOT_POINTER

}  // namespace quarvel
