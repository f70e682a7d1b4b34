// The properties the QuickLZ fuzzers check, shared with the test that
// replays the seed inputs. Each returns null when the property holds, or a
// short description of the fault.
#ifndef ORVIK_QUICKLZ_FUZZ_CHECKS_H
#define ORVIK_QUICKLZ_FUZZ_CHECKS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "quicklz.h"

namespace qlz_fuzz {

// Outputs above this are not attempted (keeps each run fast).
constexpr size_t kMaxOutput = 1u << 22;

// Arbitrary bytes as a block: the header check and the bounded decoder agree
// with each other, and a success produces exactly the announced size. Every
// destination is a heap buffer of exactly its size, so sanitizers see any
// stray access.
inline const char *CheckDecompress(const uint8_t *data, size_t size) {
  const char *src = reinterpret_cast<const char *>(data);
  size_t total = 0, n = 0;
  const int ok = qlz_header_checked(src, size, &total, &n);
  if (ok) {
    const size_t header_len = (data[0] & 2) ? 9 : 3;
    if (size < header_len || total < header_len) return "header check accepted a short header";
    if ((data[0] & 0xFC) != 0x44) return "header check accepted bad flags";
    if (total != qlz_size_compressed(src) || n != qlz_size_decompressed(src))
      return "header check and size readers disagree";
  }
  const size_t announced = ok ? n : 0;
  const size_t sizes[] = {announced, announced ? announced - 1 : 0, 1, 64,
                          4096};
  for (size_t dst_len : sizes) {
    if (dst_len > kMaxOutput) continue;
    std::unique_ptr<char[]> dst(new char[dst_len == 0 ? 1 : dst_len]);
    const size_t got = qlz_decompress_safe(src, size, dst.get(), dst_len);
    if (got == 0) continue;
    if (!ok) return "decoded a block whose header check failed";
    if (total != size) return "decoded a block whose total size is not its length";
    if (got != n) return "decoded size differs from the announced size";
    if (got > dst_len) return "decoded more than the destination holds";
  }
  // Where the header is consistent, the kit-compatible decoder agrees with
  // the bounded one, byte for byte.
  if (ok && total == size && n > 0 && n <= kMaxOutput) {
    std::unique_ptr<char[]> a(new char[n]);
    std::unique_ptr<char[]> b(new char[n]);
    const size_t got_safe = qlz_decompress_safe(src, size, a.get(), n);
    std::unique_ptr<qlz_state_decompress> state(new qlz_state_decompress());
    const size_t got_kit = qlz_decompress(src, b.get(), state.get());
    if (got_safe != got_kit) return "the two decoders disagree on success";
    if (got_safe != 0 && memcmp(a.get(), b.get(), n) != 0)
      return "the two decoders give different bytes";
  }
  return nullptr;
}

// Arbitrary bytes as input: compress, then both decoders give the input back.
inline const char *CheckRoundTrip(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  std::vector<char> block(size + QLZ_WORST_CASE_OVERHEAD);
  std::unique_ptr<qlz_state_compress> cstate(new qlz_state_compress());
  const size_t total = qlz_compress(data, block.data(), size, cstate.get());
  if (total == 0 || total > size + QLZ_WORST_CASE_OVERHEAD)
    return "compressed size out of range";
  block.resize(total);
  block.shrink_to_fit();
  std::unique_ptr<char[]> out(new char[size]);
  if (qlz_decompress_safe(block.data(), total, out.get(), size) != size)
    return "bounded decoder refused our block";
  if (memcmp(out.get(), data, size) != 0) return "bounded decoder: bytes differ";
  if (qlz_decompress_safe(block.data(), total, out.get(), size - 1) != 0)
    return "bounded decoder ignored a too-small destination";
  std::unique_ptr<qlz_state_decompress> dstate(new qlz_state_decompress());
  memset(out.get(), 0, size);
  if (qlz_decompress(block.data(), out.get(), dstate.get()) != size)
    return "kit-compatible decoder refused our block";
  if (memcmp(out.get(), data, size) != 0)
    return "kit-compatible decoder: bytes differ";
  return nullptr;
}

}  // namespace qlz_fuzz

#endif  // ORVIK_QUICKLZ_FUZZ_CHECKS_H
