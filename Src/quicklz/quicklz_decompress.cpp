// QuickLZ 1.5.1 level-1 decompressor. Both entry points run the one checked
// routine below, so every validity check lives in one place.
#include <string.h>

#include "quicklz.h"
#include "quicklz_internal.h"

using namespace qlz_detail;

static_assert(sizeof(qlz_state_decompress) == 36872,
              "the decompression state has the kit's size");

namespace {

// Decoding state of one compressed body.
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
struct Decoder {
  const unsigned char *ip;   // next body byte
  const unsigned char *iend;
  unsigned char *out;
  size_t n;
  size_t op = 0;       // bytes produced
  size_t pending = 0;  // next token start to enter into the table
  uint32_t cword = 1;  // control bits still to use, above the marker
  // One spare slot past the last: stores that must not count land there.
  uint32_t table[kHashSlots + 1];

  // Enters every pending token start q < limit. REQUIRES: the three bytes
  // at each such q are produced; four are readable when wide is set.
  template <bool wide>
  void Enter(size_t limit) {
    for (; pending < limit; ++pending) {
      // The hash ignores the fourth byte of a wide load.
      const uint32_t v = wide ? Load32(out + pending) : Load24(out + pending);
      table[HashOf24(v)] = static_cast<uint32_t>(pending + 1);
    }
  }

  // Reads a match token at ip (REQUIRES: 3 readable bytes if it is long, 2
  // otherwise) and checks it; returns its length and source, or 0.
  size_t ReadMatch(size_t *from) {
    const uint32_t w = Load16(ip);
    size_t len = w & 0xF;
    if (len != 0) {
      len += 2;
      ip += 2;
    } else {
      len = ip[2];
      ip += 3;
      if (len < kMinMatch) return 0;
    }
    const uint32_t slot = table[w >> 4];
    if (slot == 0) return 0;
    if (len > n - op || n - op - len < kLiteralTail) return 0;
    *from = slot - 1;
    return len;
  }

  bool Run();
  void FastLoop();
};

// The bulk of the body. Each iteration takes a run of literals (often empty)
// and the match after it, so the loop has no branch on the token kind. It
// starts with at least kFastIn body bytes and kFastOut output bytes left, so
// a run of up to 31 literals, then a control word or a match token, can be
// read, and 32 bytes written, without further bounds checks; after the run at
// least 33 output bytes are left, enough for a short match (at most 17 bytes)
// to end 4 or more bytes before n and for its 16-byte copies. Wider copies
// than needed are fine: the bytes past a token are overwritten by the tokens
// that follow.
constexpr size_t kFastIn = 40;
constexpr size_t kFastOut = 64;

void Decoder::FastLoop() {
  if (static_cast<size_t>(iend - ip) < kFastIn || n < kFastOut) return;
  const unsigned char *const ip_last = iend - kFastIn;
  const size_t op_last = n - kFastOut;
  while (ip <= ip_last && op <= op_last) {
    // The literals up to the next match bit or the group's end.
    const unsigned run = static_cast<unsigned>(__builtin_ctz(cword));
    memcpy(out + op, ip, 16);
    if (run > 16) memcpy(out + op + 16, ip + 16, 16);
    ip += run;
    op += run;
    cword >>= run;
    // Literal starts whose three bytes are all produced; usually none, as a
    // run is mostly shorter than three.
    if (pending + 3 <= op) Enter<true>(op - 2);
    if (cword == 1) {
      const uint32_t word = Load32(ip);
      if (!(word & kControlMarker)) return;  // the slow loop refuses it
      cword = word;
      ip += 4;
      continue;
    }

    const unsigned char *token = ip;
    const uint32_t w = Load16(ip);
    size_t len = (w & 0xF) + 2;
    ip += 2;
    if (len == 2) {
      len = ip[0];
      ++ip;
      if (len < kMinMatch || len + kLiteralTail + 16 > n - op) {
        // Refused, or too close to the end for the wide copies.
        ip = token;
        return;
      }
    }
    const uint32_t slot = table[w >> 4];
    if (slot == 0) {
      ip = token;  // let the slow loop refuse it
      return;
    }
    const size_t from = slot - 1;
    unsigned char *dst = out + op;
    const unsigned char *src = out + from;
    // The match's first three bytes, which lie before op (see above).
    const uint32_t head = Load32(src);
    const size_t back = op - from;  // >= 3, see above
    if (back >= 16) {
      for (size_t k = 0; k < len; k += 16) memcpy(dst + k, src + k, 16);
    } else if (back >= 8) {
      for (size_t k = 0; k < len; k += 8) memcpy(dst + k, src + k, 8);
    } else {
      for (size_t k = 0; k < len; ++k) dst[k] = src[k];
    }
    // Still pending: the match start and the literals of this run just
    // before it (at most two). Their bytes come from the body and the match
    // source, not from the output just written.
    if (pending + run >= op) {
      // Bytes op - 2 .. op + 1: the run's last two literals, then the
      // match's first bytes.
      const uint32_t window = Load16(token - 2) | (head << 16);
      const size_t first = op - 2;
      const size_t skip = pending - first;  // 0, 1 or 2
      // A start that is not pending goes to the spare slot, which no match
      // reads.
      const unsigned h0 = skip > 0 ? kHashSlots : HashOf24(window);
      const unsigned h1 = skip > 1 ? kHashSlots : HashOf24(window >> 8);
      table[h0] = static_cast<uint32_t>(first + 1);
      table[h1] = static_cast<uint32_t>(first + 2);
      table[HashOf24(head)] = static_cast<uint32_t>(op + 1);
    } else {
      Enter<true>(op + 1);
    }
    op += len;
    pending = op;
    cword >>= 1;
  }
}

// Token by token with every bound checked; used near the ends of the body
// and the output, and to diagnose what the fast loop declined.
bool Decoder::Run() {
  memset(table, 0, sizeof table);
  FastLoop();
  while (op < n) {
    if (cword == 1) {
      if (iend - ip < 4) return false;
      cword = Load32(ip);
      ip += 4;
      if (!(cword & kControlMarker)) return false;
    }
    if (cword & 1) {
      if (iend - ip < 2) return false;
      if ((ip[0] & 0xF) == 0 && iend - ip < 3) return false;
      size_t from = 0;
      const size_t len = ReadMatch(&from);
      if (len == 0) return false;
      for (size_t k = 0; k < len; ++k) out[op + k] = out[from + k];
      Enter<false>(op + 1);
      op += len;
      pending = op;
    } else {
      if (ip >= iend) return false;
      out[op++] = *ip++;
      if (op >= 3) Enter<false>(op - 2);
    }
    cword >>= 1;
  }
  return true;
}

// Decodes the compressed body [ip, iend) into out[0..n). Returns the input
// position after the last token, or null when the body is not a valid
// encoding of exactly n bytes.
const unsigned char *DecodeBody(const unsigned char *ip,
                                const unsigned char *iend, unsigned char *out,
                                size_t n) {
  Decoder d;
  d.ip = ip;
  d.iend = iend;
  d.out = out;
  d.n = n;
  if (!d.Run()) return nullptr;
  return d.ip;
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
