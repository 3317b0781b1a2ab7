// The C64 palette and the one nearest-color rule that every color stage uses.
#pragma once

#include <cstdint>
#include <type_traits>

#include "color/color.h"
#include "raster/raster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
// earliest lane among equals.
struct PaletteSearch {
    static constexpr int32_t kMaxEntries = 64;
    static constexpr int32_t kWhiteKey = 195075 * 64; // no entry at or past this beats white

    int32_t count = 0;  // entries of the palette, 0 when unusable
    int32_t groups = 0; // groups of four lanes: 1, 2, 4, 8 or 16; 0 when unusable
    alignas(16) int16_t rg[kMaxEntries * 2]; // 8 * red, 8 * green per lane
    alignas(16) int16_t b[kMaxEntries * 2];  // 8 * blue, 0 per lane
    alignas(16) int32_t lane[kMaxEntries];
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
#if defined(__SSE2__)
    // Widen r, g, b (alpha cleared) to 16 bits, times 8, so that the squares
    // come out as 64 * distance straight from the multiply-add.
    __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel & 0xFFFFFFu)), _mm_setzero_si128());
    px = _mm_slli_epi16(px, 3);
    const __m128i prg = _mm_shuffle_epi32(px, 0x00);
    const __m128i pb = _mm_shuffle_epi32(px, 0x55);
    const __m128i* rg = reinterpret_cast<const __m128i*>(search.rg);
    const __m128i* b = reinterpret_cast<const __m128i*>(search.b);
    const __m128i* lane = reinterpret_cast<const __m128i*>(search.lane);
    __m128i keys[Groups];
#pragma GCC unroll 16
    for (int32_t g = 0; g < Groups; ++g) {
        __m128i drg = _mm_sub_epi16(prg, _mm_load_si128(rg + g));
        __m128i db = _mm_sub_epi16(pb, _mm_load_si128(b + g));
        __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
        keys[g] = _mm_or_si128(d, _mm_load_si128(lane + g));
    }
    // A tree rather than a chain: the search sits on the serial path of
    // error diffusion, so its latency counts.
#pragma GCC unroll 4
    for (int32_t step = 1; step < Groups; step *= 2)
#pragma GCC unroll 8
        for (int32_t g = 0; g + step < Groups; g += 2 * step)
            keys[g] = minKeys(keys[g], keys[g + step]);
    __m128i best = minKeys(keys[0], _mm_shuffle_epi32(keys[0], 0x4E));
    best = minKeys(best, _mm_shuffle_epi32(best, 0xB1));
    return _mm_cvtsi128_si32(best);
#else
    const int32_t r = int32_t(pixel & 255) * 8, gr = int32_t(pixel >> 8 & 255) * 8,
                  bl = int32_t(pixel >> 16 & 255) * 8;
    int32_t best = 1 << 24;
    for (int32_t i = 0; i < Groups * 4; ++i) {
        int32_t dr = r - search.rg[2 * i], dg = gr - search.rg[2 * i + 1], db = bl - search.b[2 * i];
        int32_t key = (dg * dg + dr * dr + db * db) | search.lane[i];
        best = key < best ? key : best;
    }
    return best;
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
    switch (search.groups) {
    case 1: f(std::integral_constant<int32_t, 1>{}); break;
    case 2: f(std::integral_constant<int32_t, 2>{}); break;
    case 4: f(std::integral_constant<int32_t, 4>{}); break;
    case 8: f(std::integral_constant<int32_t, 8>{}); break;
    default: f(std::integral_constant<int32_t, 16>{}); break;
    }
}

} // namespace blockfit
