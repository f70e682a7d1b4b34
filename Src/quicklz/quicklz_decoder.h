// The decoding routine of a compressed QuickLZ level-1 body, shared by the
// one-shot decoder (quicklz_decompress.cpp) and the stream decoder
// (quicklz_stream.cpp). Internal to this folder. Everything here has internal
// linkage, so that each of the two files gets its own copy compiled for its
// own use: the compiler then inlines the steps called once, as it would
// within one file. The terms (token start, slot, pending start, spare slot)
// are defined in quicklz_internal.h.
#ifndef ORVIK_QUICKLZ_DECODER_H
#define ORVIK_QUICKLZ_DECODER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "quicklz_internal.h"

namespace qlz_detail {
namespace {

constexpr unsigned kSpareSlot = 2 * kHashSlots - 1;

// Decoding state of one compressed body.
//
// Slots hold the position itself; an empty slot holds all ones, which fails
// the test that every source passes: it lies before the output position.
// (That test costs no more than one for emptiness, and the source is then
// the slot itself, one step sooner.)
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

  const unsigned char *ip;  // next body byte
  const unsigned char *iend;
  unsigned char *out;
  size_t n;
  size_t capacity;          // bytes out may hold: n for a one-shot decode
  size_t op = 0;            // bytes produced
  size_t next_start = 0;    // the first pending start (op when none is)
  uint32_t cword = 1;       // control bits still to use, above the marker
  // After kBad: why, in plain words, and where in the body.
  const char *fault = nullptr;
  const unsigned char *fault_at = nullptr;
  uint32_t table[kSpareSlot + 1];  // the slots, then up to the spare slot

  // Starts a body: empties the slots.
  void Begin() { memset(table, 0xFF, kHashSlots * sizeof table[0]); }

  // Decodes every token that lies wholly in [ip, iend) and fits below
  // capacity, and stops at the first that does not: kNeedMore (or kBad when
  // final says that no more bytes will come) or kNeedRoom. Every stop is at
  // a token boundary (a control word may have been read), so a later call
  // with a larger iend or capacity takes over there.
  Progress Step(bool final);

  // Records why the body is refused and where; returns kBad.
  Progress Fail(const unsigned char *at, const char *why) {
    fault = why;
    fault_at = at;
    return Progress::kBad;
  }

  // Enters every pending start before limit. REQUIRES: the three bytes at
  // each are produced.
  void EnterStartsBefore(size_t limit) {
    for (; next_start < limit; ++next_start)
      table[HashOf24(Load24(out + next_start))] =
          static_cast<uint32_t>(next_start);
  }

