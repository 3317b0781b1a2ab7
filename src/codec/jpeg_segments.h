// The marker segments of a JPEG, read the way libjpeg reads them, so that
// everything that looks at a JPEG's structure sees what the decoder sees.
//
// Where a marker should begin, libjpeg skips whatever is not 0xff, then any
// run of 0xff fill bytes; a 0xff 0x00 there is skipped as well. It counts
// the bytes it drops (the fill bytes not among them) and warns that there
// were "extraneous bytes before marker". After a start of scan, the
// entropy-coded data runs to the first marker that is neither a stuffed
// zero (0xff 0x00) nor a restart (RST0 to RST7).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/decode.h"

namespace blockfit {

// Start of frame: SOF0 to SOF15, which share their codes with DHT (0xc4),
// JPG (0xc8) and DAC (0xcc).
constexpr bool isStartOfFrame(uint8_t marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// A progressive frame: SOF2, SOF6, SOF10, SOF14.
constexpr bool isProgressiveFrame(uint8_t marker) {
    return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
}

constexpr uint8_t kStartOfScan = 0xda, kEndOfImage = 0xd9;

struct JpegSegment {
    uint8_t marker = 0;
    // Bytes dropped before the marker, counted as libjpeg counts them.
    size_t extraneous = 0;
    // The segment as it is kept in a clean stream: 0xff, the code and, for
    // a marker with a length, the length and what it covers.
    Bytes bytes;
    // What the length covers past itself; empty for a marker without one
    // (and for a length below 2, which libjpeg reads as none).
    Bytes data;
    // After a start of scan: its entropy-coded data with the restart
    // markers in it, up to the next marker or the end of the bytes.
    Bytes coded;
};

enum class JpegEnd {
    Open,      // more segments may follow
    EndMarker, // the end-of-image marker was read
    RanOut,    // the bytes ended first, or do not begin with SOI
};

// Where a walk over a JPEG's segments stands. Start one with the bytes
// alone: the first call checks SOI.
struct JpegCursor {
    Bytes bytes;
    size_t at = 0;
    JpegEnd end = JpegEnd::Open;
};

// The next segment after SOI, up to and including the end-of-image marker;
// false, with cursor.end telling why, when there is none. A segment that
// the bytes end in the middle of is not given, except a scan, which is
// given with the coded data that is there.
bool nextJpegSegment(JpegCursor& cursor, JpegSegment& segment);

} // namespace blockfit
