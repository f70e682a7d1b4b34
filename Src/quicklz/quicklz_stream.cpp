// Decoding one QuickLZ level-1 block while its bytes arrive; see
// quicklz_stream.h. The body is decoded by the routine that the one-shot
// decoder runs (quicklz_decoder.h), so both accept and refuse the same blocks.
#include "quicklz_stream.h"

#include <string.h>

#include <new>

#include "quicklz_decoder.h"

using namespace qlz_detail;

// Body wraps the Decoder so that the header can name it only by declaration and keep it in
// body_storage_; the two static_asserts below tie that array's size and alignment to it.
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

// The Body was made by placement new inside a byte array, so the pointer cast from that array goes
// through std::launder before it is used as the object.
QlzStreamDecoder::Body &QlzStreamDecoder::body() {
  return *std::launder(reinterpret_cast<Body *>(body_storage_));
}

const QlzStreamDecoder::Body &QlzStreamDecoder::body() const {
  return *std::launder(reinterpret_cast<const Body *>(body_storage_));
}

// Setting status_ to kDamaged makes the first check in Feed return kDamaged on every later call,
// keeping the first reason and offset.
QlzStreamDecoder::Status QlzStreamDecoder::Refuse(size_t offset,
                                                  const char *why) {
  fault_ = why;
  fault_offset_ = offset;
  return status_ = kDamaged;
}

// The checks of qlz_header_checked(), each with its own reason, then the
// caller's limit.
QlzStreamDecoder::Status QlzStreamDecoder::ReadHeader(const char *block,
                                                      size_t available,
                                                      size_t max_output) {
  if (available == 0) return kNeedMore;
  const unsigned char *const bytes =
      reinterpret_cast<const unsigned char *>(block);
  const unsigned char flags = bytes[0];
  // The flags are judged as soon as one byte exists, so a wrong first byte is refused without
  // waiting for the rest of the header.
  if ((flags & kFlagsFixedMask) != kFlagsBase)
    return Refuse(0, "header flags are not level 1");
  const bool long_header = (flags & kFlagLongHeader) != 0;
  const size_t header_len = HeaderLength(flags);
  if (available < header_len) return kNeedMore;
  const size_t total = long_header ? Load32(bytes + 1) : bytes[1];
  const size_t n_at = long_header ? 5 : 2;
  const size_t n = long_header ? Load32(bytes + n_at) : bytes[n_at];
  const bool stored = !(flags & kFlagCompressed);
  if (total < header_len)
    return Refuse(1, "announced block size is below the header's");
  if (stored && total - header_len != n)
    return Refuse(1, "stored block's sizes disagree");
  // A zero size is refused here, as DecompressChecked refuses it, so both paths accept the same
  // headers.
  if (n == 0) return Refuse(n_at, "announced size is 0");
  if (n > max_output) return Refuse(n_at, "announced size above the limit");
  // The fields are set only on kDone, so a refused or incomplete header leaves them as they were.
  header_len_ = header_len;
  total_ = total;
  n_ = n;
  stored_ = stored;
  return kDone;
}

void QlzStreamDecoder::Start(char *destination, size_t capacity) {
  // Feed resumes at in_pos_, so decoding starts at the first body byte.
  in_pos_ = header_len_;
  status_ = kNeedMore;
  Grow(destination, capacity);
  // A stored body is copied straight by Feed, so the decoder and its table stay untouched; Grow
  // skips them too.
  if (stored_) return;
  Decoder &d = body().decoder;
  d.n = n_;
  d.op = 0;
  d.next_start = 0;
  d.cword = 1;
  d.Begin();
}

void QlzStreamDecoder::Grow(char *destination, size_t capacity) {
  out_ = destination;
  capacity_ = capacity;
  if (stored_) return;
  Decoder &d = body().decoder;
  d.out = reinterpret_cast<unsigned char *>(destination);
  d.capacity = capacity;
}

size_t QlzStreamDecoder::produced() const {
  // For a stored body each consumed byte is one written byte, so the count is the body bytes
  // consumed.
  if (stored_) return in_pos_ - header_len_;
  return body().decoder.op;
}

QlzStreamDecoder::Status QlzStreamDecoder::Feed(const char *block,
                                                size_t available) {
  if (status_ != kNeedMore && status_ != kNeedRoom) return status_;
  // The input is clamped to total_, so bytes past the block are ignored, and the call is final
  // only once the whole block is in.
  const size_t k = available < total_ ? available : total_;
  if (k < in_pos_) return status_ = kNeedMore;  // nothing new
  const bool final = k == total_;
  if (stored_) {
    // A stored body is the text itself: copy what has come and fits.
    const size_t room = capacity_ - (in_pos_ - header_len_);
    // Only what fits is copied: with capacity 100, a 3-byte header and in_pos_ 53, 50 bytes are
    // written and room is 50; if k is 120, 50 are copied, in_pos_ becomes 103, still below 120, so
    // kNeedRoom.
    const size_t copy = k - in_pos_ < room ? k - in_pos_ : room;
    memcpy(out_ + (in_pos_ - header_len_), block + in_pos_, copy);
    in_pos_ += copy;
    if (in_pos_ < k) return status_ = kNeedRoom;
    return status_ = final ? kDone : kNeedMore;
  }
  if (!body_done_) {
    Decoder &d = body().decoder;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(block);
    // The pointers are rebuilt on each call because the block may have moved; in_pos_ is taken
    // back from d.ip as an offset.
    d.ip = base + in_pos_;
    d.iend = base + k;
    const Decoder::Progress progress = d.Step(final);
    in_pos_ = static_cast<size_t>(d.ip - base);
    switch (progress) {
      case Decoder::Progress::kBad:
        return Refuse(static_cast<size_t>(d.fault_at - base), d.fault);
      case Decoder::Progress::kNeedMore:
        return status_ = kNeedMore;
      case Decoder::Progress::kNeedRoom:
        return status_ = kNeedRoom;
      case Decoder::Progress::kDone:
        break;
    }
    body_done_ = true;
    // This is the same end check as in the one-shot decoder, made once after the last byte is
    // produced.
    if (!EndsAtLastToken(in_pos_, header_len_, total_))
      return Refuse(in_pos_, "bytes after the last token");
  }
  return status_ = final ? kDone : kNeedMore;
}
