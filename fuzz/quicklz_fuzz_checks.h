// The properties the QuickLZ fuzzers check, shared with the test that
// replays the seed inputs. Each returns null when the property holds, or a
// short description of the fault.
#ifndef ORVIK_QUICKLZ_FUZZ_CHECKS_H
#define ORVIK_QUICKLZ_FUZZ_CHECKS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "quicklz.h"
#include "quicklz_model.h"
#include "quicklz_stream.h"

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

// Arbitrary bytes as input: compress, the block is the model's, then both
// decoders give the input back.
inline const char *CheckRoundTrip(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  std::vector<char> block(size + QLZ_WORST_CASE_OVERHEAD);
  std::unique_ptr<qlz_state_compress> cstate(new qlz_state_compress());
  const size_t total = qlz_compress(data, block.data(), size, cstate.get());
  if (total == 0 || total > size + QLZ_WORST_CASE_OVERHEAD)
    return "compressed size out of range";
  block.resize(total);
  block.shrink_to_fit();
  const std::string model =
      qlz_model::ModelCompress(std::string(reinterpret_cast<const char *>(data), size));
  if (model.size() != total || memcmp(model.data(), block.data(), total) != 0)
    return "block differs from the model of the rules";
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

// A block fed to the stream decoder in pieces gives what the one-shot decoder
// gives on the whole block: the same verdict and the same bytes. The pieces
// take their sizes in turn from chunks (a size of 0 counts as 1; no sizes:
// the whole block at once). With exact_copies each piece is given from a
// fresh heap copy of exactly the bytes so far, at a new address every time,
// so sanitizers see any read past them; otherwise from block itself. The
// output is a heap buffer of exactly the announced size, or, with growing
// set, one of exactly the room given so far: it starts at 1 byte and moves to
// a fresh buffer of twice the room (at most the announced size) at every
// kNeedRoom, so sanitizers see any write at or past the room. On success,
// *text (when not null) holds the decoded bytes.
inline const char *CheckStream(const char *block, size_t len,
                               const std::vector<size_t> &chunks,
                               bool exact_copies, std::string *text = nullptr,
                               bool growing = false) {
  size_t total = 0, n = 0;
  const bool header_ok = qlz_header_checked(block, len, &total, &n) == 1;
  if (header_ok && n > kMaxOutput) return nullptr;  // not attempted
  std::unique_ptr<char[]> ref;
  size_t ref_got = 0;
  if (header_ok && n > 0) {
    ref.reset(new char[n]);
    ref_got = qlz_decompress_safe(block, len, ref.get(), n);
  }
  const bool ref_ok = ref_got != 0;

  QlzStreamDecoder dec;
  std::unique_ptr<char[]> out;
  size_t room = 0;
  bool started = false;
  QlzStreamDecoder::Status status = QlzStreamDecoder::kNeedMore;
  size_t k = 0;
  for (size_t i = 0; k < len; ++i) {
    const size_t step = chunks.empty() ? len : chunks[i % chunks.size()];
    k = step == 0 ? k + 1 : step < len - k ? k + step : len;
    std::unique_ptr<char[]> copy;
    const char *given = block;
    if (exact_copies) {
      copy.reset(new char[k]);
      memcpy(copy.get(), block, k);
      given = copy.get();
    }
    if (!started) {
      status = dec.ReadHeader(given, k, kMaxOutput);
      if (status == QlzStreamDecoder::kNeedMore) continue;
      if (status != QlzStreamDecoder::kDone) break;
      if (!header_ok || dec.block_size() != total || dec.output_size() != n)
        return "stream header disagrees with qlz_header_checked";
      room = growing ? 1 : n;
      out.reset(new char[room]);
      dec.Start(out.get(), room);
      started = true;
    }
    status = dec.Feed(given, k);
    while (status == QlzStreamDecoder::kNeedRoom) {
      if (room == n) return "stream asked for room beyond the announced size";
      if (dec.produced() > room) return "stream produced more than its room";
      const size_t larger = room < n / 2 ? 2 * room : n;
      std::unique_ptr<char[]> moved(new char[larger]);
      memcpy(moved.get(), out.get(), dec.produced());
      out = std::move(moved);
      room = larger;
      dec.Grow(out.get(), room);
      status = dec.Feed(given, k);
    }
    if (status == QlzStreamDecoder::kDone && k < total)
      return "stream finished before the whole block was given";
    if (status != QlzStreamDecoder::kNeedMore) break;
  }
  if (started && status == QlzStreamDecoder::kDamaged &&
      dec.Feed(block, len) != QlzStreamDecoder::kDamaged)
    return "stream forgot that the block is damaged";
  if (started && total <= len && status == QlzStreamDecoder::kNeedMore)
    return "stream still waits with the whole block given";
  const bool stream_ok =
      started && status == QlzStreamDecoder::kDone && total == len;
  if (stream_ok && !ref_ok)
    return "stream accepted a block the one-shot decoder refuses";
  if (!stream_ok && ref_ok)
    return "stream refused a block the one-shot decoder accepts";
  if (ref_ok && room != n) return "stream finished with less room than its text";
  if (ref_ok && memcmp(ref.get(), out.get(), n) != 0)
    return "stream and one-shot decoders give different bytes";
  if (ref_ok && text != nullptr) text->assign(out.get(), n);
  return nullptr;
}

// Fuzz input for CheckStream: the first byte's low four bits say how many of
// the next bytes (0 to 15) are piece sizes (each byte + 1), and its bit 4
// whether the output room grows from 1 byte; the rest is the block.
inline const char *CheckStreamInput(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  const size_t count = data[0] % 16;
  if (size < 1 + count) return nullptr;
  std::vector<size_t> chunks;
  for (size_t i = 0; i < count; ++i) chunks.push_back(size_t{data[1 + i]} + 1);
  return CheckStream(reinterpret_cast<const char *>(data + 1 + count),
                     size - 1 - count, chunks, true, nullptr,
                     (data[0] & 0x10) != 0);
}

}  // namespace qlz_fuzz

#endif  // ORVIK_QUICKLZ_FUZZ_CHECKS_H
