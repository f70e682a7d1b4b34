// Decoding a reply's payload while it arrives, into a text that grows with
// the bytes received. Pure code over bytes (no sockets), so the checks on
// untrusted replies live in one place. Internal to the library.
//
// Memory follows what arrives: the text starts at what the payload bytes in
// hand can decode to (QLZ_MAX_EXPANSION times the body bytes, at least
// kFirstTextRoom) and doubles, or jumps to what the bytes then in hand can
// decode to if that is more, whenever the next token does not fit; it never
// exceeds the size the block announces. So the text takes at most
// max(kFirstTextRoom, 2 * QLZ_MAX_EXPANSION * body bytes received) + 1 bytes,
// and a peer that announces 1 GiB and sends nothing more costs
// kFirstTextRoom. When the system refuses what the bytes could decode to,
// the room just doubles, so a damaged or modest reply is not failed for lack
// of memory it would never have used.
#ifndef ORVIK_AGENTAPI_REPLYDECODER_H
#define ORVIK_AGENTAPI_REPLYDECODER_H

#include <stddef.h>

#include "ReplyFrame.h"
#include "quicklz_stream.h"

// The text's room before any body byte has arrived.
constexpr size_t kFirstTextRoom = size_t{4} << 10;

// One object per payload of n bytes (n from DecodeReplyLength): feed it the
// payload's first bytes as they come, then ask for the verdict.
//
// The verdict is given only once all n bytes are in, so that a cut
// connection is reported as such before a damaged reply. n == 0 gives the
// empty text. Otherwise the payload must be exactly one whole block: a
// payload shorter than its block header, an invalid header, a block size
// other than n, an announced size above kMaxReplyText or above
// QLZ_MAX_EXPANSION times the body, or a body that does not decode to
// exactly the announced size is kDamaged, with a reason; a body fault names
// the decoder's check and the payload byte where it failed ("block damaged at
// byte 4711: ..."). A header-only block announcing 0 bytes is the empty
// text. An allocation failure is kNoMemory.
//
// Never reads past the bytes given, never writes past the text's room. Not
// thread-safe. Holds the block decoder's table (about 36 KiB).
class CReplyDecoder {
 public:
  explicit CReplyDecoder(size_t n) : m_nPayload(n) {}
  ~CReplyDecoder();
  CReplyDecoder(const CReplyDecoder &) = delete;
  CReplyDecoder &operator=(const CReplyDecoder &) = delete;

  // The payload's first nGot bytes (nGot <= n, never less than before) are at
  // payload. The pointer may change between calls (the caller's buffer may
  // move), but bytes given before keep their values. Decodes what it can;
  // after a fault it only waits for the end.
  void Feed(const char *payload, size_t nGot);

  // REQUIRES: all n bytes were fed (nothing to feed when n is 0); a payload
  // fed short is refused. kOk: *ppText is the caller's, a buffer from
  // AllocReplyMemory (release it with FreeReplyMemory) holding the text and a
  // NUL, its length in *pnText. Otherwise *ppText is null and *pWhy, valid
  // while this object lives, says why.
  ReplyStatus Finish(char **ppText, size_t *pnText, const char **pWhy);

  // Bytes of room the text has now (for tests and diagnostics).
  size_t TextRoom() const { return m_nRoom; }

 private:
  void Fault(ReplyStatus status, const char *sWhy);
  bool ReadHeader(const char *payload, size_t nGot);
  bool GrowText(size_t nGot);

  const size_t m_nPayload;
  ReplyStatus m_status = ReplyStatus::kOk;
  const char *m_sWhy = "";
  bool m_bHeaderDone = false;
  bool m_bBodyDone = false;
  size_t m_nHeader = 0;
  size_t m_nText = 0;       // the announced size
  char *m_pText = nullptr;  // from AllocReplyMemory, m_nRoom + 1 bytes
  size_t m_nRoom = 0;
  char m_sFault[160] = "";  // a body fault's reason, with its offset
  QlzStreamDecoder m_decoder;
};

#endif  // ORVIK_AGENTAPI_REPLYDECODER_H
