// The status line's text: the rate appears once an exponent is done, never
// as a guess from the first moments of a block.
#include <gtest/gtest.h>

#include "progress.h"

using namespace quarvel;

TEST(StatusLine, RateOnlyOnceAnExponentIsDone)
{
    struct line {
        uint64_t done;
        double fraction;
        bool rate;
    } cases[] = {{0, 0.0, false}, {0, 0.001, false}, {1, 0.01, true}, {50, 0.5, true}};
    for (const line& c : cases) {
        scan_progress pr{c.done, 100, c.fraction};
        std::string text = progress_text(pr, 22.0);
        EXPECT_EQ(text.find(" n/s") != std::string::npos, c.rate) << text;
        EXPECT_EQ(text.find(std::to_string(c.done) + " of 100 exponents"), 0u) << text;
    }
}
