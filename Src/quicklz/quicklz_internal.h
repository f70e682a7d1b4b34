// Pieces shared by the QuickLZ level-1 compressor and decompressor: block
// header layout, the 12-bit hash and little-endian loads and stores.
#ifndef ORVIK_QUICKLZ_INTERNAL_H
#define ORVIK_QUICKLZ_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

inline uint32_t Load16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  return v;
}

inline uint32_t Load32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint64_t Load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Store32(unsigned char *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, 4);
}

// The three bytes at p as a 24-bit little-endian value.
inline uint32_t Load24(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16);
}

// Slot of the three bytes whose 24-bit value is v: low 12 bits XOR high 12.
inline unsigned HashOf24(uint32_t v) { return (v ^ (v >> 12)) & 0xFFFu; }

// Index of the lowest set bit of x, which is not 0. On x86-64 this is one
// tzcnt: the compiler's own form adds a zeroing of the result register that
// some older processors need and that costs an instruction in a hot loop.
// Processors without tzcnt run the same bytes as bsf, which gives the same
// index for an x that is not 0.
inline size_t LowestBit(uint64_t x) {
#if defined(__GNUC__) && defined(__x86_64__)
  size_t k;
  asm("tzcnt %1, %0" : "=r"(k) : "r"(x) : "cc");
  return k;
#else
  return static_cast<size_t>(__builtin_ctzll(x));
#endif
}

// Hides x's value from the optimiser, which would otherwise narrow the
// arithmetic on a small value (and widen the result again later) or turn a
// choice made on it back into a branch.
template <typename T>
inline void Opaque(T &x) {
#if defined(__GNUC__)
  asm("" : "+r"(x));
#endif
}

inline size_t HeaderLength(unsigned char flags) {
  return (flags & kFlagLongHeader) ? kLongHeader : kShortHeader;
}

}  // namespace qlz_detail

#endif  // ORVIK_QUICKLZ_INTERNAL_H
