#include "codec/jpeg_segments.h"

#include "base/bytes.h"

#include <cstring>

namespace blockfit {

namespace {

bool isRestart(uint8_t code) { return code >= 0xd0 && code <= 0xd7; }

// Markers that stand alone: TEM, RST0 to RST7, SOI, EOI.
bool hasNoLength(uint8_t code) { return code == 0x01 || (code >= 0xd0 && code <= 0xd9); }

// Past the entropy-coded data that begins at at: where the next marker's
// first 0xff is, or the end of the bytes.
size_t endOfCodedData(Bytes b, size_t at) {
    const size_t n = b.size();
    for (;;) {
        const void* ff = at < n ? std::memchr(b.data() + at, 0xff, n - at) : nullptr;
        if (!ff)
            return n;
        const size_t marker = size_t(static_cast<const uint8_t*>(ff) - b.data());
        size_t code = marker + 1;
        while (code < n && b[code] == 0xff) // fill bytes
            code++;
        if (code >= n)
            return n;
        if (b[code] != 0x00 && !isRestart(b[code]))
            return marker;
        at = code + 1;
    }
}

} // namespace

bool nextJpegSegment(JpegCursor& cursor, JpegSegment& segment) {
    const Bytes b = cursor.bytes;
    const size_t n = b.size();
    auto ranOut = [&] {
        cursor.at = n;
        cursor.end = JpegEnd::RanOut;
        return false;
    };
    if (cursor.end != JpegEnd::Open)
        return false;
    if (cursor.at == 0) {
        if (n < 2 || b[0] != 0xff || b[1] != 0xd8)
            return ranOut();
        cursor.at = 2;
    }

    // To the next marker: anything but 0xff is dropped, then the run of
    // 0xff; a 0xff 0x00 met there is dropped too.
    size_t at = cursor.at, extraneous = 0;
    for (;;) {
        while (at < n && b[at] != 0xff) {
            at++;
            extraneous++;
        }
        while (at < n && b[at] == 0xff)
            at++;
        if (at >= n)
            return ranOut();
        if (b[at] != 0x00)
            break;
        at++;
        extraneous += 2;
    }
    const size_t start = at - 1; // the last 0xff before the code
    const uint8_t marker = b[at++];

    segment = JpegSegment{};
    segment.marker = marker;
    segment.extraneous = extraneous;
    if (!hasNoLength(marker)) {
        if (n - at < 2)
            return ranOut();
        const size_t length = loadBe16(b.data() + at);
        if (length >= 2) {
            if (length > n - at)
                return ranOut();
            segment.data = b.subspan(at + 2, length - 2);
            at += length;
        } else {
            at += 2;
        }
    }
    segment.bytes = b.subspan(start, at - start);
    if (marker == kEndOfImage)
        cursor.end = JpegEnd::EndMarker;
    if (marker == kStartOfScan) {
        const size_t end = endOfCodedData(b, at);
        segment.coded = b.subspan(at, end - at);
        at = end;
        if (at >= n)
            cursor.end = JpegEnd::RanOut;
    }
    cursor.at = at;
    return true;
}

} // namespace blockfit
