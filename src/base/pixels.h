// Whole runs of RGBA pixels turned in place: what several decoders and the
// resize share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blockfit {

// CMYK held in each pixel's four bytes to opaque RGB. With inverted, as
// Adobe's writers store it, each byte says how little of its ink there is
// (255 for none); else how much.
void cmykToRgba(uint8_t* pixels, size_t count, bool inverted);

// Premultiplied alpha to straight alpha; opaque pixels stay as they are.
// The two differ only in fully transparent pixels. This one leaves their
// color bytes as they come: a decoder hands on what the file holds.
void unpremultiplyKeepingTransparent(uint8_t* pixels, size_t count);

// This one makes them transparent black: after a resize a transparent
// pixel has no color of its own, whatever rounding left there.
void unpremultiplyClearingTransparent(uint8_t* pixels, size_t count);

} // namespace blockfit
