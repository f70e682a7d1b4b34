// search_server's framing: request frames in, reply frames out, as pure
// functions over bytes (no socket in sight).
//
// Request frame: 4-byte big-endian body length L, then the body: start, page
// count and text length Q (big-endian 32-bit signed each), then Q text bytes;
// L = 12 + Q. Reply frame: 4-byte big-endian signed N, then |N| bytes of one
// QuickLZ level-1 block (none when N is 0); N < 0 marks a command reply.
#ifndef ORVIK_SEARCHSERVER_SERVERFRAMES_H
#define ORVIK_SEARCHSERVER_SERVERFRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace search_server {

// Bytes of a request body before its text: start, page count, text length.
const size_t kRequestBodyHead = 12;

struct RequestBody {
  int32_t nStart = 0;
  int32_t nPageCount = 0;
  std::string sText;
};

// Big-endian 32-bit signed integer at p. REQUIRES: 4 readable bytes.
int32_t ReadBigEndian32(const unsigned char *p);

// Parses a request body of nBody bytes. False with a reason in sError when it
// is shorter than 12 bytes, its text length field disagrees with nBody, or
// its text holds a NUL.
bool ParseRequestBody(const char *pBody, size_t nBody, RequestBody &body,
                      std::string &sError);

// Gathers one request frame from bytes as they arrive. Memory follows the
// bytes received, never the length announced, and never exceeds it. Not
// thread-safe.
class RequestReader {
 public:
  enum class State { kNeedMore, kDone, kBad };

  // nMaxBody: the largest body length accepted.
  explicit RequestReader(size_t nMaxBody) : m_nMaxBody(nMaxBody) {}

  // Takes the n bytes at p (bytes past the end of the frame are ignored).
  // kDone once the frame is whole and well formed (see request()), kBad with
  // a reason in error() as soon as it cannot be: a bad text length field is
  // refused before the text arrives, a NUL in the text as soon as it does
  // (a text is never cut short by one). Once kDone or kBad, stays so.
  State Feed(const char *p, size_t n);

  State state() const { return m_state; }
  const RequestBody &request() const { return m_request; }
  // Moves the request out (once kDone).
  RequestBody TakeRequest() { return std::move(m_request); }

  // Whether the length field is whole, and the body length it announces.
  bool HasHead() const { return m_nHead == kHeadSize; }
  size_t HeadBytesMissing() const { return kHeadSize - m_nHead; }
  size_t BodyLength() const { return m_nBody; }
  // Whether the length field and the body's first kRequestBodyHead bytes
  // (start, page count, text length) are whole.
  bool HasBodyHead() const { return m_nBodyHead == kRequestBodyHead; }
  // Body bytes received so far.
  size_t BodyReceived() const { return m_nBodyHead + m_request.sText.size(); }
  // Text bytes received so far, and the text's length (once the head is
  // whole).
  size_t TextReceived() const { return m_request.sText.size(); }
  size_t TextLength() const { return m_nBody - kRequestBodyHead; }
  // Makes room for n text bytes in all, so that Feed grows no buffer until
  // the text passes n. REQUIRES: HasHead(); n <= TextLength().
  void ReserveText(size_t n) { m_request.sText.reserve(n); }
  const std::string &error() const { return m_sError; }

  // Why the frame is incomplete, for a peer that stopped sending:
  // "connection closed after R of N bytes".
  std::string Incomplete() const;

 private:
  static const size_t kHeadSize = 4;
  const size_t m_nMaxBody;
  State m_state = State::kNeedMore;
  unsigned char m_head[kHeadSize] = {};
  size_t m_nHead = 0;
  size_t m_nBody = 0;  // announced body length, once the head is whole
  unsigned char m_bodyHead[kRequestBodyHead] = {};
  size_t m_nBodyHead = 0;
  RequestBody m_request;  // its text filled as it arrives
  std::string m_sError;
};

// The whole reply frame for sText: the length field and the QuickLZ block
// made by qlz_compress. An empty text gives the length 0 and no block. A
// command reply carries the negative length.
std::string EncodeReplyFrame(const std::string &sText, bool bCommand);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SERVERFRAMES_H