  // Reads a match token at ip (REQUIRES: 3 readable bytes if it is long, 2
  // otherwise) and checks it; returns its length and source and moves ip
  // past it, or returns 0 after Fail.
  size_t ReadMatch(size_t *from);
};

size_t Decoder::ReadMatch(size_t *from) {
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

// ---- The fast loop ----
//
// The bulk of the body. Each iteration takes a run of literals (often empty)
// and the match after it, so the loop has no branch on the token kind. The
// input is checked once per group: a group is entered only with kFastIn body
// bytes left, enough for its control word, its 31 tokens and the 32-byte
// reads of literal runs. The output is checked once per iteration: with
// kFastOut bytes of room left a run of up to 31 literals can be written 32
// bytes wide, and after it at least 97 are left: enough for a short match
// (at most 17 bytes) to end 4 or more bytes before n, and for the first
// kLongCopy bytes of any match. Wider copies than needed are fine: the bytes
// past a token are overwritten by the tokens that follow. Whatever it
// declines (a token near the ends, or one that fails a check) it leaves to
// Step's checked loop, at a token boundary.
//
// Its speed goes with the number of instructions on the common path (a run
// of 0 to 2 literals, a 2-byte token, a source 16 or more back): the work of
// neighbouring iterations overlaps, and each added instruction costs about
// 1 %. Hence the forms below that look fussy: each saves one or two.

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

// Slot bits for the two literal starts just before a match, by the number
// of literal starts since the previous match (at most 2 from before the
// control word, plus a run of up to 31): the start two back is pending only
// when there are two or more, the one just before when there is one or
// more. One that is not pending goes to the spare slot.
constexpr size_t kMostLiterals = 2 + 31;
struct SpareBits {
  unsigned two_back[kMostLiterals + 1];
  unsigned one_back[kMostLiterals + 1];
};
constexpr SpareBits MakeSpareBits() {
  SpareBits bits{};
  for (size_t k = 0; k <= kMostLiterals; ++k) {
    bits.two_back[k] = k < 2 ? kSpareSlot : 0;
    bits.one_back[k] = k < 1 ? kSpareSlot : 0;
  }
  return bits;
}
constexpr SpareBits kSpareBits = MakeSpareBits();

// The loop's state, copied out of the Decoder so that it stays in
// registers (stores through the byte pointers could otherwise alias the
// members and force reloads), and its steps.
struct FastLoop {
  // What comes after an iteration: go on; go on with starts pending from
  // the group before; or leave the rest to the checked loop.
  enum class Next { kGo, kGoPending, kStop };

  // A match token, read.
  struct Match {
    const unsigned char *token;
    size_t slot;
    size_t len;
  };

  const unsigned char *in;       // next body byte
  unsigned char *const text;     // the output
  uint32_t *const slots;
  size_t pos;                    // bytes produced
  size_t pending;                // pending starts, just before pos: 0 to 2
  uint64_t bits;                 // control bits; full width, so that what
                                 // is taken from them needs no widening
  const unsigned char *const in_last;  // a group starts at or before it
  const size_t pos_last;         // an iteration starts at or before it
  const size_t capacity;

  explicit FastLoop(Decoder &d)
      : in(d.ip), text(d.out), slots(d.table),
        pos(d.op), pending(d.op - d.next_start), bits(d.cword),
        in_last(d.iend - kFastIn), pos_last(d.capacity - kFastOut),
        capacity(d.capacity) {}

  void Run();
  void SaveTo(Decoder *d) const {
    d->ip = in;
    d->op = pos;
    d->next_start = pos - pending;
    d->cword = static_cast<uint32_t>(bits);
  }

  // One run and the match after it. The starts pending before the run are
  // a count only at the start of a group that follows literals; after a
  // match there are none, and Run passes a constant 0 so that this form of
  // the iteration drops the work for them.
  template <typename Count>
  Next Iterate(Count pending_before);

  // Copies the literals up to the next match bit or the group's end and
  // enters the starts they complete; returns how many there were.
  size_t CopyRun(size_t pending_before);
  // Enters the starts q..limit-1, reading their bytes from the text.
  // REQUIRES: four bytes readable at each.
  QLZ_STEP void EnterStartsFromText(size_t q, size_t limit) {
    for (; q < limit; ++q)
      slots[HashOf24(Load32(text + q))] = static_cast<uint32_t>(q);
  }
  // At the end of a group: reads the next control word when the whole next
  // group is in and the word has its marker.
  Next NextGroup(size_t literals);
  // Reads the match token at in; false when it is refused, or too close to
  // the end of the room for the wide copies.
  bool ReadMatch(Match *m);
  // Enters the match's start and the two literal starts before it.
  void EnterMatchStarts(const Match &m, size_t from, size_t literals);
  // Copies len bytes from from to pos. Far: from is 16 or more back.
  void CopyFarMatch(size_t from, size_t len);
  void CopyNearMatch(size_t from, size_t len);
  // Leaves the token at `token` to the checked loop.
  QLZ_STEP Next Stop(const unsigned char *token, size_t literals) {
    in = token;
    pending = PendingAfter(literals);
    return Next::kStop;
  }
  // Of the literal starts since the previous match, the last two are
  // pending: their third byte comes with the next token.
  static QLZ_STEP size_t PendingAfter(size_t literals) {
    return literals > 2 ? size_t{2} : literals;
  }
};

void FastLoop::Run() {
  Next next = pending == 0 ? Next::kGo : Next::kGoPending;
  for (;;) {
    if (next == Next::kGoPending) {
      if (pos > pos_last) break;
      next = Iterate(pending);
    }
    while (next == Next::kGo && pos <= pos_last)
      next = Iterate(std::integral_constant<size_t, 0>());
    if (next != Next::kGoPending) break;
  }
}

template <typename Count>
QLZ_STEP FastLoop::Next FastLoop::Iterate(Count pending_before) {
  const size_t run = CopyRun(pending_before);
  // Literal starts since the previous match (at most two counted from
  // before a control word).
  const size_t literals = pending_before + run;
  if (QLZ_UNLIKELY(bits == 1)) return NextGroup(literals);
  Match m;
  if (!ReadMatch(&m)) return Stop(m.token, literals);
  // An empty slot holds all ones: the first test below fails for it, and
  // the second then finds it empty.
  const uint64_t from = slots[m.slot];
  // A control word lies between the pending starts and the token: their
  // bytes are not those just before it in the body.
  const bool split =
      pending_before != 0 && QLZ_UNLIKELY(run < PendingAfter(literals));
  // One test takes the common case, a source 16 or more bytes back; the
  // rest (a source 3 to 15 back, or none) is sorted out after it. The table
  // is updated before the copy, which reads no slot: that way the token and
  // the match's first bytes are done with early.
  if (QLZ_LIKELY(from + 16 <= pos)) {
    if (!split) EnterMatchStarts(m, from, literals);
    CopyFarMatch(from, m.len);
  } else {
    if (from >= pos) return Stop(m.token, literals);  // empty
    // At least 3 back, see Decoder.
    if (!split) EnterMatchStarts(m, from, literals);
    CopyNearMatch(from, m.len);
  }
  if (split) {
    // The copy has now produced the bytes these starts need.
    EnterStartsFromText(pos - PendingAfter(literals), pos);
    slots[m.slot] = static_cast<uint32_t>(pos);
  }
  pos += m.len;
  pending = 0;
  bits >>= 1;
  return Next::kGo;
}

QLZ_STEP size_t FastLoop::CopyRun(size_t pending_before) {
  const size_t run = LowestBit64(bits);
  memcpy(text + pos, in, 16);
  // Starts whose three bytes the run completes: all but the last two.
  if (pending_before + run > 2) {
    // Runs up to 16 need no more bytes, and most runs are 0 to 2 long, so
    // the second half of the copy comes only on this, the rarer side.
    memcpy(text + pos + 16, in + 16, 16);
    EnterStartsFromText(pos - pending_before, pos + run - 2);
  }
  in += run;
  pos += run;
  bits >>= run;
  return run;
}

QLZ_STEP FastLoop::Next FastLoop::NextGroup(size_t literals) {
  pending = PendingAfter(literals);
  if (in > in_last) return Next::kStop;
  const uint32_t word = Load32(in);
  if (!(word & kControlMarker)) return Next::kStop;  // Step refuses it
  bits = word;
  in += 4;
  return pending == 0 ? Next::kGo : Next::kGoPending;
}

QLZ_STEP bool FastLoop::ReadMatch(Match *m) {
  m->token = in;
  // Opaque: knowing that w has 16 bits, the compiler would do the length
  // arithmetic in 16 bits and widen it again.
  size_t w = Load16(in);
  Opaque(w);
  m->slot = w >> 4;
  m->len = (w & 0xF) + 2;
  in += 2;
  if (QLZ_UNLIKELY(m->len == 2)) {
    m->len = *in++;
    return m->len >= kMinMatch && m->len + kLiteralTail + 16 <= capacity - pos;
  }
  return true;
}

// Three stores and two hashes, without branches:
// - The match start goes to the token's own slot: its three bytes are those
//   of the source (at least 3 back, so the copy does not change them), and
//   the source sits in the slot of its own hash.
// - The two literal starts before it (pending or not) have as bytes the last
//   two literals, which the body holds just before the token, and the
//   match's first two, read from the source. One that is not pending goes
//   to the spare slot.
QLZ_STEP void FastLoop::EnterMatchStarts(const Match &m, size_t from, size_t literals) {
  // Bytes pos - 2 .. pos + 1.
  const uint32_t window = Load16(m.token - 2) | (Load32(text + from) << 16);
  // The hash of the start at pos - 2 is x's low 12 bits, that of pos - 1 the
  // 12 above the lowest 8.
  const uint32_t x = window ^ (window >> 12);
  slots[(x & 0xFFFu) | kSpareBits.two_back[literals]] =
      static_cast<uint32_t>(pos - 2);
  slots[((x >> 8) & 0xFFFu) | kSpareBits.one_back[literals]] =
      static_cast<uint32_t>(pos - 1);
  slots[m.slot] = static_cast<uint32_t>(pos);
}

QLZ_STEP void FastLoop::CopyFarMatch(size_t from, size_t len) {
  unsigned char *const dst = text + pos;
  const unsigned char *const src = text + from;
  memcpy(dst, src, 16);
  if (QLZ_UNLIKELY(len > 16)) {
    // In order: a step may read what the one before wrote.
    for (size_t k = 16; k < kLongCopy; k += 16) memcpy(dst + k, src + k, 16);
    for (size_t k = kLongCopy; k < len; k += 16) memcpy(dst + k, src + k, 16);
  }
}

QLZ_STEP void FastLoop::CopyNearMatch(size_t from, size_t len) {
  unsigned char *const dst = text + pos;
  const unsigned char *const src = text + from;
  if (pos - from >= 8) {
    for (size_t k = 0; k < len; k += 8) memcpy(dst + k, src + k, 8);
  } else {
    for (size_t k = 0; k < len; ++k) dst[k] = src[k];
  }
}

// ---- The checked loop ----

// Token by token with every bound checked; used near the ends of the body
// and the room, and to diagnose what the fast loop declined. Running out of
// input is tested only where a token is about to be read, so knowing whether
// more may come costs nothing per token.
Decoder::Progress Decoder::Step(bool final) {
  const auto out_of_input = [this, final](const char *why) {
    return final ? Fail(ip, why) : Progress::kNeedMore;
  };
  if (static_cast<size_t>(iend - ip) >= kFastIn && capacity >= kFastOut) {
    FastLoop loop(*this);
    loop.Run();
    loop.SaveTo(this);
  }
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
      EnterStartsBefore(op + 1);
      op += len;
      next_start = op;
    } else {
      if (ip >= iend) return out_of_input("body ends before the text is complete");
      if (op == capacity) return Progress::kNeedRoom;
      out[op++] = *ip++;
      if (op >= 3) EnterStartsBefore(op - 2);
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
