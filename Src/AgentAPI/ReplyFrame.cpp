// The reply frame's length field.
#include "ReplyFrame.h"

#include <stdint.h>

ReplyStatus DecodeReplyLength(const unsigned char bytes[4], size_t *pnPayload,
                              const char **pWhy) {
  const uint32_t raw = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                       (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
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
