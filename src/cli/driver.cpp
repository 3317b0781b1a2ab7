#include "cli/driver.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/memory.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/paths.h"
#include "color/census.h"
#include "color/dither.h"
#include "color/palette.h"
#include "raster/decode.h"
#include "raster/encode_png.h"
#include "raster/fit.h"
#include "raster/orient.h"

namespace blockfit {

namespace {

size_t addSaturating(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Every large buffer the run will hold at once, from the header alone: the
// decoded picture (at the size the decoder scales it to) and the decoder's
// own buffers, the upright copy of a turned picture, the resize target and
// the premultiplied copy it draws from, the crop target, and the encoder's
// rows and output.
size_t neededBytes(const ImageInfo& info, PixelSize decodedSize, bool turned, const Options& options,
                   int32_t resizedHeight) {
    size_t decoded = rasterBytes(decodedSize.width, decodedSize.height);
    size_t needed = addSaturating(decoded, info.decoderBytes);
    if (turned)
        needed = addSaturating(needed, decoded);
    int64_t width = decodedSize.width, height = decodedSize.height;
    if (options.resize) {
        needed = addSaturating(needed, decoded);
        needed = addSaturating(needed, rasterBytes(kScreenWidth, resizedHeight));
        width = kScreenWidth;
        height = resizedHeight;
    }
    if (options.crop) {
        needed = addSaturating(needed, rasterBytes(kScreenWidth, kScreenHeight));
        width = kScreenWidth;
        height = kScreenHeight;
    }
    return addSaturating(needed, rasterBytes(width, height) / 2);
}

// The rows of a picture decoded at decoded (as stored) that resizing its
// upright form to 320 x resizedHeight reads for the target rows kept. A
// picture stored turned a quarter has its upright rows across its stored
// columns: the columns are limited instead.
void limitDecode(DecodeOptions& options, PixelSize decoded, int orientation, int32_t resizedHeight, Span kept) {
    if (decoded.width > INT32_MAX || decoded.height > INT32_MAX)
        return;
    const int32_t width = int32_t(decoded.width), height = int32_t(decoded.height);
    if (!swapsAxes(orientation)) {
        const Span rows = resizeSourceRows(width, height, kScreenWidth, resizedHeight, kept);
        // Turned half round or mirrored top to bottom: upright row y is
        // stored row height - 1 - y.
        const bool flipped = orientation == 3 || orientation == 4;
        options.rows = flipped ? Span{height - rows.end, height - rows.begin} : rows;
        return;
    }
    // Upright row y is stored column y (transposed, or turned clockwise to
    // be shown) or width - 1 - y (turned anticlockwise, or transversed).
    const Span rows = resizeSourceRows(height, width, kScreenWidth, resizedHeight, kept);
    const bool flipped = orientation == 7 || orientation == 8;
    options.columns = flipped ? Span{width - rows.end, width - rows.begin} : rows;
}

const char* gravityLine(Gravity gravity) {
    switch (gravity) {
    case Gravity::North: return messages::kGravityNorth;
    case Gravity::South: return messages::kGravitySouth;
    case Gravity::Center: break;
    }
    return messages::kGravityCenter;
}

int run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    if (!options.inputPath) {
        for (const char* line : messages::kNoInput)
            std::puts(line);
        return 1;
    }

    InputBytes input;
    C64Plane plane;
    if (!readInput(*options.inputPath, options.verbosity, input, error) ||
        !convertPicture(input, options, plane, error, stdout, std::nullopt)) {
        std::printf(messages::kError, error.c_str());
        return 1;
    }

    std::string name = options.outputName ? *options.outputName : defaultOutputName(*options.inputPath);
    if (options.verbosity >= 1)
        std::printf(messages::kWriting, name.c_str());

    std::vector<uint8_t> png;
    if (!encodePng(plane, png, error) || !writeFileAtomically(name, png, error)) {
        // A failed write is a failure: status 1, so that scripts see it.
        std::printf(messages::kWriteFailed, error.c_str());
        return 1;
    }
    std::puts(messages::kAllDone);
    return 0;
}

} // namespace

bool convertPicture(InputBytes& input, const Options& options, C64Plane& plane, std::string& error,
                    std::FILE* out, std::optional<size_t> memoryBudget) {
    const int32_t v = options.verbosity;
    Raster raster;
    auto stop = [&error](const std::string& message) {
        error = message;
        return false;
    };

    // The header first: the size decides whether the run fits in memory and
    // how far a JPEG may be scaled down while it is decoded.
    ImageInfo info;
    if (!probeImage(input.bytes(), info, error))
        return stop(messages::kCannotRead + error);
    // A phone photo is stored as the camera held it; the EXIF orientation
    // says how to show it. Every size from here on is the upright one.
    int orientation = info.format == ImageFormat::Jpeg ? exifOrientation(input.bytes()) : 1;
    const ImageInfo stored = info;
    if (swapsAxes(orientation))
        std::swap(info.width, info.height);
    std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
    if (info.width > INT32_MAX || info.height > INT32_MAX)
        return stop("The picture is too large: " + size + " pixels");
    int32_t width = int32_t(info.width), height = int32_t(info.height);

    int32_t resizedHeight = 0;
    if (options.resize) {
        resizedHeight = scaledHeight(width, height);
        if (resizedHeight <= 0)
            return stop("A " + size + " picture resized to 320 pixels wide has no rows left");
    }

    DecodeOptions decodeOptions;
    if (options.resize) {
        // Decoding at twice the target's size keeps the resize's filter
        // working from enough detail.
        decodeOptions.minWidth = 2 * kScreenWidth;
        decodeOptions.minHeight = resizedHeight > INT32_MAX / 2 ? INT32_MAX : 2 * resizedHeight;
        if (swapsAxes(orientation))
            std::swap(decodeOptions.minWidth, decodeOptions.minHeight);
    }

    size_t needed = neededBytes(info, decodedSize(stored, decodeOptions), orientation != 1, options, resizedHeight);
    if (memoryBudget || needed > kUncheckedBytes) {
        size_t available = memoryBudget ? *memoryBudget : availableMemory();
        if (needed > available)
            return stop("The picture is too large: " + size + " pixels need " + std::to_string(needed >> 20) +
                        " MiB of memory, " + std::to_string(available >> 20) + " MiB are available");
    }

    // Fitting keeps only the window's rows of the resized picture: only the
    // rows of the decoded one that the resize reads for them are decoded.
    Span kept{0, resizedHeight};
    if (options.resize && options.crop) {
        const double top = std::floor(cropRect(kScreenWidth, resizedHeight, options.gravity).y);
        kept.begin = int32_t(std::clamp(top, 0.0, double(resizedHeight)));
        kept.end = int32_t(std::clamp(top + kScreenHeight, double(kept.begin), double(resizedHeight)));
        limitDecode(decodeOptions, decodedSize(stored, decodeOptions), orientation, resizedHeight, kept);
    }

    if (!decodeImage(input.bytes(), decodeOptions, raster, error))
        return stop(messages::kCannotRead + error);
    if (orientation != 1)
        raster = orientRaster(raster, orientation);
    // The input is not needed past decoding.
    input = InputBytes{};

    if (options.resize) {
        raster = resizeRows(raster, kScreenWidth, resizedHeight, kept);
        width = kScreenWidth;
        height = resizedHeight;
        if (v >= 1)
            std::fprintf(out, messages::kResized, width, height);
    }

    if (options.crop) {
        Rect rect = cropRect(width, height, options.gravity);
        // The raster holds the resized rows from kept.begin on.
        rect.y -= kept.begin;
        if (v >= 1)
            std::fputs(gravityLine(options.gravity), out);
        raster = cropImage(raster, rect);
        width = raster.width;
        height = raster.height;
        if (v >= 1)
            std::fprintf(out, messages::kCropped, width, height);
    }

    if (v >= 1) {
        std::fputs(messages::kMatching, out);
        std::fputs(options.dither ? messages::kDithering : messages::kClosestMatch, out);
    }
    // From here on the picture is a plane of C64 color numbers.
    plane = options.dither ? ditherToPalette(std::move(raster)) : matchToPalette(std::move(raster));

    std::optional<uint8_t> background;
    {
        ColorCensus census = countColors(plane);
        if (v >= 1)
            std::fprintf(out, messages::kColorsUsed, static_cast<unsigned long>(census.size()));
        background = mostUsedColor(census);
    }

    std::vector<CellReport> reports;
    reduceBlocks(plane, options.maxColors, background, v >= 2 ? &reports : nullptr);
    for (const CellReport& cell : reports) {
        if (cell.reduced) {
            std::fprintf(out, messages::kCellReduced, cell.x, cell.y, options.maxColors,
                         static_cast<unsigned long>(cell.colors));
            std::fprintf(out, messages::kCellReducedTo, static_cast<unsigned long>(cell.reducedTo));
        } else {
            std::fprintf(out, messages::kCellKept, cell.x, cell.y, options.maxColors,
                         static_cast<unsigned long>(cell.colors));
        }
    }
    return true;
}

int runDriver(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::puts(messages::kOutOfMemory);
        return 1;
    }
}

} // namespace blockfit
