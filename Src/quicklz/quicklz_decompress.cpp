// QuickLZ 1.5.1 level-1 decompressor. Both entry points run the one checked
// routine below, so every validity check lives in one place.
#include <string.h>

#include "quicklz.h"
#include "quicklz_internal.h"

using namespace qlz_detail;

static_assert(sizeof(qlz_state_decompress) == 36872,
              "the decompression state has the kit's size");

namespace {

// Decodes the compressed body [ip, iend) into out[0..n). Returns the input
// position after the last token, or null when the body is not a valid
// encoding of exactly n bytes.
//
// The slot table mirrors the compressor's: every token start is entered once
// its three bytes exist, in increasing order, and positions inside a match
// never are. Slots hold position + 1; 0 is an empty slot.
//
// A match is accepted only when its slot is filled (by this block), its
// length is at least 3 and it ends at least 4 bytes before n: every kit-made
// block meets these, and the last is what the kit's own memory-safe mode
// checks. Its source then always lies at least 3 bytes back: after a literal
// the table holds positions up to op - 3 only, and after a match of length
// L >= 3 starting at q it holds q = op - L at most. So the copy never reads a
// byte it has not produced, and a forward copy is exact.
const unsigned char *DecodeBody(const unsigned char *ip,
                                const unsigned char *const iend,
                                unsigned char *const out, const size_t n) {
  uint32_t table[kHashSlots];
  memset(table, 0, sizeof table);
  size_t op = 0;       // bytes produced
  size_t pending = 0;  // next token start to enter into the table
  uint32_t cword = 1;
  while (op < n) {
    if (cword == 1) {
      if (iend - ip < 4) return nullptr;
      cword = Load32(ip);
      ip += 4;
      if (!(cword & kControlMarker)) return nullptr;
    }
    if (cword & 1) {
      if (iend - ip < 2) return nullptr;
      const uint32_t w = Load16(ip);
      const unsigned h = w >> 4;
      size_t len = w & 0xF;
      if (len != 0) {
        len += 2;
        ip += 2;
      } else {
        if (iend - ip < 3) return nullptr;
        len = ip[2];
        ip += 3;
        if (len < kMinMatch) return nullptr;
      }
      const uint32_t slot = table[h];
      if (slot == 0) return nullptr;
      const size_t from = slot - 1;
      if (len > n - op || n - op - len < kLiteralTail) return nullptr;
      for (size_t k = 0; k < len; ++k) out[op + k] = out[from + k];
      for (; pending <= op; ++pending)
        table[HashOf24(Load24(out + pending))] =
            static_cast<uint32_t>(pending + 1);
      op += len;
      pending = op;
    } else {
      if (ip >= iend) return nullptr;
      out[op++] = *ip++;
      for (; pending + 3 <= op; ++pending)
        table[HashOf24(Load24(out + pending))] =
            static_cast<uint32_t>(pending + 1);
    }
    cword >>= 1;
  }
  return ip;
}

size_t DecompressChecked(const char *source, size_t source_len,
                         void *destination, size_t destination_len) {
  size_t total = 0;
  size_t n = 0;
  if (!qlz_header_checked(source, source_len, &total, &n)) return 0;
  if (total != source_len || n > destination_len || n == 0) return 0;
  if (destination == nullptr) return 0;
  const unsigned char *src = reinterpret_cast<const unsigned char *>(source);
  unsigned char *out = static_cast<unsigned char *>(destination);
  const size_t header_len = HeaderLength(src[0]);
  const unsigned char *body = src + header_len;
  const unsigned char *end = src + total;
  if (!(src[0] & kFlagCompressed)) {
    memcpy(out, body, n);
    return n;
  }
  const unsigned char *stop = DecodeBody(body, end, out, n);
  if (stop == nullptr) return 0;
  // Nothing may follow the last token, except the padding that brings a
  // short body up to 9 bytes.
  if (stop != end &&
      !(static_cast<size_t>(stop - body) < kMinBody &&
        total == header_len + kMinBody))
    return 0;
  return n;
}

}  // namespace

extern "C" size_t qlz_decompress_safe(const char *source, size_t source_len,
                                      void *destination,
                                      size_t destination_len) {
  return DecompressChecked(source, source_len, destination, destination_len);
}

extern "C" size_t qlz_decompress(const char *source, void *destination,
                                 qlz_state_decompress *state) {
  (void)state;  // no streaming buffer: each block stands alone
  if (source == nullptr) return 0;
  // Trust the header, as the kit does: the block is as long as it says and
  // the destination holds the size it announces.
  return DecompressChecked(source, qlz_size_compressed(source), destination,
                           qlz_size_decompressed(source));
}
