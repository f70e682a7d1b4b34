// The reply frame's length field.
#include "ReplyFrame.h"

#include <stdint.h>

#include "Coding.h"

ReplyStatus DecodeReplyLength(const unsigned char bytes[4], size_t *pnPayload,
                              const char **pWhy) {
  const uint32_t raw = DecodeFixed32BE(reinterpret_cast<const char *>(bytes));
  if (raw == 0x80000000u) {
    *pWhy = "length field 0x80000000 has no magnitude";
    return ReplyStatus::kDamaged;
  }
  // Magnitude of the two's complement value, computed without overflow.
  const uint32_t magnitude = (raw & 0x80000000u) ? (~raw + 1u) : raw;
  if (magnitude > kMaxReplyPayload) {
    *pWhy = "payload length above the 1 GiB limit";
    return ReplyStatus::kDamaged;
  }
  *pnPayload = magnitude;
  return ReplyStatus::kOk;
}
