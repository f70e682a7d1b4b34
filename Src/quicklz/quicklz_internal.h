// Pieces shared by the QuickLZ level-1 compressor and decompressor: block
// header layout and the 12-bit hash. Loads, stores and bit tricks are in
// quicklz_bits.h.
//
// Terms used in the codec:
// - A block's body is a series of groups: a control word whose bits say
//   which of the up to 31 tokens after it are matches.
// - A token is a literal (one text byte) or a match (a copy of earlier
//   text). Its *token start* is the text position where its bytes begin.
// - The table has 4096 *slots*. The slot of a position is the hash of the
//   three text bytes there (HashOf24). Like the compressor, the decoder
//   enters every token start into its slot once those three bytes exist, in
//   increasing order, and never a position inside a match; a match token
//   names a slot and copies from the position it holds.
// - A *pending start* is a token start not entered yet because its three
//   bytes are not all produced: at most the last two literals. A match's own
//   start is entered at once: its bytes are those of its source.
// - The *spare slot* (kSpareSlot) takes the stores that must not count, so
//   that the fast loop enters starts without a branch on whether they are
//   pending: OR-ing a slot number with the bits of kSpareSlot turns it into
//   kSpareSlot whatever it was. That takes all twelve bits of a slot number
//   and one more, so the spare slot is number 8191 and the table is doubled
//   to 8192 entries (quicklz_decoder.h); entries 4096 and above are never
//   read.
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
