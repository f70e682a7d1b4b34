// The decoding routine of a compressed QuickLZ level-1 body, shared by the
// one-shot decoder (quicklz_decompress.cpp) and the stream decoder
// (quicklz_stream.cpp). Internal to this folder. Everything here has internal
// linkage, so that each of the two files gets its own copy compiled for its
// own use: the compiler then inlines the steps called once, as it would
// within one file.
#ifndef ORVIK_QUICKLZ_DECODER_H
#define ORVIK_QUICKLZ_DECODER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "quicklz_internal.h"

namespace qlz_detail {
namespace {

// Slot index bits that turn a slot number into the spare slot, by how many
// starts were pending before a run plus the run's length (up to 2 + 31): of
// the last two literal starts before a match, the first is pending only when
// that sum is at least 2, the second when it is at least 1. A start that is
// not pending goes to the spare slot, which no match reads.
constexpr unsigned kSpareSlot = 2 * kHashSlots - 1;
constexpr unsigned kMostSeen = 2 + 31;
struct SkipBits {
  unsigned first[kMostSeen + 1];
  unsigned second[kMostSeen + 1];
};
constexpr SkipBits MakeSkipBits() {
  SkipBits bits{};
  for (unsigned k = 0; k <= kMostSeen; ++k) {
    bits.first[k] = k < 2 ? kSpareSlot : 0;
    bits.second[k] = k < 1 ? kSpareSlot : 0;
  }
  return bits;
}
constexpr SkipBits kSkip = MakeSkipBits();

// Decoding state of one compressed body.
//
// The slot table mirrors the compressor's: every token start is entered once
// its three bytes exist, in increasing order, and positions inside a match
// never are. Slots hold the position itself; an empty slot holds all ones,
// which fails the test that every source passes: it lies before the output
// position. (That test costs no more than one for emptiness, and the source
// is then the slot itself, one step sooner.)
//
// A match is accepted only when its slot is filled (by this block), its
// length is at least 3 and it ends at least 4 bytes before n: every kit-made
// block meets these, and the last is what the kit's own memory-safe mode
// checks. Its source then always lies at least 3 bytes back: after a literal
// the table holds positions up to op - 3 only, and after a match of length
// L >= 3 starting at q it holds q = op - L at most. So the copy never reads a
// byte it has not produced, and a forward copy is exact.
struct Decoder {
  // What a pass over the bytes at hand came to.
  enum class Progress {
    kDone,      // all n bytes produced; ip is just past the last token
    kNeedMore,  // stopped before a token that is not wholly in [ip, iend)
    kNeedRoom,  // stopped before a token that would pass capacity
    kBad,       // the body is not a valid encoding of n bytes (see fault)
  };

  const unsigned char *ip;   // next body byte
  const unsigned char *iend;
  unsigned char *out;
  size_t n;
  size_t capacity;     // bytes out may hold: n for a one-shot decode
  size_t op = 0;       // bytes produced
  size_t pending = 0;  // next token start to enter into the table
  uint32_t cword = 1;  // control bits still to use, above the marker
  // After kBad: why, in plain words, and where in the body.
  const char *fault = nullptr;
  const unsigned char *fault_at = nullptr;
  // Slots, then room up to the spare slot: stores that must not count land
  // there, and no match reads it.
  uint32_t table[kSpareSlot + 1];

  // Enters every pending token start q < limit. REQUIRES: the three bytes
  // at each such q are produced; four are readable when wide is set.
  template <bool wide>
  void Enter(size_t limit) {
    for (; pending < limit; ++pending) {
      // The hash ignores the fourth byte of a wide load.
      const uint32_t v = wide ? Load32(out + pending) : Load24(out + pending);
      table[HashOf24(v)] = static_cast<uint32_t>(pending);
    }
  }

  // Records why the body is refused and where; returns kBad.
  Progress Fail(const unsigned char *at, const char *why) {
    fault = why;
    fault_at = at;
    return Progress::kBad;
  }

