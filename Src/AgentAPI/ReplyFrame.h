// A reply frame's length field, and the limits on what a reply may carry.
// Internal to the library.
//
// A reply frame is a 4-byte big-endian signed length N and |N| payload bytes,
// the payload being one QuickLZ level-1 block (nothing when N is 0), which
// CReplyDecoder (ReplyDecoder.h) decodes.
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

#endif  // ORVIK_AGENTAPI_REPLYFRAME_H
