// The properties the reply frame fuzzer checks, shared with the test that
// replays its seed inputs. The input is a reply frame as it comes off the
// wire: a 4-byte length field, then whatever bytes follow (taken as the
// payload, whatever the field says). Returns null when every property holds,
// or a short description of the fault.
#ifndef ORVIK_REPLY_FRAME_FUZZ_CHECKS_H
#define ORVIK_REPLY_FRAME_FUZZ_CHECKS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ReplyDecoder.h"
#include "ReplyFrame.h"
#include "ReplyMemory.h"
#include "quicklz.h"

namespace reply_fuzz {

// What CReplyDecoder made of a payload.
struct Decoded {
  ReplyStatus status = ReplyStatus::kOk;
  std::string text;        // on kOk
  std::string why;         // otherwise
  bool nul_ended = false;  // on kOk: a NUL follows the text
  bool left_text = false;  // a refusal still handed out a text
};

// The n payload bytes fed to a CReplyDecoder in pieces of the given size (0:
// all at once). With exact_copies every piece comes from a fresh heap copy of
// exactly the bytes so far, at a new address each time, so sanitizers see
// any read past them.
inline Decoded DecodePayload(const char *payload, size_t n, size_t piece, bool exact_copies) {
  std::unique_ptr<CReplyDecoder> decoder(new CReplyDecoder(n));
  size_t got = 0;
  while (got < n) {
    got = piece == 0 || piece >= n - got ? n : got + piece;
    std::unique_ptr<char[]> copy;
    const char *given = payload;
    if (exact_copies) {
      copy.reset(new char[got]);
      memcpy(copy.get(), payload, got);
      given = copy.get();
    }
    decoder->Feed(given, got);
  }
  char *text = nullptr;
  size_t text_len = 0;
  const char *why = "";
  Decoded out;
  out.status = decoder->Finish(&text, &text_len, &why);
  std::unique_ptr<char[], void (*)(char *)> owned(text, FreeReplyMemory);
  if (out.status == ReplyStatus::kOk) {
    out.text.assign(text, text_len);
    out.nul_ended = text[text_len] == '\0';
  } else {
    out.why = why;
    out.left_text = text != nullptr || text_len != 0;
  }
  return out;
}

// The payload fed in pieces of the given size gives what it gives fed all at
// once: the same status, the same reason, the same text.
inline const char *CheckReplyStream(const char *payload, size_t n, size_t piece,
                                    bool exact_copies) {
  const Decoded whole = DecodePayload(payload, n, 0, exact_copies);
  const Decoded pieces = DecodePayload(payload, n, piece, exact_copies);
  if (pieces.status != whole.status) return "the pieces' status differs from the whole payload's";
  if (pieces.left_text || whole.left_text) return "a refused payload left a text behind";
  if (pieces.why != whole.why) return "the pieces give another reason";
  if (pieces.text != whole.text) return "the pieces give another text";
  return nullptr;
}

inline const char *CheckReplyFrame(const uint8_t *data, size_t size) {
  if (size < 4) return nullptr;
  const char *why = nullptr;
  size_t payload_len = 0;
  const uint32_t raw = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                       (uint32_t{data[2]} << 8) | uint32_t{data[3]};
  const uint32_t magnitude = (raw & 0x80000000u) ? ~raw + 1u : raw;
  const ReplyStatus length_status = DecodeReplyLength(data, &payload_len, &why);
  if (length_status == ReplyStatus::kOk) {
    if (raw == 0x80000000u || magnitude > kMaxReplyPayload) return "accepted a length beyond the limit";
    if (payload_len != magnitude) return "length is not the field's magnitude";
  } else if (raw != 0x80000000u && magnitude <= kMaxReplyPayload) {
    return "refused a length within the limit";
  } else if (why == nullptr || why[0] == '\0') {
    return "refused a length without a reason";
  }

  // The payload in a heap buffer of exactly its size.
  const size_t n = size - 4;
  std::unique_ptr<char[]> payload(new char[n == 0 ? 1 : n]);
  if (n > 0) memcpy(payload.get(), data + 4, n);
  const Decoded decoded = DecodePayload(payload.get(), n, 0, false);
  // Fed as it would arrive, in pieces of several sizes: the same outcome
  // (from exact copies while that stays cheap).
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}})
    if (const char *fault = CheckReplyStream(payload.get(), n, piece, n <= 1024)) return fault;
  if (decoded.status != ReplyStatus::kOk) {
    if (decoded.left_text) return "a refused payload left a text behind";
    if (decoded.why.empty()) return "refused a payload without a reason";
    if (decoded.status == ReplyStatus::kNoMemory) return "ran out of memory on a small payload";
    // A body the stream refuses, the whole-block decoder refuses too.
    size_t announced = 0;
    if (decoded.why.rfind("block damaged at byte ", 0) == 0 &&
        qlz_header_checked(payload.get(), n, nullptr, &announced)) {
      std::unique_ptr<char[]> out(new char[announced + 1]);
      if (qlz_decompress_safe(payload.get(), n, out.get(), announced) == announced)
        return "refused a block the decoder accepts";
    }
    return nullptr;
  }
  const size_t text_len = decoded.text.size();
  if (!decoded.nul_ended) return "text not NUL-terminated";
  if (n == 0) return text_len == 0 ? nullptr : "an empty payload gave text";
  const size_t header_len = (data[4] & 2) ? QLZ_HEADER_MAX : QLZ_HEADER_MIN;
  if (n < header_len) return "accepted a payload shorter than its header";
  if (text_len > QLZ_MAX_EXPANSION * (n - header_len))
    return "accepted more text than the block can produce";
  if (text_len > kMaxReplyText) return "accepted a text beyond the limit";
  if (text_len == 0) return nullptr;
  // The bounded decoder agrees, byte for byte.
  std::unique_ptr<char[]> again(new char[text_len]);
  if (qlz_decompress_safe(payload.get(), n, again.get(), text_len) != text_len)
    return "the decoder refuses what the frame accepted";
  if (memcmp(again.get(), decoded.text.data(), text_len) != 0)
    return "the decoder gives other bytes";
  return nullptr;
}

}  // namespace reply_fuzz

#endif  // ORVIK_REPLY_FRAME_FUZZ_CHECKS_H
