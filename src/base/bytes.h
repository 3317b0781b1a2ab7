// Whole numbers stored in a file's bytes, in either byte order, read byte by
// byte so that neither the machine's order nor alignment matters. Callers
// check the bounds.
#pragma once

#include <cstdint>

namespace blockfit {

inline uint32_t loadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

inline uint32_t loadLe32(const uint8_t* p) { return loadLe16(p) | loadLe16(p + 2) << 16; }

inline uint32_t loadBe16(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }

inline uint32_t loadBe32(const uint8_t* p) { return loadBe16(p) << 16 | loadBe16(p + 2); }

inline uint64_t loadBe64(const uint8_t* p) { return uint64_t(loadBe32(p)) << 32 | loadBe32(p + 4); }

// For formats whose header says which order the rest is in (TIFF's II or MM).
inline uint32_t load16(const uint8_t* p, bool little) { return little ? loadLe16(p) : loadBe16(p); }

inline uint32_t load32(const uint8_t* p, bool little) { return little ? loadLe32(p) : loadBe32(p); }

} // namespace blockfit
