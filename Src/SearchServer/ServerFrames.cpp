/*
 * Turns bytes into requests and replies into bytes. ParseRequestBody checks a body it holds whole.
 * RequestReader::Feed builds a request from chunks in three stages tracked by its counters: the
 * 4-byte length field, then the body's 12-byte head, then the text. Both check the head through
 * ParseRequestHead and refuse a NUL in the text. EncodeReplyFrame compresses a reply into one
 * QuickLZ block and puts its signed length in front.
 */
#include "ServerFrames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quicklz.h"
#include "Coding.h"

namespace search_server {

namespace {

void PutBigEndian32(int32_t v, std::string &out) {
  char bytes[4];
  EncodeFixed32BE(bytes, static_cast<uint32_t>(v));
  out.append(bytes, 4);
}

}  // namespace

// Reads the four bytes as unsigned big-endian and reinterprets them as signed, so a field with its
// top bit set comes out negative and the callers' range checks catch it.
int32_t ReadBigEndian32(const unsigned char *p) {
  return AsSigned32(DecodeFixed32BE(reinterpret_cast<const char *>(p)));
}

namespace {

// The body's first kRequestBodyHead bytes: start, page count and text length, which
// must be what the body holds after them. False with sError otherwise.
bool ParseRequestHead(const unsigned char *p, size_t nBody, RequestBody &body,
                      std::string &sError) {
  const int32_t nText = ReadBigEndian32(p + 8);
  // Callers make sure nBody is at least kRequestBodyHead, so the subtraction cannot wrap; for a
  // 20-byte body the text length field must read 8.
  if (nText < 0 || static_cast<size_t>(nText) != nBody - kRequestBodyHead) {
    sError = "text length " + std::to_string(nText) + " in a body of " +
             std::to_string(nBody) + " bytes";
    return false;
  }
  body.nStart = ReadBigEndian32(p);
  body.nPageCount = ReadBigEndian32(p + 4);
  return true;
}

// Moves up to nWant - nHave of the n bytes at p into buf after its nHave,
// advancing p and n past them. True once buf holds nWant bytes.
bool Gather(unsigned char *buf, size_t &nHave, size_t nWant, const char *&p, size_t &n) {
  const size_t take = std::min(n, nWant - nHave);
  std::copy(p, p + take, buf + nHave);
  nHave += take;
  p += take;
  n -= take;
  return nHave == nWant;
}

}  // namespace

bool ParseRequestBody(const char *pBody, size_t nBody, RequestBody &body,
                      std::string &sError) {
  if (nBody < kRequestBodyHead) {
    sError = "request body of " + std::to_string(nBody) + " bytes";
    return false;
  }
  if (!ParseRequestHead(reinterpret_cast<const unsigned char *>(pBody), nBody, body, sError))
    return false;
  const char *pText = pBody + kRequestBodyHead;
  const size_t nText = nBody - kRequestBodyHead;
  if (const void *nul = memchr(pText, '\0', nText)) {
    sError = "a NUL in the text at byte " +
             std::to_string(static_cast<size_t>(static_cast<const char *>(nul) - pText));
    return false;
  }
  body.sText.assign(pText, nText);
  return true;
}

RequestReader::State RequestReader::Feed(const char *p, size_t n) {
  if (m_state != State::kNeedMore) return m_state;
  if (m_nHead < kHeadSize) {
    if (!Gather(m_head, m_nHead, kHeadSize, p, n)) return m_state;
    const int32_t nBody = ReadBigEndian32(m_head);
    // The comparison is made in int32_t first, so a negative field such as -1 is refused before
    // the cast to size_t would make it huge.
    if (nBody < static_cast<int32_t>(kRequestBodyHead) || static_cast<size_t>(nBody) > m_nMaxBody) {
      m_sError = "body length " + std::to_string(nBody);
      return m_state = State::kBad;
    }
    m_nBody = static_cast<size_t>(nBody);
  }
  if (m_nBodyHead < kRequestBodyHead) {
    if (!Gather(m_bodyHead, m_nBodyHead, kRequestBodyHead, p, n)) return m_state;
    if (!ParseRequestHead(m_bodyHead, m_nBody, m_request, m_sError))
      return m_state = State::kBad;
  }
  // The text goes straight into the request, its buffer grown by doubling
  // up to the text's length.
  std::string &text = m_request.sText;
  const size_t nText = m_nBody - kRequestBodyHead;
  // Bytes past the text's end are not taken, so a frame followed by more data still ends in kDone.
  const size_t take = std::min(n, nText - text.size());
  if (const void *nul = memchr(p, '\0', take)) {
    m_sError = "a NUL in the text at byte " +
               std::to_string(text.size() + static_cast<size_t>(static_cast<const char *>(nul) - p));
    return m_state = State::kBad;
  }
  if (text.size() + take > text.capacity())
    text.reserve(std::min(nText, std::max(2 * text.capacity(), text.size() + take)));
  text.append(p, take);
  return m_state = text.size() < nText ? State::kNeedMore : State::kDone;
}

std::string RequestReader::Incomplete() const {
  // Before the length field is whole, the counts are of its 4 bytes; after that they are of the
  // body, without the length field: a 20-byte body with 12 head bytes and 3 text bytes reads "15
  // of 20".
  const size_t got = m_nHead < kHeadSize ? m_nHead : m_nBodyHead + m_request.sText.size();
  const size_t want = m_nHead < kHeadSize ? kHeadSize : m_nBody;
  return "connection closed after " + std::to_string(got) + " of " +
         std::to_string(want) + " bytes";
}

std::string EncodeReplyFrame(const std::string &sText, bool bCommand) {
  std::string frame;
  if (sText.empty()) {
    PutBigEndian32(0, frame);
    return frame;
  }
  std::vector<char> block(sText.size() + QLZ_WORST_CASE_OVERHEAD);
  std::unique_ptr<qlz_state_compress, decltype(&free)> state(
      static_cast<qlz_state_compress *>(calloc(1, sizeof(qlz_state_compress))), &free);
  if (!state) return std::string();
  const size_t n = qlz_compress(sText.data(), block.data(), sText.size(), state.get());
  const int32_t len = static_cast<int32_t>(n);
  // The negative length is the only thing that marks a command reply; the block itself is built
  // the same way.
  PutBigEndian32(bCommand ? -len : len, frame);
  frame.append(block.data(), n);
  return frame;
}

}  // namespace search_server
