// The BMP pictures that tests/data/make-fixtures.py writes, with the pixels
// each holds worked out from the script's formulas, never by decoding.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/color.h"

namespace blockfit::testing {

struct BmpFixture {
    std::string file; // in tests/data
    int width = 0, height = 0;
    std::function<Color(int x, int y)> pixel; // as decoded: straight RGBA, rows from the top
};

const std::vector<BmpFixture>& bmpFixtures();

} // namespace blockfit::testing
