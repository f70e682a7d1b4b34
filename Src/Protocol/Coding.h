// The frame's integers: 32-bit, big-endian, on both sides of the wire.
// Readers take a pointer and a limit and never look past the limit.
#ifndef ORVIK_PROTOCOL_CODING_H
#define ORVIK_PROTOCOL_CODING_H

#include <stddef.h>
#include <stdint.h>

// Writes v into the 4 bytes at p.
inline void EncodeFixed32BE(char *p, uint32_t v) {
  unsigned char *q = reinterpret_cast<unsigned char *>(p);
  q[0] = static_cast<unsigned char>(v >> 24);
  q[1] = static_cast<unsigned char>(v >> 16);
  q[2] = static_cast<unsigned char>(v >> 8);
  q[3] = static_cast<unsigned char>(v);
}

// The 4 bytes at p as an unsigned value. REQUIRES: 4 readable bytes at p.
inline uint32_t DecodeFixed32BE(const char *p) {
  const unsigned char *q = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(q[0]) << 24 | static_cast<uint32_t>(q[1]) << 16 |
         static_cast<uint32_t>(q[2]) << 8 | static_cast<uint32_t>(q[3]);
}

// Reads a 32-bit value at p when 4 bytes lie before limit: the position after
// it, or null (nothing read) when fewer remain.
inline const char *GetFixed32BE(const char *p, const char *limit, uint32_t *pValue) {
  if (p == nullptr || limit - p < 4) return nullptr;
  *pValue = DecodeFixed32BE(p);
  return p + 4;
}

// The same value read as a signed one (two's complement).
inline int32_t AsSigned32(uint32_t v) {
  return v <= 0x7FFFFFFFu ? static_cast<int32_t>(v)
                          : -static_cast<int32_t>(~v) - 1;
}

#endif  // ORVIK_PROTOCOL_CODING_H