  // Reads a match token at ip (REQUIRES: 3 readable bytes if it is long, 2
  // otherwise) and checks it; returns its length and source and moves ip
  // past it, or returns 0 after Fail.
  size_t ReadMatch(size_t *from) {
    const unsigned char *const token = ip;
    const uint32_t w = Load16(ip);
    size_t len = w & 0xF;
    if (len != 0) {
      len += 2;
      ip += 2;
    } else {
      len = ip[2];
      ip += 3;
    }
    const char *why = nullptr;
    const uint32_t slot = table[w >> 4];
    if (len < kMinMatch) {
      why = "match shorter than 3 bytes";
    } else if (slot >= op) {  // empty, see above
      why = "match source is not an earlier token";
    } else if (len > n - op) {
      why = "match runs past the end of the text";
    } else if (n - op - len < kLiteralTail) {
      why = "match ends within 4 bytes of the end";
    } else {
      *from = slot;
      return len;
    }
    Fail(token, why);
    return 0;
  }

  // Starts a body: empties the slot table.
  void Begin() { memset(table, 0xFF, kHashSlots * sizeof table[0]); }
  // Decodes every token that lies wholly in [ip, iend) and fits below
  // capacity, and stops at the first that does not: kNeedMore (or kBad when
  // final says that no more bytes will come) or kNeedRoom. Every stop is at
  // a token boundary (a control word may have been read), so a later call
  // with a larger iend or capacity takes over there.
  Progress Step(bool final);
  void FastLoop();
};

// The bulk of the body. Each iteration takes a run of literals (often empty)
// and the match after it, so the loop has no branch on the token kind. The
// input is checked once per group: a group is entered only with kFastIn body
// bytes left, enough for its control word, its 31 tokens and the 32-byte
// reads of literal runs. The output is checked once per iteration: with
// kFastOut bytes left a run of up to 31 literals can be written 32 bytes
// wide, and after it at least 97 are left: enough for a short match (at most
// 17 bytes) to end 4 or more bytes before n, and for the first kLongCopy
// bytes of any match. Wider copies than needed are fine: the bytes past a
// token are overwritten by the tokens that follow.
//
// Its speed goes with the number of instructions on the common path (a run
// of 0 to 2 literals, a 2-byte token, a source 16 or more back): the work of
// neighbouring iterations overlaps, and each added instruction costs about
// 1 %. Hence the forms below that look fussy: each saves one or two.
//
// Table upkeep per match is three stores and two hashes, without branches:
// - The match start goes to the token's own slot: its three bytes are those
//   of the source (at least 3 back, so the copy does not change them), and
//   the source sits in the slot of its own hash.
// - At most two literal starts are still pending (`lag` of them, just before
//   the match). Their bytes are the last two literals, which the body holds
//   just before the token when this run has them, and the match's first
//   bytes, read from the source. A start that is not pending goes to the
//   spare slot, which no match reads.

// A group's word and 31 tokens take at most 97 bytes; a literal run is read
// 32 bytes wide from wherever it starts.
constexpr size_t kFastIn = 4 + 31 * 3 + 32;
constexpr size_t kFastOut = 128;
// A match longer than 16 bytes is copied this far in a fixed number of
// 16-byte steps before any test of its length: a loop that stopped at the
// length would mispredict its exit on most such matches, and in text over
// four in five of them are no longer than this.
constexpr size_t kLongCopy = 96;
static_assert(kFastOut >= 31 + kLongCopy, "a match's first steps fit");

// What the fast loop does after an iteration: go on, go on with starts
// pending from the group before, or leave the rest to the slow loop.
enum class Next { kGo, kLagged, kStop };

void Decoder::FastLoop() {
  if (static_cast<size_t>(iend - ip) < kFastIn || capacity < kFastOut) return;
  const unsigned char *const ip_last = iend - kFastIn;
  const size_t op_last = capacity - kFastOut;
  // Local copies: stores through the byte pointers could otherwise alias
  // the members and force reloads.
  const unsigned char *in = ip;
  unsigned char *const o = out;
  uint32_t *const slots = table;
  size_t pos = op;
  size_t lag = pos - pending;  // pending starts just before pos, at most 2
  uint64_t bits = cword;  // full width: no widening of what is taken from it

  // One iteration. `lag_in` is the number of starts pending before the run:
  // after a match none are, so the loop below passes a constant 0 then, and
  // a count only at the start of a group whose predecessor ended in
  // literals.
  const auto iterate = [&](auto lag_in) -> Next {
    const size_t lag0 = lag_in;
    // The literals up to the next match bit or the group's end.
    const size_t run = LowestBit64(bits);
    memcpy(o + pos, in, 16);
    // Starts whose three bytes the run completes; all but the last two.
    if (lag0 + run > 2) {
      // Runs up to 16 need no more bytes, and most runs are 0 to 2 long, so
      // the second half of the copy comes only on this, the rarer side.
      memcpy(o + pos + 16, in + 16, 16);
      for (size_t q = pos - lag0, last = pos + run - 2; q < last; ++q)
        slots[HashOf24(Load32(o + q))] = static_cast<uint32_t>(q);
    }
    // Starts still pending after the run: at most the last two.
    const size_t seen = lag0 + run;
    const auto lag_after = [seen] { return seen > 2 ? size_t{2} : seen; };
    in += run;
    pos += run;
    bits >>= run;
    if (bits == 1) {
      lag = lag_after();
      // The next group, if all of it is in.
      if (in > ip_last) return Next::kStop;
      const uint32_t word = Load32(in);
      if (!(word & kControlMarker)) return Next::kStop;  // the slow loop refuses it
      bits = word;
      in += 4;
      return lag == 0 ? Next::kGo : Next::kLagged;
    }

    const unsigned char *token = in;
    // Opaque: knowing that w has 16 bits, the compiler would do the length
    // arithmetic in 16 bits and widen it again.
    size_t w = Load16(in);
    Opaque(w);
    const size_t h = w >> 4;
    size_t len = (w & 0xF) + 2;
    in += 2;
    if (QLZ_UNLIKELY(len == 2)) {
      len = in[0];
      ++in;
      if (len < kMinMatch || len + kLiteralTail + 16 > capacity - pos) {
        // Refused, or too close to the end for the wide copies.
        in = token;
        lag = lag_after();
        return Next::kStop;
      }
    }
    // An empty slot holds all ones: the first test below fails for it, and
    // the second then finds it empty.
    const uint64_t from = slots[h];
    // The table is updated before the copy, which reads no slot: that way
    // the token and the match's first bytes are done with early.
    const bool split = lag0 != 0 && QLZ_UNLIKELY(run < lag_after());
    const auto enter = [&] {
      if (split) return;
      // Bytes pos - 2 .. pos + 1: the run's last two literals (or whatever
      // precedes the token, when they are not pending), then the match's
      // first two, which lie before pos.
      const uint32_t window = Load16(token - 2) | (Load32(o + from) << 16);
      // The hash of the start at pos - 2 is x's low 12 bits, that of pos - 1
      // the 12 above the lowest 8. A start that is not pending goes to the
      // spare slot.
      const uint32_t x = window ^ (window >> 12);
      const unsigned h0 = (x & 0xFFFu) | kSkip.first[seen];
      const unsigned h1 = ((x >> 8) & 0xFFFu) | kSkip.second[seen];
      slots[h0] = static_cast<uint32_t>(pos - 2);
      slots[h1] = static_cast<uint32_t>(pos - 1);
      slots[h] = static_cast<uint32_t>(pos);
    };
    unsigned char *dst = o + pos;
    // One test takes the common case, a source 16 or more bytes back; the
    // rest (a source 3 to 15 back, or none) is sorted out after it.
    if (QLZ_LIKELY(from + 16 <= pos)) {
      enter();
      const unsigned char *src = o + from;
      memcpy(dst, src, 16);
      if (QLZ_UNLIKELY(len > 16)) {
        // In order: a step may read what the one before wrote.
        for (size_t k = 16; k < kLongCopy; k += 16)
          memcpy(dst + k, src + k, 16);
        for (size_t k = kLongCopy; k < len; k += 16)
          memcpy(dst + k, src + k, 16);
      }
    } else {
      if (from >= pos) {  // empty
        in = token;  // let the slow loop refuse it
        lag = lag_after();
        return Next::kStop;
      }
      // At least 3 back, see above.
      enter();
      const unsigned char *src = o + from;
      if (pos - from >= 8) {
        for (size_t k = 0; k < len; k += 8) memcpy(dst + k, src + k, 8);
      } else {
        for (size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
    }
    if (split) {
      // A control word split the literals: take them from the output, where
      // the copy has now produced the bytes they need.
      for (size_t q = pos - lag_after(); q < pos; ++q)
        slots[HashOf24(Load32(o + q))] = static_cast<uint32_t>(q);
      slots[h] = static_cast<uint32_t>(pos);
    }
    pos += len;
    lag = 0;
    bits >>= 1;
    return Next::kGo;
  };

  Next next = lag == 0 ? Next::kGo : Next::kLagged;
  for (;;) {
    if (next == Next::kLagged) {
      if (pos > op_last) break;
      next = iterate(lag);
    }
    while (next == Next::kGo && pos <= op_last)
      next = iterate(std::integral_constant<size_t, 0>());
    if (next != Next::kLagged) break;
  }
  ip = in;
  op = pos;
  pending = pos - lag;
  cword = static_cast<uint32_t>(bits);
}

// Token by token with every bound checked; used near the ends of the body
// and the output, and to diagnose what the fast loop declined. Running out
// of input is tested only where a token is about to be read, so knowing
// whether more may come costs nothing per token.
Decoder::Progress Decoder::Step(bool final) {
  // Running out of input is a fault only when no more will come.
  const auto out_of_input = [this, final](const char *why) {
    return final ? Fail(ip, why) : Progress::kNeedMore;
  };
  FastLoop();
  while (op < n) {
    if (cword == 1) {
      if (iend - ip < 4) return out_of_input("body ends inside a control word");
      const uint32_t word = Load32(ip);
      if (!(word & kControlMarker))
        return Fail(ip, "control word without its marker bit");
      cword = word;
      ip += 4;
    }
    if (cword & 1) {
      if (iend - ip < 2 || ((ip[0] & 0xF) == 0 && iend - ip < 3))
        return out_of_input("body ends inside a token");
      const unsigned char *const token = ip;
      size_t from = 0;
      const size_t len = ReadMatch(&from);
      if (len == 0) return Progress::kBad;
      if (len > capacity - op) {
        ip = token;
        return Progress::kNeedRoom;
      }
      for (size_t k = 0; k < len; ++k) out[op + k] = out[from + k];
      Enter<false>(op + 1);
      op += len;
      pending = op;
    } else {
      if (ip >= iend) return out_of_input("body ends before the text is complete");
      if (op == capacity) return Progress::kNeedRoom;
      out[op++] = *ip++;
      if (op >= 3) Enter<false>(op - 2);
    }
    cword >>= 1;
  }
  return Progress::kDone;
}

// Whether a body whose last token ends at offset stop of the block ends
// there: nothing may follow the last token, except the padding that brings a
// short body up to 9 bytes.
bool EndsAtLastToken(size_t stop, size_t header_len, size_t total) {
  return stop == total ||
         (stop - header_len < kMinBody && total == header_len + kMinBody);
}

}  // namespace
}  // namespace qlz_detail

#endif  // ORVIK_QUICKLZ_DECODER_H
