// The drawing back end of a build without PLplot: --plot is refused before
// the scan, with the reason.
#include "plot.h"

namespace quarvel {

static const char no_plotting[] =
    "this build of quarvel has no plotting (it was built without PLplot; on Debian "
    "install libplplot-dev and plplot-driver-cairo and build again)";

bool plot_can_draw(plot_format, std::string& why)
{
    why = no_plotting;
    return false;
}

bool draw_plot(const plot_input&, plot_format, int, const char*, std::string& err)
{
    err = no_plotting;
    return false;
}

}  // namespace quarvel
