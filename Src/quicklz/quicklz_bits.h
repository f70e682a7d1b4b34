// Machine-level pieces of the QuickLZ codec: little-endian loads and stores,
// the lowest set bit, a branch-free choice, an optimiser barrier, branch
// hints and forced inlining. Each has two forms with the same results:
// - x86-64 with GCC or clang: inline assembly (tzcnt, cmov) and builtins,
//   which the hot loops were tuned with;
// - portable: standard C++ only. Every other target builds it (arm64
//   included), and so does x86-64 when ORVIK_QLZ_PORTABLE is defined (CMake
//   option of the same name), so that both forms are tested on every run.
// Nothing else in the codec uses assembly, builtins or the byte order.
#ifndef ORVIK_QUICKLZ_BITS_H
#define ORVIK_QUICKLZ_BITS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(ORVIK_QLZ_PORTABLE) && defined(__GNUC__) && defined(__x86_64__)
#define QLZ_X86_64_FORMS 1
#else
#define QLZ_X86_64_FORMS 0
#endif

// Branch hints: the condition's value, with the expected outcome told to the
// compiler where it can be told.
#if QLZ_X86_64_FORMS
#define QLZ_LIKELY(c) __builtin_expect(!!(c), 1)
#define QLZ_UNLIKELY(c) __builtin_expect(!!(c), 0)
#else
#define QLZ_LIKELY(c) (!!(c))
#define QLZ_UNLIKELY(c) (!!(c))
#endif

// A step of a hot loop that must be inlined wherever it is called, though
// it is called from more than one place: the loops are written as small
// named steps and rely on the compiler to put them back together. A hint
// only where the compiler takes one.
#if defined(__GNUC__)
#define QLZ_STEP inline __attribute__((always_inline))
#else
#define QLZ_STEP inline
#endif

namespace qlz_detail {

#if QLZ_X86_64_FORMS

inline uint32_t Load16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t Load32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline void Store32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }

// Index of the lowest set bit of x, which is not 0: one tzcnt. The
// compiler's own form adds a zeroing of the result register that some older
// processors need and that costs an instruction in a hot loop. Processors
// without tzcnt run the same bytes as bsf, which gives the same index for an
// x that is not 0.
inline size_t LowestBit64(uint64_t x) {
  size_t k;
  asm("tzcnt %1, %0" : "=r"(k) : "r"(x) : "cc");
  return k;
}
inline unsigned LowestBit32(uint32_t x) {
  return static_cast<unsigned>(__builtin_ctz(x));
}

// cond ? a : b, always computed without a branch: the compiler would
// otherwise turn the choice back into one.
inline uint32_t Choose(uint32_t cond, uint32_t a, uint32_t b) {
  asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(b) : "r"(cond), "r"(a) : "cc");
  return b;
}

// Hides x's value from the optimiser, which would otherwise narrow the
// arithmetic on a small value (and widen the result again later) or turn a
// choice made on it back into a branch.
template <typename T>
inline void Opaque(T &x) {
  asm("" : "+r"(x));
}

#else  // portable forms

// Byte by byte, so the result does not depend on the machine's byte order;
// compilers turn each into one load or store on a little-endian machine.
inline uint32_t Load16(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}
inline uint32_t Load32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Load64(const unsigned char *p) {
  return static_cast<uint64_t>(Load32(p)) |
         (static_cast<uint64_t>(Load32(p + 4)) << 32);
}
inline void Store32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Index of the lowest set bit of x, which is not 0, by de Bruijn
// multiplication: x & -x keeps that bit alone, and the product's top bits
// are distinct for each of its positions. GCC recognises the form and emits
// the target's count-trailing-zeros instruction.
inline size_t LowestBit64(uint64_t x) {
  static const unsigned char kIndex[64] = {
      0,  1,  2,  53, 3,  7,  54, 27, 4,  38, 41, 8,  34, 55, 48, 28,
      62, 5,  39, 46, 44, 42, 22, 9,  24, 35, 59, 56, 49, 18, 29, 11,
      63, 52, 6,  26, 37, 40, 33, 47, 61, 45, 43, 21, 23, 58, 17, 10,
      51, 25, 36, 32, 60, 20, 57, 16, 50, 31, 19, 15, 30, 14, 13, 12};
  return kIndex[((x & (0 - x)) * 0x022FDD63CC95386DULL) >> 58];
}
inline unsigned LowestBit32(uint32_t x) {
  static const unsigned char kIndex[32] = {
      0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
      31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};
  return kIndex[((x & (0u - x)) * 0x077CB531u) >> 27];
}

// cond ? a : b, with a mask in place of a branch.
inline uint32_t Choose(uint32_t cond, uint32_t a, uint32_t b) {
  return b ^ ((a ^ b) & (0u - static_cast<uint32_t>(cond != 0)));
}

// The barrier has no portable form; the value is left as it is.
template <typename T>
inline void Opaque(T &) {}

#endif

}  // namespace qlz_detail

#endif  // ORVIK_QUICKLZ_BITS_H
