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

// Slot table of one block. Each slot holds a position and the eight input
// bytes there, so that a candidate is tested, and a short match measured,
// without a load from the input at the candidate. An empty slot holds bytes
// whose first three hash to another slot, so they equal no three bytes that
// hash to it. Position 0 is never entered, so (like the 64-bit kit) it is
// never a match source.
constexpr uint32_t kGroupStart = 1u << 31;

struct CompressTable {
  uint64_t bytes[kHashSlots];
  uint32_t pos[kHashSlots];

  void Clear() {
    for (unsigned h = 0; h < kHashSlots; ++h) bytes[h] = h ^ 1u;
    // An empty slot's position is read, though never used.
    memset(pos, 0, sizeof pos);
  }
};

// A position as the table keeps it: the low 32 bits of its address. Blocks
// are shorter than 4 GiB, so the difference of two such values is the exact
// distance between the positions.
inline uint32_t PosOf(const unsigned char *p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Number of leading bytes that agree between a and b past the first eight,
// which do; at most cap. REQUIRES: cap >= 8, and cap bytes are readable from
// both.
inline size_t LongMatchLength(const unsigned char *a, const unsigned char *b,
                              size_t cap) {
  size_t k = 8;
  while (k + 8 <= cap) {
    uint64_t x = Load64(a + k) ^ Load64(b + k);
    if (x != 0) return k + (LowestBit64(x) >> 3);
    k += 8;
  }
  while (k < cap && a[k] == b[k]) ++k;
  return k;
}

// The hash is a XOR of the 24-bit value with itself shifted by 12, so
// hashing sixteen bytes (lo, hi) once and shifting equals shifting, then
// hashing: the slot of the position k bytes on is bits 8k .. 8k+11 of this
// mix of all sixteen, whose low word is MixLow and high word MixHigh.
inline uint64_t MixLow(uint64_t lo, uint64_t hi) {
  return lo ^ (lo >> 12) ^ (hi << 52);
}
inline uint64_t MixHigh(uint64_t hi) { return hi ^ (hi >> 12); }

// Bytes s/8 .. s/8 + 7 of the sixteen (lo, hi), for any s = 0 .. 56
// divisible by 8.
inline uint64_t BytesAt(uint64_t lo, uint64_t hi, unsigned s) {
  return (lo >> s) | ((hi << 1) << (63 - s));
}

// Sixty-four bits from which the slot of the position s/8 bytes past p is
// ror(result, s) & 0xFFF, for s = 8 and s = 24 .. 56, given the sixteen
// bytes at p (lo, hi): bits 8 .. 63 of the mix stay in place and bits
// 64 .. 67 go to the bottom, where rotating brings them round. One rotation
// is shorter than the two-word shift of BytesAt.
inline uint64_t SlotsAhead(uint64_t lo, uint64_t hi) {
  return (MixLow(lo, hi) & ~uint64_t{0xF}) | (MixHigh(hi) & 0xF);
}

inline unsigned SlotAt(uint64_t slots, unsigned s) {
  return static_cast<unsigned>((slots >> s) | (slots << ((64 - s) & 63))) &
         (kHashSlots - 1);
}

// The last three tokens were literals, from the current group's control
// bits (cword, see BodyWriter) and the previous group's stored word. In a
// group of k tokens so far, the sentinel is at bit 31 - k and the latest
// token at bit 31; in a stored word the latest token is at bit 30.
inline bool LastThreeAreLiterals(uint32_t cword, uint32_t last_word) {
  const unsigned k = 31u - LowestBit32(cword);
  const uint64_t recent =
      (static_cast<uint64_t>(cword & (cword - 1)) << 32) |
      (static_cast<uint64_t>(last_word & ~kControlMarker) << (33 - k));
  return (recent >> 61) == 0;
}

// The seven bytes at p-3 .. p+3 are one repeated byte.
inline bool IsRunOfSeven(const unsigned char *p) {
  const unsigned char c = p[-3];
  return p[-2] == c && p[-1] == c && p[0] == c && p[1] == c && p[2] == c &&
         p[3] == c;
}

// The body being written, and the steps of the loop that writes it.
//
// Tokens go into groups the kit's way: cword holds the current group's
// control bits with a sentinel that starts at bit 31; each token shifts it
// right, entering its own bit at the top, and after 31 tokens the sentinel
// reaches bit 0 and the group is full. Its word is written at cword_at,
// where room for it was left.
class BodyWriter {
 public:
  BodyWriter(const unsigned char *in, size_t n, unsigned char *body,
             CompressTable *table)
      : table_(table), in_(in), end_(in + n), ip_(in), body_(body),
        op_(body + 4), cword_at_(body) {
    table_->Clear();
  }

  // Writes the body; returns its length (before padding), or 0 when the
  // ratio test gives up and the block must be stored.
  size_t Write() {
    if (end_ - in_ >= static_cast<ptrdiff_t>(kMatchStartMargin) && !MainPhase())
      return 0;
    Tail();
    CloseLastGroup();
    return static_cast<size_t>(op_ - body_);
  }

 private:
  bool MainPhase();
  bool CloseFullGroup();
  bool IsRunCase(uint32_t back) const;
  bool NearSourceLiteral();
  bool EightOrMore(uint32_t back, uint64_t ahead);
  bool LiteralOrShortMatch(uint32_t hit, uint64_t diff, uint64_t ahead);
  void Tail();
  void CloseLastGroup();

  // The position's first eight bytes and its slot, read from the input.
  QLZ_STEP void LoadPosition() {
    here_ = Load64(ip_);
    h_ = HashOf24(static_cast<uint32_t>(here_));
  }
  // Enters a token's control bit (1: a match).
  QLZ_STEP void AddBit(uint32_t match) {
    cword_ = (cword_ >> 1) | (match << 31);
    group_ >>= 1;
  }

  CompressTable *const table_;
  const unsigned char *const in_;
  const unsigned char *const end_;
  const unsigned char *ip_;          // next input position
  unsigned char *const body_;
  unsigned char *op_;                // next body byte
  unsigned char *cword_at_;          // where the current group's word goes
  uint32_t cword_ = kGroupStart;
  // The sentinel alone, shifted as cword_ is: the test for a full group
  // then waits for the count of tokens only, not for the last one's kind.
  uint32_t group_ = kGroupStart;
  // The control word of the group before this one, as stored; before the
  // first group is full, all matches (see LastThreeAreLiterals).
  uint32_t last_word_ = ~0u;
  // Main phase: positions up to ip_last_ may start a match; the ratio test
  // applies past ip_half_.
  const unsigned char *ip_last_ = nullptr;
  const unsigned char *ip_half_ = nullptr;
  // The position's first eight bytes, its slot and the bytes that slot
  // held. A literal and a match of 3 to 7 bytes take the same steps,
  // without a branch on which it is: the bytes in the slot say how many
  // agree, and the next position's slot and bytes come from the sixteen
  // bytes in hand, so the step to it waits only for that count. Matches of
  // eight bytes or more, and sources one or two bytes back, branch off.
  uint64_t here_ = 0;
  unsigned h_ = 0;
  uint64_t cand_ = 0;
};

// One step per position: a literal or a match. Every step ends in the same
// tail, which stops at the end of the main phase or reads the next
// position's slot.
bool BodyWriter::MainPhase() {
  // Position 0 is a literal: the table is empty.
  *op_++ = *ip_++;
  AddBit(0);
  ip_last_ = end_ - kMatchStartMargin;
  ip_half_ = in_ + (end_ - in_) / 2;
  LoadPosition();
  cand_ = table_->bytes[h_];
  while (ip_ <= ip_last_) {
    if (QLZ_UNLIKELY(group_ & 1) && !CloseFullGroup()) return false;
    // ip_ + 17 <= end_ here, so sixteen bytes are readable at ip_. The slot
    // is updated now; the next slot is read after these stores, so it sees
    // them.
    table_->bytes[h_] = here_;
    const uint32_t back = PosOf(ip_) - table_->pos[h_];
    table_->pos[h_] = PosOf(ip_);
    const uint64_t ahead = Load64(ip_ + 8);
    // Bytes that differ between the slot's position and ip_.
    const uint64_t diff = cand_ ^ here_;
    uint32_t hit = (diff & 0xFFFFFFu) == 0;
    // The token kind stays data: a branch on it would mispredict.
    Opaque(hit);
    // Each test below waits for as little as it can: the first for the
    // slot's position only, the second for its bytes but not for the count
    // of those that agree. A branch that goes the unexpected way costs less
    // the sooner it is settled, and the second does so on every match of
    // eight bytes or more. Each step says whether it worked out the next
    // position's bytes and slot.
    bool next_in_hand;
    if (QLZ_UNLIKELY(back < 3) && !IsRunCase(back))
      next_in_hand = NearSourceLiteral();
    else if (QLZ_UNLIKELY(diff == 0))
      next_in_hand = EightOrMore(back, ahead);
    else
      next_in_hand = LiteralOrShortMatch(hit, diff, ahead);
    // The tail of every step.
    if (ip_ > ip_last_) break;
    if (!next_in_hand) LoadPosition();
    cand_ = table_->bytes[h_];
  }
  return true;
}

// Closes the full group: the ratio test, then its word and room for the
// next. False when the ratio test gives up.
bool BodyWriter::CloseFullGroup() {
  const size_t p = static_cast<size_t>(ip_ - in_);
  const size_t produced = static_cast<size_t>(op_ - body_);
  if (ip_ > ip_half_ && produced > p - p / 32) return false;
  last_word_ = (cword_ >> 1) | kControlMarker;
  Store32(cword_at_, last_word_);
  cword_at_ = op_;
  op_ += 4;
  cword_ = kGroupStart;
  group_ = kGroupStart;
  return true;
}

// A source one or two bytes back gives a literal, except in the run case: a
// source 1 back after at least 3 literals, in a run of seven. That case goes
// on as any other match.
bool BodyWriter::IsRunCase(uint32_t back) const {
  return back == 1 && LastThreeAreLiterals(cword_, last_word_) &&
         ip_ - in_ >= 4 && IsRunOfSeven(ip_);
}

// A literal because the source is too close. Returns false: the next
// position's bytes and slot are not in hand.
bool BodyWriter::NearSourceLiteral() {
  *op_++ = static_cast<unsigned char>(here_);
  ++ip_;
  AddBit(0);
  return false;
}

// A match of eight bytes or more from back bytes back. Returns whether the
// next position's bytes and slot are in hand.
bool BodyWriter::EightOrMore(uint32_t back, uint64_t ahead) {
  // Bytes 8..15 that differ between the source and ip_ (the source lies
  // before ip_, so these are readable).
  const uint64_t second = Load64(ip_ - back + 8) ^ ahead;
  if (second != 0 && end_ - ip_ >= 24) {
    // 8 to 15 bytes: a 2-byte token. The next position's slot and bytes
    // come from the sixteen bytes at ip_ + 8, as after a short match.
    const unsigned s = static_cast<unsigned>(LowestBit64(second) & 56u);
    const uint64_t ahead2 = Load64(ip_ + 16);
    Store32(op_, (static_cast<uint32_t>(h_) << 4) | ((s >> 3) + 8 - 2));
    op_ += 2;
    AddBit(1);
    h_ = static_cast<unsigned>(
             BytesAt(MixLow(ahead, ahead2), MixHigh(ahead2), s)) &
         (kHashSlots - 1);
    here_ = BytesAt(ahead, ahead2, s);
    ip_ += 8 + (s >> 3);
    return true;
  }
  // ip_ <= end_ - 17, so cap >= 13.
  size_t cap = static_cast<size_t>(end_ - ip_) - kLiteralTail;
  if (cap > kMaxMatch) cap = kMaxMatch;
  const size_t len = LongMatchLength(ip_ - back, ip_, cap);
  // A 2-byte token for lengths up to 17, else code 0 and a length byte,
  // written as one store.
  const bool is_long = len > kMaxShortMatch;
  const uint32_t w = (static_cast<uint32_t>(h_) << 4) |
                     (is_long ? 0u : static_cast<uint32_t>(len - 2)) |
                     (static_cast<uint32_t>(len) << 16);
  Store32(op_, w);
  op_ += 2 + (is_long ? 1 : 0);
  AddBit(1);
  ip_ += len;
  return false;
}

// A literal (hit is 0), or a match of 3 to 7 bytes: diff is not 0, and its
// lowest byte that is not 0 gives the length. Four bytes are written; the
// tokens or control word that follow overwrite the extra ones, as at least
// four more literals always follow. Returns true: the next position's bytes
// and slot come from the sixteen in hand.
bool BodyWriter::LiteralOrShortMatch(uint32_t hit, uint64_t diff,
                                     uint64_t ahead) {
  const unsigned agree =
      static_cast<unsigned>(LowestBit64(diff) & 56u);  // 8 x bytes
  const unsigned shift = Choose(hit, agree, 8u);
  const uint32_t token =
      Choose(hit, (static_cast<uint32_t>(h_) << 4) | ((agree >> 3) - 2),
             static_cast<uint32_t>(here_));
  Store32(op_, token);
  op_ += 1 + hit;
  AddBit(hit);
  h_ = SlotAt(SlotsAhead(here_, ahead), shift);
  here_ = (here_ >> shift) | (ahead << (64 - shift));
  ip_ += shift >> 3;
  return true;
}

// The rest are literals; groups still close every 31 tokens.
void BodyWriter::Tail() {
  while (ip_ < end_) {
    if (cword_ & 1) {
      Store32(cword_at_, (cword_ >> 1) | kControlMarker);
      cword_at_ = op_;
      op_ += 4;
      cword_ = kGroupStart;
    }
    *op_++ = *ip_++;
    cword_ >>= 1;
  }
}

// The last group has k >= 1 tokens: the sentinel sits at bit 31 - k and the
// first token's bit just above it.
void BodyWriter::CloseLastGroup() {
  const unsigned shift = LowestBit32(cword_) + 1;
  Store32(cword_at_, (cword_ >> shift) | kControlMarker);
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
  size_t body_len = BodyWriter(in, size, body, &table).Write();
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
