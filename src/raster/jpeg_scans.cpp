#include "raster/jpeg_scans.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace blockfit {

JpegScans countJpegScans(Bytes b) {
    JpegScans result;
    std::array<int, 256> perComponent{};
    size_t at = 2; // past SOI
    while (at + 2 <= b.size()) {
        if (b[at] != 0xff)
            break;
        uint8_t marker = b[at + 1];
        if (marker == 0xff) { // fill byte
            at++;
            continue;
        }
        if (marker == 0xd9) // the end of the image
            break;
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (at + 4 > b.size())
            break;
        size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (length < 2 || at + 2 + length > b.size())
            break;
        at += 2 + length;
        if (marker != 0xda)
            continue;

        result.scans++;
        const uint8_t* header = b.data() + at - length + 2;
        size_t components = length >= 3 ? header[0] : 0;
        for (size_t i = 0; i < components && 1 + 2 * i < length - 2; i++) {
            int& count = perComponent[header[1 + 2 * i]];
            count++;
            result.mostOfOneComponent = std::max(result.mostOfOneComponent, count);
        }
        // The entropy-coded data runs to the next marker: a 0xff that is
        // neither a stuffed zero nor a restart marker.
        for (;;) {
            const void* found = at < b.size() ? std::memchr(b.data() + at, 0xff, b.size() - at) : nullptr;
            if (!found)
                return result;
            at = size_t(static_cast<const uint8_t*>(found) - b.data());
            if (at + 1 >= b.size())
                return result;
            uint8_t next = b[at + 1];
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
                at += 2;
                continue;
            }
            break;
        }
    }
    return result;
}

bool checkJpegScans(Bytes bytes, std::string& error) {
    JpegScans scans = countJpegScans(bytes);
    if (scans.scans > kMaxJpegScans) {
        error = "the JPEG has too many scans: " + std::to_string(scans.scans) + ", at most " +
                std::to_string(kMaxJpegScans) + " are read";
        return false;
    }
    if (scans.mostOfOneComponent > kMaxJpegScansPerComponent) {
        error = "the JPEG has too many scans of one component: " + std::to_string(scans.mostOfOneComponent) +
                ", at most " + std::to_string(kMaxJpegScansPerComponent) + " are read";
        return false;
    }
    return true;
}

} // namespace blockfit
