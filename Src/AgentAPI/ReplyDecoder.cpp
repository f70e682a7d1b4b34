// A reply's block decoded as it arrives, into a text grown with what arrived.
#include "ReplyDecoder.h"

#include <stdint.h>

#include "ReplyMemory.h"
#include "quicklz.h"

namespace {

const char kNoTextMemory[] = "no memory for the reply text";
const char kFedShort[] = "payload ends before its block does";

// Length of the block header of a payload starting with `first`; the payload
// is damaged when shorter.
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

// The most text nBody body bytes can decode to.
size_t MostTextOf(size_t nBody) {
  return nBody > SIZE_MAX / QLZ_MAX_EXPANSION ? SIZE_MAX : nBody * QLZ_MAX_EXPANSION;
}

// "block damaged at byte <nOffset>: <sCheck>" into sOut (cut to fit nOut,
// always NUL-terminated), without the C library's formatting, whose size_t
// conversions differ between systems.
void DescribeFault(size_t nOffset, const char *sCheck, char *sOut, size_t nOut) {
  char sDigits[24];
  size_t nDigits = 0;
  do {
    sDigits[nDigits++] = static_cast<char>('0' + nOffset % 10);
    nOffset /= 10;
  } while (nOffset > 0);
  size_t nAt = 0;
  const auto put = [&](char c) {
    if (nAt + 1 < nOut) sOut[nAt++] = c;
  };
  for (const char *p = "block damaged at byte "; *p != '\0'; ++p) put(*p);
  while (nDigits > 0) put(sDigits[--nDigits]);
  put(':');
  put(' ');
  for (const char *p = sCheck != nullptr ? sCheck : ""; *p != '\0'; ++p) put(*p);
  sOut[nAt] = '\0';
}

size_t Min(size_t a, size_t b) { return a < b ? a : b; }
size_t Max(size_t a, size_t b) { return a > b ? a : b; }

}  // namespace

CReplyDecoder::~CReplyDecoder() { FreeReplyMemory(m_pText); }

void CReplyDecoder::Fault(ReplyStatus status, const char *sWhy) {
  m_status = status;
  m_sWhy = sWhy;
}

// Checks the header once it is in (or the payload ended before it) and gives
// the text its first room. True when the body is to be decoded now.
bool CReplyDecoder::ReadHeader(const char *payload, size_t nGot) {
  const size_t nHeader = BlockHeaderLength(payload[0]);
  if (nGot < nHeader && nGot < m_nPayload) return false;  // wait for the header
  m_bHeaderDone = true;
  const char *sWhy = "";
  size_t nText = 0;
  const ReplyStatus status = CheckBlockHeader(payload, m_nPayload, &nText, &sWhy);
  if (status != ReplyStatus::kOk) {
    Fault(status, sWhy);
    return false;
  }
  if (nText == 0) {  // a header-only block: the empty text
    m_bBodyDone = true;
    return false;
  }
  if (m_decoder.ReadHeader(payload, nHeader, nText) != QlzStreamDecoder::kDone) {
    Fault(ReplyStatus::kDamaged, "invalid block header");  // passed the checks above: not reached
    return false;
  }
  m_nHeader = nHeader;
  m_nText = nText;
  if (!GrowText(nGot)) return false;
  m_decoder.Start(m_pText, m_nRoom);
  return true;
}

// Room for the text, the first nGot payload bytes being in: what their body
// bytes can decode to, or twice the room if that is more (at least
// kFirstTextRoom), never beyond the announced size. When that much memory is
// refused, just twice the room: the bytes in hand may decode to far less than
// they could. False (with the fault recorded) when even that is refused.
bool CReplyDecoder::GrowText(size_t nGot) {
  const size_t nNeeded = Min(m_nText, Max(kFirstTextRoom, m_nRoom * 2));
  const size_t nHoped = Max(nNeeded, Min(m_nText, MostTextOf(nGot - m_nHeader)));
  const size_t nKeep = m_pText == nullptr ? 0 : m_decoder.produced();
  size_t nRoom = nHoped;
  char *pText = ResizeReplyMemory(m_pText, nKeep, nRoom + 1);
  if (pText == nullptr && nNeeded < nHoped) {
    nRoom = nNeeded;
    pText = ResizeReplyMemory(m_pText, nKeep, nRoom + 1);
  }
  if (pText == nullptr) {
    Fault(ReplyStatus::kNoMemory, kNoTextMemory);
    return false;
  }
  m_pText = pText;
  m_nRoom = nRoom;
  return true;
}

void CReplyDecoder::Feed(const char *payload, size_t nGot) {
  if (m_status != ReplyStatus::kOk || m_bBodyDone || nGot == 0) return;
  if (!m_bHeaderDone && !ReadHeader(payload, nGot)) return;
  for (;;) {
    switch (m_decoder.Feed(payload, nGot)) {
      case QlzStreamDecoder::kNeedMore:
        return;
      case QlzStreamDecoder::kDone:
        m_bBodyDone = true;
        return;
      case QlzStreamDecoder::kNeedRoom:
        // The decoder refuses a text past its announced size itself, so it
        // asks only while the room is below that (not reached otherwise).
        if (m_nRoom == m_nText)
          return Fault(ReplyStatus::kDamaged, "block decodes past its announced size");
        if (!GrowText(nGot)) return;
        m_decoder.Grow(m_pText, m_nRoom);
        break;
      case QlzStreamDecoder::kDamaged:
        DescribeFault(m_decoder.fault_offset(), m_decoder.fault(), m_sFault, sizeof m_sFault);
        return Fault(ReplyStatus::kDamaged, m_sFault);
    }
  }
}

ReplyStatus CReplyDecoder::Finish(char **ppText, size_t *pnText, const char **pWhy) {
  *ppText = nullptr;
  *pnText = 0;
  if (m_status == ReplyStatus::kOk && !m_bBodyDone && m_nPayload > 0)
    Fault(ReplyStatus::kDamaged, kFedShort);
  if (m_status == ReplyStatus::kOk && m_pText == nullptr) {  // the empty text
    m_pText = AllocReplyMemory(1);
    if (m_pText == nullptr) Fault(ReplyStatus::kNoMemory, kNoTextMemory);
  }
  if (m_status != ReplyStatus::kOk) {
    *pWhy = m_sWhy;
    return m_status;
  }
  m_pText[m_nText] = '\0';
  *ppText = m_pText;
  *pnText = m_nText;
  m_pText = nullptr;
  return ReplyStatus::kOk;
}
