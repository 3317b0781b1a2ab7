// The C64 palette and the one nearest-color rule that every color stage uses.
#pragma once

#include <cassert>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "color/color.h"
#include "raster/raster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace blockfit {

// The 16 C64 colors in the order of their color numbers 0 to 15. Every
// channel is 17 * k for a whole k, every entry is opaque.
Palette makeC64Palette();

// Squared distance over red, green and blue (alpha takes no part), exact for
// 8-bit channels: at most 3 * 255^2 = 195075.
float colorDistance(Color a, Color b);

// The entry of palette nearest to color; the earlier entry wins ties. Starts
// from white at distance 195075, so an empty palette, or one whose every
// entry is that far, gives white.
Color closestColor(Color color, const Palette& palette);

// Replaces every pixel of rect inside the Raster with its closest entry.
void matchToPalette(Raster& raster, const Palette& palette, const Rect& rect);

// A Palette laid out for the same nearest-entry rule straight on packed
// pixels (packColor order, red in the lowest byte), for the hot loops of the
// palette stage. Each lane holds one entry; lanes past the palette's end
// repeat entry 0, which can never take over from it. A lane's key is
// 64 * distance + lane, so the smallest key is the nearest entry with the
// earliest lane among equals. The search works on 64 * (|e|^2 - 2 p.e) +
// lane for pixel p and entry e, which is the key less 64 * |p|^2, the same
// for every lane: two 16-bit multiply-adds a group of four lanes.
struct PaletteSearch {
    static constexpr int32_t kMaxEntries = 64;
    static constexpr int32_t kWhiteKey = 195075 * 64; // no entry at or past this beats white

    int32_t count = 0;  // entries of the palette, 0 when unusable
    int32_t groups = 0; // groups of four lanes: 1, 2, 4, 8 or 16; 0 when unusable
    alignas(16) int16_t rg[kMaxEntries * 2]; // -128 * red, -128 * green per lane
    alignas(16) int16_t b[kMaxEntries * 2];  // -128 * blue, 0 per lane
    alignas(16) int32_t bias[kMaxEntries];   // 64 * |e|^2 + lane
    uint32_t colors[kMaxEntries]; // each lane's entry, packed, alpha included
};

// Fills search from palette. groups is 0 (and the search unusable) for an
// empty palette or one of more than kMaxEntries entries.
void preparePaletteSearch(PaletteSearch& search, const Palette& palette);

#if defined(__SSE2__)
// Lane-wise minimum of signed 32-bit integers (a single instruction from
// SSE4.1 on).
inline __m128i minKeys(__m128i a, __m128i b) {
#if defined(__SSE4_1__)
    return _mm_min_epi32(a, b);
#else
    const __m128i less = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
#endif
}
#endif

// The smallest key over the first 4 * Groups lanes of search for the red,
// green and blue of pixel; alpha is ignored.
template <int32_t Groups>
inline int32_t nearestKey(const PaletteSearch& search, uint32_t pixel) {
    static_assert(Groups >= 1 && Groups * 4 <= PaletteSearch::kMaxEntries && (Groups & (Groups - 1)) == 0);
    const int32_t r = int32_t(pixel & 255), g = int32_t(pixel >> 8 & 255), b = int32_t(pixel >> 16 & 255);
    const int32_t pixelTerm = 64 * (r * r + g * g + b * b);
#if defined(__SSE2__)
    // r, g, b, alpha widened to 16 bits; alpha meets the 0 of each lane.
    const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), _mm_setzero_si128());
    const __m128i prg = _mm_shuffle_epi32(px, 0x00);
    const __m128i pba = _mm_shuffle_epi32(px, 0x55);
    const __m128i* rg = reinterpret_cast<const __m128i*>(search.rg);
    const __m128i* bl = reinterpret_cast<const __m128i*>(search.b);
    const __m128i* bias = reinterpret_cast<const __m128i*>(search.bias);
    __m128i keys[Groups];
#pragma GCC unroll 16
    for (int32_t i = 0; i < Groups; ++i) {
        const __m128i dot = _mm_add_epi32(_mm_madd_epi16(prg, _mm_load_si128(rg + i)),
                                          _mm_madd_epi16(pba, _mm_load_si128(bl + i)));
        keys[i] = _mm_add_epi32(dot, _mm_load_si128(bias + i));
    }
    // A tree rather than a chain: the search sits on the serial path of
    // error diffusion, so its latency counts.
#pragma GCC unroll 4
    for (int32_t step = 1; step < Groups; step *= 2)
#pragma GCC unroll 8
        for (int32_t i = 0; i + step < Groups; i += 2 * step)
            keys[i] = minKeys(keys[i], keys[i + step]);
    __m128i best = minKeys(keys[0], _mm_shuffle_epi32(keys[0], 0x4E));
    best = minKeys(best, _mm_shuffle_epi32(best, 0xB1));
    return _mm_cvtsi128_si32(best) + pixelTerm;
#else
    int32_t best = INT32_MAX;
    for (int32_t i = 0; i < Groups * 4; ++i) {
        const int32_t key = r * search.rg[2 * i] + g * search.rg[2 * i + 1] + b * search.b[2 * i] + search.bias[i];
        best = key < best ? key : best;
    }
    return best + pixelTerm;
#endif
}

// The packed entry nearest to pixel, or white when none is strictly closer
// than 195075; the same answer as closestColor.
template <int32_t Groups>
inline uint32_t nearestPacked(const PaletteSearch& search, uint32_t pixel) {
    int32_t key = nearestKey<Groups>(search, pixel);
    uint32_t color = search.colors[key & 63];
    return key < PaletteSearch::kWhiteKey ? color : packColor(kWhite);
}

// Calls f with std::integral_constant<int32_t, search.groups>; search.groups
// must not be 0.
template <class F>
inline void withSearchGroups(const PaletteSearch& search, F&& f) {
    assert(search.groups != 0);
    switch (search.groups) {
    case 1: f(std::integral_constant<int32_t, 1>{}); break;
    case 2: f(std::integral_constant<int32_t, 2>{}); break;
    case 4: f(std::integral_constant<int32_t, 4>{}); break;
    case 8: f(std::integral_constant<int32_t, 8>{}); break;
    default: f(std::integral_constant<int32_t, 16>{}); break;
    }
}

} // namespace blockfit
