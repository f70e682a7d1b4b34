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

#include "ReplyFrame.h"
#include "ReplyMemory.h"
#include "quicklz.h"

namespace reply_fuzz {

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
  char *text = reinterpret_cast<char *>(&why);  // must be overwritten
  size_t text_len = 12345;
  why = nullptr;
  const ReplyStatus status = DecodeReplyPayload(payload.get(), n, &text, &text_len, &why);
  if (status != ReplyStatus::kOk) {
    if (text != nullptr || text_len != 0) return "a refused payload left a text behind";
    if (why == nullptr || why[0] == '\0') return "refused a payload without a reason";
    if (status == ReplyStatus::kNoMemory) return "ran out of memory on a small payload";
    return nullptr;
  }
  std::unique_ptr<char[], void (*)(char *)> owned(text, FreeReplyMemory);
  if (text == nullptr) return "accepted without a text";
  if (text[text_len] != '\0') return "text not NUL-terminated";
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
  if (memcmp(again.get(), text, text_len) != 0) return "the decoder gives other bytes";
  return nullptr;
}

}  // namespace reply_fuzz

#endif  // ORVIK_REPLY_FRAME_FUZZ_CHECKS_H
