// Pictures and files for tests and benchmarks, made in code so that no large
// binary fixture has to be kept.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/color.h"
#include "color/palette.h"
#include "base/raster.h"
#include "io/files.h"

namespace blockfit {

// One pixel of a Raster read or written, for tests that look at pictures
// pixel by pixel: the pixel at (x, y), or nullopt outside the Raster.
std::optional<Color> colorAt(const Raster& raster, int64_t x, int64_t y);

// Stores the four channels at (x, y); outside the Raster nothing is stored.
void setColorAt(Raster& raster, Color color, int64_t x, int64_t y);

} // namespace blockfit

namespace blockfit::testing {

// xorshift32: small, fast and the same everywhere. state must not be 0.
uint32_t nextRandom(uint32_t& state);

// A width x height picture with smooth gradients, soft shapes and a little
// noise, like a photo: many distinct colors, no two rows alike. The same
// seed gives the same pixels.
Raster makePhotoLike(int32_t width, int32_t height, uint32_t seed = 1);

// Every pixel tells where it came from: red and green are x and y, blue
// their high bits; alpha varies too unless opaque.
Raster makeCoordinates(int32_t width, int32_t height, bool opaque = true);

// A picture of one color.
Raster makeSolid(int32_t width, int32_t height, Color color);

// A picture from its pixels, row by row from the top-left.
Raster makeRaster(int32_t width, int32_t height, const std::vector<Color>& pixels);

// Every pixel, row by row.
std::vector<Color> pixelsOf(const Raster& raster);

// A JPEG of width x height mid-grey pixels (every coefficient but DC zero),
// written in a few lines of Huffman codes, without an encoder: components 1
// (greyscale) or 3, none subsampled. With scansPerComponent 0 it is
// baseline, one scan; otherwise progressive: one DC scan of all components,
// then for each component AC scans of one coefficient each (a first scan
// at point transform 13 and its 13 refinements, coefficient after
// coefficient) until the component is in scansPerComponent scans, at most
// 1 + 63 * 14. Every scan is a few end-of-band runs over the whole picture,
// so the file stays small whatever the pixel count and the scans. A
// baseline one with restartInterval has a restart marker after every
// restartInterval MCUs (blocks, one of each component).
std::vector<uint8_t> makeFlatJpeg(int32_t width, int32_t height, int components, int scansPerComponent,
                                  int restartInterval = 0);

// A PNG of the Raster as it is, 8-bit RGBA, through libspng: input for the
// whole program. Empty for an empty Raster or when encoding fails.
std::vector<uint8_t> rgbaPng(const Raster& raster);

// The Raster as a binary PPM (P6, its alpha dropped), which the program reads
// as it is and which takes no time to make, however large.
std::vector<uint8_t> rgbPpm(const Raster& raster);

// A plane from its C64 color numbers, row by row from the top-left; every
// number must be below 16.
C64Plane makePlane(int32_t width, int32_t height, const std::vector<uint8_t>& numbers);

// Every number of the plane, row by row.
std::vector<uint8_t> numbersOf(const C64Plane& plane);

C64Plane copyPlane(const C64Plane& plane);

// The plane's pixels as their C64 colors.
Raster rasterOf(const C64Plane& plane);

// The number of the C64 color nearest to color, by the rule written out
// plainly: colorDistance to each entry in order, a later one taking over only
// when strictly closer, starting from white at 195075. To hold the fast
// stages against.
uint8_t closestC64Number(Color color);

// The source tree, where the fixture files are (tests/data and others).
std::string sourceDirectory();

// bytes in a block of their own, as readInput hands a picture to the drivers.
InputBytes inputBytesOf(const std::vector<uint8_t>& bytes);

// Whole-file helpers; readFile gives an empty vector when the file cannot be read.
std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the directory's entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

} // namespace blockfit::testing
