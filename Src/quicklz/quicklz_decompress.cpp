// QuickLZ 1.5.1 level-1 decompressor. Both entry points run the one checked
// routine below, and it runs the decoding routine that the stream decoder
// runs too (quicklz_decoder.h), so every validity check lives in one place.
#include <string.h>

#include "quicklz.h"
#include "quicklz_decoder.h"

using namespace qlz_detail;

static_assert(sizeof(qlz_state_decompress) == 36872,
              "the decompression state has the kit's size");

namespace {

// Decodes the compressed body [ip, iend) into out[0..n). Returns the input
// position after the last token, or null when the body is not a valid
// encoding of exactly n bytes.
const unsigned char *DecodeBody(const unsigned char *ip,
                                const unsigned char *iend, unsigned char *out,
                                size_t n) {
  Decoder d;
  d.ip = ip;
  d.iend = iend;
  d.out = out;
  d.n = n;
  d.capacity = n;
  d.Begin();
  if (d.Step(true) != Decoder::Progress::kDone) return nullptr;
  return d.ip;
}

size_t DecompressChecked(const char *source, size_t source_len,
                         void *destination, size_t destination_len) {
  size_t total = 0;
  size_t n = 0;
  if (!qlz_header_checked(source, source_len, &total, &n)) return 0;
  if (total != source_len || n > destination_len || n == 0) return 0;
  if (destination == nullptr) return 0;
  const unsigned char *src = reinterpret_cast<const unsigned char *>(source);
  unsigned char *out = static_cast<unsigned char *>(destination);
  const size_t header_len = HeaderLength(src[0]);
  const unsigned char *body = src + header_len;
  const unsigned char *end = src + total;
  if (!(src[0] & kFlagCompressed)) {
    memcpy(out, body, n);
    return n;
  }
  const unsigned char *stop = DecodeBody(body, end, out, n);
  if (stop == nullptr) return 0;
  if (!EndsAtLastToken(static_cast<size_t>(stop - src), header_len, total))
    return 0;
  return n;
}

}  // namespace

extern "C" size_t qlz_decompress_safe(const char *source, size_t source_len,
                                      void *destination,
                                      size_t destination_len) {
  return DecompressChecked(source, source_len, destination, destination_len);
}

extern "C" size_t qlz_decompress(const char *source, void *destination,
                                 qlz_state_decompress *state) {
  (void)state;  // no streaming buffer: each block stands alone
  if (source == nullptr) return 0;
  // Trust the header, as the kit does: the block is as long as it says and
  // the destination holds the size it announces.
  return DecompressChecked(source, qlz_size_compressed(source), destination,
                           qlz_size_decompressed(source));
}
