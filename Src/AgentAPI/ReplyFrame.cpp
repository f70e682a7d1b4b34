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

// Length of the block header that an n-byte payload starting with `first`
// has; the payload is damaged when shorter.
size_t BlockHeaderLength(char first) {
  return (static_cast<unsigned char>(first) & 0x02) ? QLZ_HEADER_MAX : QLZ_HEADER_MIN;
}

// Checks the block header at the start of an n-byte payload (n above 0) and
// gives the announced text size. REQUIRES: the first
// min(n, BlockHeaderLength(payload[0])) bytes are readable.
ReplyStatus CheckBlockHeader(const char *payload, size_t n, size_t *pnText,
                             const char **pWhy) {
  const size_t nHeader = BlockHeaderLength(payload[0]);
  if (n < nHeader) {
    *pWhy = "payload shorter than its block header";
    return ReplyStatus::kDamaged;
  }
  size_t nBlock = 0;
  size_t nText = 0;
  if (!qlz_header_checked(payload, nHeader, &nBlock, &nText)) {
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
  *pnText = nText;
  return ReplyStatus::kOk;
}

const char kNoTextMemory[] = "no memory for the reply text";
const char kWrongSize[] = "block does not decode to its announced size";

}  // namespace

ReplyStatus DecodeReplyPayload(const char *payload, size_t n, char **ppText,
                               size_t *pnText, const char **pWhy) {
  *ppText = nullptr;
  *pnText = 0;
  size_t nText = 0;
  if (n > 0) {
    const ReplyStatus status = CheckBlockHeader(payload, n, &nText, pWhy);
    if (status != ReplyStatus::kOk) return status;
  }
  char *pText = NewText(nText);
  if (pText == nullptr) {
    *pWhy = kNoTextMemory;
    return ReplyStatus::kNoMemory;
  }
  if (nText > 0 && qlz_decompress_safe(payload, n, pText, nText) != nText) {
    FreeReplyMemory(pText);
    *pWhy = kWrongSize;
    return ReplyStatus::kDamaged;
  }
  *ppText = pText;
  *pnText = nText;
  return ReplyStatus::kOk;
}

CReplyDecoder::~CReplyDecoder() { FreeReplyMemory(m_pText); }

void CReplyDecoder::Fault(ReplyStatus status, const char *sWhy) {
  m_status = status;
  m_sWhy = sWhy;
}

void CReplyDecoder::Feed(const char *payload, size_t nGot) {
  if (m_status != ReplyStatus::kOk || m_bBodyDone || nGot == 0) return;
  if (!m_bHeaderDone) {
    const size_t nHeader = BlockHeaderLength(payload[0]);
    if (nGot < nHeader && nGot < m_nPayload) return;  // wait for the header
    m_bHeaderDone = true;
    const char *sWhy = "";
    size_t nText = 0;
    const ReplyStatus status = CheckBlockHeader(payload, m_nPayload, &nText, &sWhy);
    if (status != ReplyStatus::kOk) return Fault(status, sWhy);
    if (nText > 0 && m_decoder.ReadHeader(payload, nHeader, nText) != QlzStreamDecoder::kDone)
      return Fault(ReplyStatus::kDamaged, kWrongSize);  // passed the checks above: not reached
    m_pText = NewText(nText);
    if (m_pText == nullptr) return Fault(ReplyStatus::kNoMemory, kNoTextMemory);
    m_nText = nText;
    if (nText == 0) {  // a header-only block: the empty text
      m_bBodyDone = true;
      return;
    }
    m_decoder.Start(m_pText, nText);
  }
  switch (m_decoder.Feed(payload, nGot)) {
    case QlzStreamDecoder::kNeedMore:
      return;
    case QlzStreamDecoder::kDone:
      m_bBodyDone = true;
      return;
    case QlzStreamDecoder::kNeedRoom:  // the capacity is the whole text: not reached
    case QlzStreamDecoder::kDamaged:
      return Fault(ReplyStatus::kDamaged, kWrongSize);
  }
}

ReplyStatus CReplyDecoder::Finish(char **ppText, size_t *pnText, const char **pWhy) {
  *ppText = nullptr;
  *pnText = 0;
  if (m_status == ReplyStatus::kOk && m_nPayload == 0) {
    m_pText = NewText(0);
    if (m_pText == nullptr) Fault(ReplyStatus::kNoMemory, kNoTextMemory);
  } else if (m_status == ReplyStatus::kOk && !m_bBodyDone) {
    Fault(ReplyStatus::kDamaged, kWrongSize);  // fed less than the whole payload
  }
  if (m_status != ReplyStatus::kOk) {
    *pWhy = m_sWhy;
    return m_status;
  }
  *ppText = m_pText;
  *pnText = m_nText;
  m_pText = nullptr;
  return ReplyStatus::kOk;
}
