#include "c64/files.h"

#include <cassert>
#include <iterator>

#include "c64/viewer_bytes.h"

namespace blockfit {

namespace {

void appendWord(std::vector<uint8_t>& out, uint16_t word) {
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

template <size_t N>
void appendBytes(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

std::vector<uint8_t> koalaFile(const C64Bitmap& picture) {
    assert(picture.mode == C64Mode::Multicolor);
    std::vector<uint8_t> out;
    out.reserve(2 + 8000 + 1000 + 1000 + 1);
    appendWord(out, 0x6000);
    appendBytes(out, picture.bitmap);
    appendBytes(out, picture.screen);
    appendBytes(out, picture.color);
    out.push_back(picture.background);
    return out;
}

std::vector<uint8_t> artStudioFile(const C64Bitmap& picture) {
    assert(picture.mode == C64Mode::Hires);
    std::vector<uint8_t> out;
    out.reserve(2 + 8000 + 1000 + 1 + 6);
    appendWord(out, 0x2000);
    appendBytes(out, picture.bitmap);
    appendBytes(out, picture.screen);
    out.push_back(picture.border);
    out.insert(out.end(), 6, 0);
    return out;
}

std::vector<uint8_t> viewerProgram(const C64Bitmap& picture) {
    // The assembled viewer (load address, BASIC line, code) reads what
    // follows it in this order: its $D016 value, which picks the mode, the
    // border, the background, then bitmap, screen RAM and color RAM.
    std::vector<uint8_t> out(std::begin(kViewerCode), std::end(kViewerCode));
    out.reserve(out.size() + 3 + 8000 + 1000 + 1000);
    const bool multicolor = picture.mode == C64Mode::Multicolor;
    out.push_back(multicolor ? 0xD8 : 0xC8);
    out.push_back(picture.border & 0x0F);
    out.push_back(picture.background & 0x0F);
    appendBytes(out, picture.bitmap);
    appendBytes(out, picture.screen);
    appendBytes(out, picture.color);
    return out;
}

} // namespace blockfit
