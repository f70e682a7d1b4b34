// QuickLZ 1.5.1 level-1 decompressor. Both entry points run the one checked
// routine below, so every validity check lives in one place.
#include <string.h>

#include <new>
#include <type_traits>

#include "quicklz.h"
#include "quicklz_internal.h"
#include "quicklz_stream.h"

using namespace qlz_detail;

static_assert(sizeof(qlz_state_decompress) == 36872,
              "the decompression state has the kit's size");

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
  const unsigned char *ip;   // next body byte
  const unsigned char *iend;
  unsigned char *out;
  size_t n;
  size_t op = 0;       // bytes produced
  size_t pending = 0;  // next token start to enter into the table
  uint32_t cword = 1;  // control bits still to use, above the marker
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
    if (slot >= op) return 0;  // empty
    if (len > n - op || n - op - len < kLiteralTail) return 0;
    *from = slot;
    return len;
  }

  // What a pass over the bytes at hand came to.
  enum class Progress {
    kDone,      // all n bytes produced; ip is just past the last token
    kNeedMore,  // stopped before a token that is not wholly in [ip, iend)
    kBad,       // the body is not a valid encoding of n bytes
  };

  // Starts a body: empties the slot table.
  void Begin() { memset(table, 0xFF, kHashSlots * sizeof table[0]); }
  // Decodes every token that lies wholly in [ip, iend) and stops at the
  // first that does not: kNeedMore, or kBad when final says that no more
  // bytes will come. Every stop is at a token boundary (a control word may
  // have been read), so a later call with a larger iend takes over there.
  Progress Step(bool final);
  // The whole body in one pass: Begin, then the final Step.
  bool Run();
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
  if (static_cast<size_t>(iend - ip) < kFastIn || n < kFastOut) return;
  const unsigned char *const ip_last = iend - kFastIn;
  const size_t op_last = n - kFastOut;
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
      if (len < kMinMatch || len + kLiteralTail + 16 > n - pos) {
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
  const Progress short_input = final ? Progress::kBad : Progress::kNeedMore;
  FastLoop();
  while (op < n) {
    if (cword == 1) {
      if (iend - ip < 4) return short_input;
      cword = Load32(ip);
      ip += 4;
      if (!(cword & kControlMarker)) return Progress::kBad;
    }
    if (cword & 1) {
      if (iend - ip < 2) return short_input;
      if ((ip[0] & 0xF) == 0 && iend - ip < 3) return short_input;
      size_t from = 0;
      const size_t len = ReadMatch(&from);
      if (len == 0) return Progress::kBad;
      for (size_t k = 0; k < len; ++k) out[op + k] = out[from + k];
      Enter<false>(op + 1);
      op += len;
      pending = op;
    } else {
      if (ip >= iend) return short_input;
      out[op++] = *ip++;
      if (op >= 3) Enter<false>(op - 2);
    }
    cword >>= 1;
  }
  return Progress::kDone;
}

bool Decoder::Run() {
  Begin();
  return Step(true) == Progress::kDone;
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

// Whether a body whose last token ends at offset stop of the block ends
// there: nothing may follow the last token, except the padding that brings a
// short body up to 9 bytes.
bool EndsAtLastToken(size_t stop, size_t header_len, size_t total) {
  return stop == total ||
         (stop - header_len < kMinBody && total == header_len + kMinBody);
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
  if (!EndsAtLastToken(static_cast<size_t>(stop - src), header_len, total))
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

// ---- Decoding while the block arrives ----

struct QlzStreamDecoder::Body {
  Decoder decoder;
};

QlzStreamDecoder::QlzStreamDecoder() {
  static_assert(sizeof(Body) <= sizeof body_storage_,
                "the stream decoder's storage holds the decoder");
  static_assert(alignof(Body) <= 8,
                "the stream decoder's storage is aligned for the decoder");
  // Default-initialised: the table is cleared only for a compressed body.
  new (body_storage_) Body;
}

QlzStreamDecoder::Body &QlzStreamDecoder::body() {
  return *std::launder(reinterpret_cast<Body *>(body_storage_));
}

QlzStreamDecoder::Status QlzStreamDecoder::ReadHeader(const char *block,
                                                      size_t available,
                                                      size_t max_output) {
  if (available == 0) return kNeedMore;
  const unsigned char flags = static_cast<unsigned char>(block[0]);
  if ((flags & kFlagsFixedMask) != kFlagsBase) return kDamaged;
  const size_t header_len = HeaderLength(flags);
  if (available < header_len) return kNeedMore;
  size_t total = 0;
  size_t n = 0;
  if (!qlz_header_checked(block, header_len, &total, &n)) return kDamaged;
  if (n == 0 || n > max_output) return kDamaged;
  header_len_ = header_len;
  total_ = total;
  n_ = n;
  stored_ = !(flags & kFlagCompressed);
  return kDone;
}

void QlzStreamDecoder::Start(char *destination) {
  out_ = destination;
  in_pos_ = header_len_;
  status_ = kNeedMore;
  if (stored_) return;
  Decoder &d = body().decoder;
  d.out = reinterpret_cast<unsigned char *>(destination);
  d.n = n_;
  d.op = 0;
  d.pending = 0;
  d.cword = 1;
  d.Begin();
}

QlzStreamDecoder::Status QlzStreamDecoder::Feed(const char *block,
                                                size_t available) {
  if (status_ != kNeedMore) return status_;
  const size_t k = available < total_ ? available : total_;
  if (k < in_pos_) return kNeedMore;  // nothing new
  const bool final = k == total_;
  if (stored_) {
    // A stored body is the text itself: copy what has come.
    memcpy(out_ + (in_pos_ - header_len_), block + in_pos_, k - in_pos_);
    in_pos_ = k;
    return status_ = final ? kDone : kNeedMore;
  }
  if (!body_done_) {
    Decoder &d = body().decoder;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(block);
    d.ip = base + in_pos_;
    d.iend = base + k;
    const Decoder::Progress progress = d.Step(final);
    in_pos_ = static_cast<size_t>(d.ip - base);
    if (progress == Decoder::Progress::kBad) return status_ = kDamaged;
    if (progress == Decoder::Progress::kNeedMore) return kNeedMore;
    body_done_ = true;
    if (!EndsAtLastToken(in_pos_, header_len_, total_))
      return status_ = kDamaged;
  }
  return status_ = final ? kDone : kNeedMore;
}
