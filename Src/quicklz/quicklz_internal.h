// Pieces shared by the QuickLZ level-1 compressor and decompressor: block
// header layout and the 12-bit hash. Loads, stores and bit tricks are in
// quicklz_bits.h.
#ifndef ORVIK_QUICKLZ_INTERNAL_H
#define ORVIK_QUICKLZ_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "quicklz_bits.h"

namespace qlz_detail {

// Flags byte: bit 0 compressed, bit 1 long header, bits 2-3 level 1 (0x04),
// bit 6 always set. Bits 4-5 (streaming buffer) and 7 are zero.
constexpr unsigned char kFlagCompressed = 0x01;
constexpr unsigned char kFlagLongHeader = 0x02;
constexpr unsigned char kFlagsBase = 0x44;
constexpr unsigned char kFlagsFixedMask = 0xFC;

constexpr size_t kShortHeader = 3;
constexpr size_t kLongHeader = 9;
// Inputs of this many bytes or more get the 9-byte header.
constexpr size_t kLongHeaderFrom = 216;
// Compressed bodies shorter than this are padded to it.
constexpr size_t kMinBody = 9;
// qlz_compress refuses inputs above this size.
constexpr size_t kMaxInput = 0xFFFFFFFFu - 400u;

constexpr unsigned kHashBits = 12;
constexpr unsigned kHashSlots = 1u << kHashBits;
constexpr uint32_t kControlMarker = 0x80000000u;
// Matches start at positions p <= n - kMatchStartMargin.
constexpr size_t kMatchStartMargin = 17;
// The last kLiteralTail input bytes are always literals.
constexpr size_t kLiteralTail = 4;
constexpr size_t kMaxMatch = 255;
constexpr size_t kMaxShortMatch = 17;
constexpr size_t kMinMatch = 3;

// The three bytes at p as a 24-bit little-endian value.
inline uint32_t Load24(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}

// Slot of the three bytes whose 24-bit value is v: low 12 bits XOR high 12.
inline unsigned HashOf24(uint32_t v) { return (v ^ (v >> 12)) & 0xFFFu; }

inline size_t HeaderLength(unsigned char flags) {
  return (flags & kFlagLongHeader) ? kLongHeader : kShortHeader;
}

}  // namespace qlz_detail

#endif  // ORVIK_QUICKLZ_INTERNAL_H
