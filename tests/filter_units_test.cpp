// Truncation of page sizes and coordinates to the 32-bit range, at the
// values where the common case ends and saturation begins.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "filter/units.h"

namespace {

TEST(TruncateCoordinate, TowardZeroThenSaturated) {
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int32_t expected;
    } cases[] = {
        {0.0, 0}, {-0.0, 0}, {0.99, 0}, {-0.99, 0}, {816.9, 816}, {-5.7, -5},
        {2147483646.5, 2147483646}, {2147483647.0, INT_MAX}, {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX}, {1e300, INT_MAX}, {infinity, INT_MAX},
        {-2147483647.5, -2147483647}, {-2147483648.0, INT_MIN}, {-2147483648.9, INT_MIN},
        {-2147483649.0, INT_MIN}, {-1e300, INT_MIN}, {-infinity, INT_MIN},
        {std::nan(""), 0}, {-std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TruncateCoordinate(c.value), c.expected) << c.value;
}

}  // namespace
