// Reply frame decoding, as pure functions over bytes (no sockets), so the
// checks on untrusted replies live in one place. Internal to the library.
//
// A reply frame is a 4-byte big-endian signed length N and |N| payload bytes,
// the payload being one QuickLZ level-1 block (nothing when N is 0).
#ifndef ORVIK_AGENTAPI_REPLYFRAME_H
#define ORVIK_AGENTAPI_REPLYFRAME_H

#include <stddef.h>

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

#endif  // ORVIK_AGENTAPI_REPLYFRAME_H
