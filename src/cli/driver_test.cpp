#include "cli/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace blockfit {
namespace {

constexpr size_t MiB = size_t(1) << 20;

struct BudgetCase {
    std::string name;
    int32_t width, height;
    bool resize, crop;
    size_t budget;
    std::string error; // empty: converted, to output
    int32_t outputWidth = 0, outputHeight = 0;
};

// The budget is weighed against what the run holds: with a crop only the
// kept rows of the resize are built.
std::vector<BudgetCase> budgetCases() {
    return {
        {"TallFittedInLittle", 1, 20000, true, true, 2 * MiB, "", 320, 200},
        {"TallResizedWholeIsTooMany", 1, 20000, true, false, SIZE_MAX,
         "The picture is too large: 320x6400000 pixels, at most 268435456 are read"},
        // 200 x 10,000 fitted holds the picture, one copy and 200 rows: 15 MiB.
        // Its whole resize would be another 19 MiB.
        {"FitHoldsTheKeptRows", 200, 10000, true, true, 16 * MiB, "", 320, 200},
        {"FitBelowWhatItHolds", 200, 10000, true, true, 15 * MiB,
         "The picture is too large: 200x10000 pixels need 15 MiB of memory, 15 MiB are available"},
        {"ResizedWholeNeedsMore", 200, 10000, true, false, 16 * MiB,
         "The picture is too large: 200x10000 pixels need 34 MiB of memory, 16 MiB are available"},
        {"AsItIs", 2000, 2000, false, false, 8 * MiB,
         "The picture is too large: 2000x2000 pixels need 19 MiB of memory, 8 MiB are available"},
    };
}

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, CountsWhatTheRunHolds) {
    const BudgetCase& c = GetParam();
    InputBytes input = testing::inputBytesOf(
        testing::rgbaPng(testing::makeSolid(c.width, c.height, Color{200, 40, 40, 255})));
    Options options;
    options.resize = c.resize;
    options.crop = c.crop;
    C64Plane plane;
    std::string error;
    std::FILE* out = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    const bool ok = convertPicture(input, options, plane, error, out, c.budget);
    std::fclose(out);
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (ok) {
        EXPECT_EQ(plane.width, c.outputWidth);
        EXPECT_EQ(plane.height, c.outputHeight);
    } else {
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Budget, ::testing::ValuesIn(budgetCases()),
                         [](const ::testing::TestParamInfo<BudgetCase>& testInfo) { return testInfo.param.name; });

} // namespace
} // namespace blockfit
