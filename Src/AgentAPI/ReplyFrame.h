// Reply frame decoding, as pure functions over bytes (no sockets), so the
// checks on untrusted replies live in one place. Internal to the library.
//
// A reply frame is a 4-byte big-endian signed length N and |N| payload bytes,
// the payload being one QuickLZ level-1 block (nothing when N is 0).
#ifndef ORVIK_AGENTAPI_REPLYFRAME_H
#define ORVIK_AGENTAPI_REPLYFRAME_H

#include <stddef.h>

#include "quicklz_stream.h"

// Largest payload and largest decompressed reply we accept: 1 GiB each.
constexpr size_t kMaxReplyPayload = size_t{1} << 30;
constexpr size_t kMaxReplyText = size_t{1} << 30;

enum class ReplyStatus {
  kOk,
  kDamaged,   // the server sent something no valid reply looks like
  kNoMemory,  // a valid reply we could not allocate room for
};

// Reads the length field. A negative N (a command's reply) counts as -N.
// kOk: *pnPayload is the payload size. kDamaged (with *pWhy set): the field is
// 0x80000000, which has no 32-bit magnitude, or the size is above
// kMaxReplyPayload.
ReplyStatus DecodeReplyLength(const unsigned char bytes[4], size_t *pnPayload,
                              const char **pWhy);

// Turns the n payload bytes into a new reply text: a buffer from
// AllocReplyMemory (release it with FreeReplyMemory) of the decompressed
// size + 1 bytes, NUL at the end, its length in *pnText. Never reads outside payload[0, n).
//
// n == 0 gives the empty text. Otherwise the payload must be exactly one
// whole block: a payload shorter than its block header, an invalid header, a
// block size other than n, an announced size above kMaxReplyText or above
// QLZ_MAX_EXPANSION times the body (what the block could produce), or a body
// that does not decode to exactly the announced size is kDamaged (*pWhy says
// which). A header-only block announcing 0 bytes is the empty text. An
// allocation failure is kNoMemory. On failure nothing is allocated.
ReplyStatus DecodeReplyPayload(const char *payload, size_t n, char **ppText,
                               size_t *pnText, const char **pWhy);

// The same decoding while the payload arrives, so that decoding overlaps the
// network: feed it the payload's first bytes as they come, then ask for the
// verdict. The verdict and the text are exactly DecodeReplyPayload's on the
// whole payload (same status, same *pWhy), and it is given only once all n
// bytes are in: a damaged reply still counts as damaged only after a complete
// receive, so a cut connection is reported as such first. The text is
// allocated as soon as a header that passes the checks is in hand. Never reads
// past the bytes given. Not thread-safe; one object per payload. Holds the
// decoder's table (about 36 KiB).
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

  // REQUIRES: all n bytes were fed (nothing to feed when n is 0). What
  // DecodeReplyPayload gives for the payload; on kOk the text is the
  // caller's (release it with FreeReplyMemory).
  ReplyStatus Finish(char **ppText, size_t *pnText, const char **pWhy);

 private:
  // Records the first fault; the verdict waits for the end of the payload.
  void Fault(ReplyStatus status, const char *sWhy);

  const size_t m_nPayload;
  ReplyStatus m_status = ReplyStatus::kOk;
  const char *m_sWhy = "";
  bool m_bHeaderDone = false;
  bool m_bBodyDone = false;
  char *m_pText = nullptr;  // from AllocReplyMemory, NUL already in place
  size_t m_nText = 0;
  QlzStreamDecoder m_decoder;
};

#endif  // ORVIK_AGENTAPI_REPLYFRAME_H
