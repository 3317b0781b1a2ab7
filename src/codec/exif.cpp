#include "codec/exif.h"

#include <cstring>

#include "base/bytes.h"
#include "codec/jpeg_segments.h"

namespace blockfit {

namespace {

// The orientation in a TIFF structure (the body of an EXIF block): the
// first IFD's tag 0x0112, a SHORT.
int tiffOrientation(const uint8_t* tiff, size_t size) {
    if (size < 8)
        return 1;
    bool little;
    if (std::memcmp(tiff, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(tiff, "MM\0*", 4) == 0)
        little = false;
    else
        return 1;
    uint32_t ifd = load32(tiff + 4, little);
    if (ifd < 8 || ifd > size - 2)
        return 1;
    uint32_t entries = load16(tiff + ifd, little);
    for (uint32_t i = 0; i < entries; ++i) {
        size_t at = size_t(ifd) + 2 + size_t(i) * 12;
        if (at + 12 > size)
            break;
        if (load16(tiff + at, little) != 0x0112)
            continue;
        if (load16(tiff + at + 2, little) != 3 || load32(tiff + at + 4, little) != 1)
            return 1;
        uint32_t value = load16(tiff + at + 8, little);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

} // namespace

int exifOrientation(Bytes jpeg) {
    // The EXIF block is an APP1 segment before the image data that begins
    // with "Exif\0\0".
    JpegCursor cursor{jpeg};
    for (JpegSegment s; nextJpegSegment(cursor, s);) {
        if (s.marker == kStartOfScan || s.marker == kEndOfImage)
            break;
        if (s.marker == 0xe1 && s.data.size() >= 6 && std::memcmp(s.data.data(), "Exif\0\0", 6) == 0)
            return tiffOrientation(s.data.data() + 6, s.data.size() - 6);
    }
    return 1;
}

} // namespace blockfit
