#include "ReplyFrame.h"

#include <stdint.h>

#include "ReplyMemory.h"
#include "quicklz.h"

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

namespace {

char *NewText(size_t n) {
  char *p = AllocReplyMemory(n + 1);
  if (p != nullptr) p[n] = '\0';
  return p;
}

}  // namespace

ReplyStatus DecodeReplyPayload(const char *payload, size_t n, char **ppText,
                               size_t *pnText, const char **pWhy) {
  *ppText = nullptr;
  *pnText = 0;
  size_t nBlock = 0;
  size_t nText = 0;
  if (n > 0) {
    const size_t nHeader =
        (static_cast<unsigned char>(payload[0]) & 0x02) ? QLZ_HEADER_MAX
                                                         : QLZ_HEADER_MIN;
    if (n < nHeader) {
      *pWhy = "payload shorter than its block header";
      return ReplyStatus::kDamaged;
    }
    if (!qlz_header_checked(payload, n, &nBlock, &nText)) {
      *pWhy = "invalid block header";
      return ReplyStatus::kDamaged;
    }
    if (nBlock != n) {
      *pWhy = "block size disagrees with the payload length";
      return ReplyStatus::kDamaged;
    }
    if (nText == 0 && nBlock != nHeader) {
      *pWhy = "block announces no text but carries a body";
      return ReplyStatus::kDamaged;
    }
    // Checked before anything is allocated: the announced size must be one
    // the payload's body can produce (nText > 85 * body, without overflow).
    if ((nText + QLZ_MAX_EXPANSION - 1) / QLZ_MAX_EXPANSION > n - nHeader) {
      *pWhy = "announced text size beyond what the block can hold";
      return ReplyStatus::kDamaged;
    }
    if (nText > kMaxReplyText) {
      *pWhy = "announced text size above the 1 GiB limit";
      return ReplyStatus::kDamaged;
    }
  }
  char *pText = NewText(nText);
  if (pText == nullptr) {
    *pWhy = "no memory for the reply text";
    return ReplyStatus::kNoMemory;
  }
  if (nText > 0 && qlz_decompress_safe(payload, n, pText, nText) != nText) {
    FreeReplyMemory(pText);
    *pWhy = "block does not decode to its announced size";
    return ReplyStatus::kDamaged;
  }
  *ppText = pText;
  *pnText = nText;
  return ReplyStatus::kOk;
}
