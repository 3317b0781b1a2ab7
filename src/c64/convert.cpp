// The conversion of a screen-sized picture to a C64 bitmap.
//
// The algorithm, in its stages:
// 1. A picture drawn in the colors of a palette the program knows is read
//    as color numbers, and only its cells that break the mode's rules are
//    changed, color to color (convert_numbers.cpp).
// 2. The picture is decoded to linear light, where neighbouring pixels mix
//    as the eye mixes them, and to CIELAB (CIE 1976), where errors are
//    measured (convert_screen.cpp).
// 3. The cell search (convert_cells.cpp) tables every pixel's cost with
//    each color and each mix of two, and keeps each cell's few cheapest
//    color sets; in multicolor it does so for the few backgrounds (shared
//    by the whole screen) of least total estimate. With error diffusion, a
//    hires cell of two tones (text on a flat fill) takes the palette color
//    nearest each tone alone.
// 4. The dithering (convert_dither.cpp) draws each cell with each of its
//    candidates, by Floyd-Steinberg error diffusion, Bayer's ordered
//    matrices or the nearest color, and keeps the one that looks closest
//    to the picture after a blur of about the eye's at a few screen widths.
// 5. Error diffusion's pixels are refined against the whole screen as the
//    eye sees it, across cell edges, by direct binary search within each
//    cell's colors, which it may re-choose on the way, weighing a hires
//    cell's choice with its neighbours' in smooth areas and leaving a
//    two-tone cell's pixels near its colors as they are (refine.cpp). In
//    multicolor, each background searched is first dithered quickly and
//    measured by the refinement's error, and only the closest is dithered
//    in full and refined; the ordered dithers and the nearest color keep
//    the least estimate's.
// 6. The numbers are packed into the bitmap (pack.cpp).
// The inner loops are SSE2 kernels with plain twins (convert_kernels.cpp),
// which give the same bits, as every stage does on any number of threads.
#include "c64/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "base/workers.h"
#include "c64/convert_cells_internal.h"
#include "c64/convert_dither_internal.h"
#include "c64/convert_internal.h"
#include "c64/convert_numbers_internal.h"
#include "c64/convert_screen_internal.h"
#include "c64/pack.h"
#include "c64/refine.h"

namespace blockfit {

bool convertToC64(const Raster& screen, const C64Options& options, C64Picture& picture, std::string& error) {
    return convertToC64(screen, options, C64Tuning{}, picture, error);
}

bool convertToC64(const Raster& screen, const C64Options& options, const C64Tuning& tuning, C64Picture& picture,
                  std::string& error) {
    const bool hires = options.mode == C64Mode::Hires;
    if (screen.width != planeWidth(options.mode) || screen.height != c64::kRows) {
        error = hires ? "a hires picture must be 320x200" : "a multicolor picture must be 160x200 wide pixels";
        return false;
    }
    if (options.background && *options.background > 15) {
        error = "the background must be a color number from 0 to 15";
        return false;
    }
    C64Bitmap bitmap;
    C64Palette read = options.palette;
    if (std::optional<C64Plane> numbers = c64::readNumbers(screen, options.palette, read)) {
        bool changed = false;
        const uint8_t background = c64::keepRules(*numbers, options.mode, options.background, read, changed);
        if (!packBitmap(*numbers, options.mode, background, bitmap, error))
            return false; // cannot happen: every cell keeps the rules
        picture.bitmap = bitmap;
        picture.shown = shownPlane(bitmap);
        picture.unchanged = !changed;
        return true;
    }

    c64::Screen s = c64::makeScreen(screen, hires, options.palette, tuning.opposedCharge);
    const std::vector<c64::BackgroundTrial> trials = c64::chooseCells(s, options, tuning);

    // Error diffusion in multicolor: each background searched is dithered
    // with each cell's first candidate alone, and the one whose screen the
    // refinement's error at the near distance finds closest to the picture
    // is dithered in full, refined and kept. (Measured on the bench: the
    // first candidates pick as well as all of them, and the near distance
    // alone better than both, at half the work.) The other dithers keep the
    // least estimate's.
    //
    // The backgrounds are tried side by side, as many at once as there are
    // threads and each on its share of them: one trial's dither is a
    // wavefront of cells too quick to keep even two threads busy. Each
    // gives the same result on any number.
    size_t chosen = 0;
    std::optional<C64Plane> numbers = allocPlane(s.width, c64::kRows);
    if (!numbers)
        throw std::bad_alloc();
    if (refines(options.dither) && trials.size() > 1) {
        const size_t count = trials.size();
        std::vector<C64Plane> planes;
        for (size_t t = 0; t < count; ++t) {
            std::optional<C64Plane> plane = allocPlane(s.width, c64::kRows);
            if (!plane)
                throw std::bad_alloc();
            planes.push_back(std::move(*plane));
        }
        std::vector<double> seen(count);
        const int threads = workerCount(uint64_t(kHiresWidth) * c64::kRows * c64::kCellWork);
        for (size_t first = 0; first < count; first += size_t(threads)) {
            const int side = int(std::min(count - first, size_t(threads))), each = std::max(1, threads / side);
            runWorkers(side, [&](int i) {
                const size_t t = first + size_t(i);
                std::vector<std::vector<c64::Candidate>> firsts(trials[t].candidates.size());
                for (size_t cell = 0; cell < firsts.size(); ++cell)
                    firsts[cell].push_back(trials[t].candidates[cell].front());
                c64::ditherCells(s, firsts, options.dither, tuning, each, planes[t]);
                seen[t] = nearError(RefineInput{options.mode, options.dither, &s.linear, s.paletteLinear,
                                                trials[t].background},
                                    planes[t], each);
            });
        }
        for (size_t t = 1; t < count; ++t)
            if (seen[t] < seen[chosen])
                chosen = t;
    }
    const uint8_t background = trials[chosen].background;
    c64::ditherCells(s, trials[chosen].candidates, options.dither, tuning, 0, *numbers);
    std::vector<uint8_t> twoTone(trials[chosen].candidates.size());
    for (size_t cell = 0; cell < twoTone.size(); ++cell)
        twoTone[cell] = trials[chosen].candidates[cell].front().sole;
    refinePixels(RefineInput{options.mode, options.dither, &s.linear, s.paletteLinear, background, &twoTone}, *numbers);
    if (!packBitmap(*numbers, options.mode, background, bitmap, error))
        return false; // cannot happen: every cell keeps to its colors
    picture.bitmap = bitmap;
    picture.shown = shownPlane(bitmap);
    picture.unchanged = false;
    return true;
}

} // namespace blockfit
