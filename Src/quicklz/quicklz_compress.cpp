// QuickLZ 1.5.1 level-1 compressor: produces the kit's exact bytes.
//
// Greedy single-candidate matching through a 4096-slot table of earlier
// positions; see docs/quicklz_format.md for the rules this follows.
#include <string.h>

#include "quicklz.h"
#include "quicklz_internal.h"

using namespace qlz_detail;

static_assert(sizeof(qlz_state_compress) == 36872,
              "the compression state has the kit's size");

namespace {

// Slot table of one block: each slot packs a position (low 32 bits) and the
// three input bytes there (high 32 bits), so the candidate test is one
// comparison and needs no load from the input. An empty slot holds all ones,
// whose high half equals no three bytes. Position 0 is never entered, so
// (like the 64-bit kit) it is never a match source.
constexpr uint32_t kGroupStart = 1u << 31;
constexpr unsigned char kEmptySlotByte = 0xFF;

struct CompressTable {
  uint64_t slot[kHashSlots];
};

// Number of leading bytes that agree between a and b past the first eight,
// which do; at most cap. REQUIRES: cap >= 8, and cap bytes are readable from
// both.
inline size_t LongMatchLength(const unsigned char *a, const unsigned char *b,
                              size_t cap) {
  size_t k = 8;
  while (k + 8 <= cap) {
    uint64_t x = Load64(a + k) ^ Load64(b + k);
    if (x != 0) return k + (static_cast<size_t>(__builtin_ctzll(x)) >> 3);
    k += 8;
  }
  while (k < cap && a[k] == b[k]) ++k;
  return k;
}

// The seven bytes at p-3 .. p+3 are one repeated byte.
inline bool IsRunOfSeven(const unsigned char *p) {
  const unsigned char c = p[-3];
  return p[-2] == c && p[-1] == c && p[0] == c && p[1] == c && p[2] == c &&
         p[3] == c;
}

// Writes the compressed body of in[0..n) at body and returns its length
// (before padding), or 0 when the ratio test gives up and the block must be
// stored.
size_t CompressBody(const unsigned char *in, size_t n, unsigned char *body,
                    CompressTable *table) {
  memset(table->slot, kEmptySlotByte, sizeof table->slot);
  unsigned char *cword_at = body;
  unsigned char *op = body + 4;
  // Control bits of the current group, the kit's way: a sentinel starts at
  // bit 31 and each token shifts it right, entering its own bit at the top;
  // after 31 tokens the sentinel reaches bit 0 and the group is full.
  uint32_t cword = kGroupStart;
  size_t last_match_end = 0;  // literals since the last match: p - this
  size_t p = 0;
  const size_t half = n / 2;

  if (n >= kMatchStartMargin) {
    // Position 0 is a literal: the table is empty.
    *op++ = in[p++];
    cword >>= 1;
    const size_t last_match_start = n - kMatchStartMargin;
    // The position's first eight bytes, its slot and that slot's entry
    // before the position is entered. After a literal or a match of 3 or 4
    // bytes the next slot and entry were read ahead from these eight bytes,
    // so the step to the next position waits for the byte count only, not
    // for another input read, hash and table read.
    uint64_t here = 0;
    unsigned h = 0;
    uint64_t old = 0;
    const auto look_up = [&]() {
      here = Load64(in + p);
      h = HashOf24(static_cast<uint32_t>(here));
      old = table->slot[h];
    };
    look_up();
    while (p <= last_match_start) {
      if (__builtin_expect(cword & 1, 0)) {
        const size_t produced = static_cast<size_t>(op - body);
        if (p > half && produced > p - p / 32) return 0;
        Store32(cword_at, (cword >> 1) | kControlMarker);
        cword_at = op;
        op += 4;
        cword = kGroupStart;
      }
      // p + 17 <= n here, so eight bytes are readable at p and at any
      // earlier position.
      const uint32_t cur = static_cast<uint32_t>(here) & 0xFFFFFFu;
      table->slot[h] = (static_cast<uint64_t>(cur) << 32) | p;
      // Read after the store above, so they see it.
      const unsigned h1 = HashOf24(static_cast<uint32_t>(here >> 8));
      const uint64_t s1 = table->slot[h1];
      if (__builtin_expect(static_cast<uint32_t>(old >> 32) == cur, 1)) {
        const uint32_t o = static_cast<uint32_t>(old);
        // Bytes that differ between the candidate and p; the first three
        // agree.
        const uint64_t diff = Load64(in + o) ^ here;
        const size_t back = p - o;
        // The run case: a source 1 back after at least 3 literals.
        if (__builtin_expect(back >= 3, 1) ||
            (back == 1 && p - last_match_end >= 3 && p >= 4 &&
             IsRunOfSeven(in + p))) {
          cword = (cword >> 1) | kControlMarker;
          if (__builtin_expect(diff != 0, 1)) {
            // 3 to 7 bytes: a 2-byte token. The slots of p + 3 and p + 4
            // are read while the length is worked out.
            const unsigned h3 = HashOf24(static_cast<uint32_t>(here >> 24));
            const unsigned h4 = HashOf24(static_cast<uint32_t>(here >> 32));
            const uint64_t s3 = table->slot[h3];
            const uint64_t s4 = table->slot[h4];
            const size_t len =
                static_cast<size_t>(__builtin_ctzll(diff)) >> 3;
            // Four bytes are written (without a branch); the tokens or
            // control word that follow overwrite the extra ones, as a
            // match is always followed by at least four literals.
            Store32(op, (static_cast<uint32_t>(h) << 4) |
                            static_cast<uint32_t>(len - 2));
            op += 2;
            p += len;
            last_match_end = p;
            if (p > last_match_start) break;
            if (len <= 4) {
              here = Load64(in + p);
              h = len == 3 ? h3 : h4;
              old = len == 3 ? s3 : s4;
            } else {
              look_up();
            }
            continue;
          }
          // p <= n - 17, so cap >= 13.
          size_t cap = n - kLiteralTail - p;
          if (cap > kMaxMatch) cap = kMaxMatch;
          const size_t len = LongMatchLength(in + o, in + p, cap);
          // 2-byte token for lengths up to 17, else code 0 and a length
          // byte, written as above.
          const bool is_long = len > kMaxShortMatch;
          const uint32_t w = (static_cast<uint32_t>(h) << 4) |
                             (is_long ? 0u : static_cast<uint32_t>(len - 2)) |
                             (static_cast<uint32_t>(len) << 16);
          Store32(op, w);
          op += 2 + (is_long ? 1 : 0);
          p += len;
          last_match_end = p;
          if (p > last_match_start) break;
          look_up();
          continue;
        }
      }
      *op++ = static_cast<unsigned char>(here);
      ++p;
      cword >>= 1;
      here = Load64(in + p);
      h = h1;
      old = s1;
    }
  }

  // Tail: the rest are literals; groups still close every 31 tokens.
  while (p < n) {
    if (cword & 1) {
      Store32(cword_at, (cword >> 1) | kControlMarker);
      cword_at = op;
      op += 4;
      cword = kGroupStart;
    }
    *op++ = in[p++];
    cword >>= 1;
  }
  // The last group has k >= 1 tokens: the sentinel sits at bit 31 - k and
  // the first token's bit just above it.
  const unsigned shift = static_cast<unsigned>(__builtin_ctz(cword)) + 1;
  Store32(cword_at, (cword >> shift) | kControlMarker);
  return static_cast<size_t>(op - body);
}

void WriteHeader(unsigned char *dst, bool compressed, size_t header_len,
                 size_t total, size_t n) {
  unsigned char flags = kFlagsBase;
  if (compressed) flags |= kFlagCompressed;
  if (header_len == kLongHeader) {
    dst[0] = static_cast<unsigned char>(flags | kFlagLongHeader);
    Store32(dst + 1, static_cast<uint32_t>(total));
    Store32(dst + 5, static_cast<uint32_t>(n));
  } else {
    dst[0] = flags;
    dst[1] = static_cast<unsigned char>(total);
    dst[2] = static_cast<unsigned char>(n);
  }
}

}  // namespace

extern "C" size_t qlz_compress(const void *source, char *destination,
                               size_t size, qlz_state_compress *state) {
  (void)state;  // each block starts from an empty table; nothing carries over
  if (size == 0 || size > kMaxInput) return 0;
  const unsigned char *in = static_cast<const unsigned char *>(source);
  unsigned char *dst = reinterpret_cast<unsigned char *>(destination);
  const size_t header_len = size < kLongHeaderFrom ? kShortHeader : kLongHeader;
  unsigned char *body = dst + header_len;

  CompressTable table;
  size_t body_len = CompressBody(in, size, body, &table);
  const bool compressed = body_len != 0;
  if (!compressed) {
    memcpy(body, in, size);
    body_len = size;
  } else if (body_len < kMinBody) {
    // The kit leaves the padding as the buffer held it; we write zeros, as
    // the kit's blocks made in a zeroed buffer have.
    memset(body + body_len, 0, kMinBody - body_len);
    body_len = kMinBody;
  }
  const size_t total = header_len + body_len;
  WriteHeader(dst, compressed, header_len, total, size);
  return total;
}
