#include "fit/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/decode_checks.h"
#include "testing/fixture_pixels.h"
#include "testing/fixtures.h"

namespace blockfit {
namespace {

using testing::decode_checks::fixture;

// Whatever the format and the orientation its header gives, the plan's
// decode hands on the picture as shown: the TIFFs in each of the eight
// orientations among them.
TEST(DecodeForPlan, GivesThePictureAsShown) {
    for (const testing::ExactFixture& c : testing::exactFixtures()) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = fixture(c.file);
        ImageInfo info;
        std::string error;
        ASSERT_TRUE(probeImage(Bytes(bytes), info, error)) << error;
        const FitPlan plan = planFit(info, widthTarget(false, false, Gravity::Center));
        ASSERT_EQ(plan.problem, FitProblem::None);
        EXPECT_EQ(plan.upright.width, c.width);
        EXPECT_EQ(plan.upright.height, c.height);
        Raster shown;
        ASSERT_TRUE(decodeForPlan(Bytes(bytes), plan, shown, error)) << error;
        ASSERT_EQ(shown.width, c.width);
        ASSERT_EQ(shown.height, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                if (!testing::decode_checks::near(*colorAt(shown, x, y), c.pixel(x, y), c.tolerance) && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
}

} // namespace
} // namespace blockfit
