#include "base/pixels.h"

#include <algorithm>

namespace blockfit {

void cmykToRgba(uint8_t* p, size_t count, bool inverted) {
    for (size_t i = 0; i < count; i++, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = uint8_t((c * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}

void unpremultiplyKeepingTransparent(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; i++, p += 4) {
        unsigned a = p[3];
        if (a == 255 || a == 0)
            continue;
        for (int c = 0; c < 3; c++)
            p[c] = uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

void unpremultiplyClearingTransparent(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; i++, p += 4) {
        unsigned a = p[3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; c++)
            p[c] = a == 0 ? 0 : uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

} // namespace blockfit
