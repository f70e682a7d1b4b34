// Block header reading and the kit's settings query.
#include "quicklz.h"
#include "quicklz_internal.h"

using namespace qlz_detail;

namespace {

// The size field that starts at offset 1 (total) or after it (n).
size_t HeaderField(const unsigned char *src, bool second) {
  if (src[0] & kFlagLongHeader) return Load32(src + (second ? 5 : 1));
  return src[second ? 2 : 1];
}

}  // namespace

extern "C" size_t qlz_size_decompressed(const char *source) {
  return HeaderField(reinterpret_cast<const unsigned char *>(source), true);
}

extern "C" size_t qlz_size_compressed(const char *source) {
  return HeaderField(reinterpret_cast<const unsigned char *>(source), false);
}

extern "C" int qlz_get_setting(int setting) {
  switch (setting) {
    case 0:
      return QLZ_COMPRESSION_LEVEL;
    case 1:
      return static_cast<int>(sizeof(qlz_state_compress));
    case 2:
      return static_cast<int>(sizeof(qlz_state_decompress));
    case 3:
      return QLZ_STREAMING_BUFFER;
    case 6:
      // Memory-safe mode, in force: every decode path reads nothing past the
      // block size its header announces (or the length the caller gives to
      // qlz_decompress_safe()) and writes nothing past the announced output
      // size; a block that would need either is refused with 0.
      return 1;
    case 7:
      return QLZ_VERSION_MAJOR;
    case 8:
      return QLZ_VERSION_MINOR;
    case 9:
      return QLZ_VERSION_REVISION;
    default:
      return -1;
  }
}

extern "C" int qlz_header_checked(const char *source, size_t source_len,
                                  size_t *compressed_size,
                                  size_t *decompressed_size) {
  if (source == nullptr || source_len == 0) return 0;
  const unsigned char *src = reinterpret_cast<const unsigned char *>(source);
  const unsigned char flags = src[0];
  if ((flags & kFlagsFixedMask) != kFlagsBase) return 0;
  const size_t header_len = HeaderLength(flags);
  if (source_len < header_len) return 0;
  const size_t total = HeaderField(src, false);
  const size_t n = HeaderField(src, true);
  if (total < header_len) return 0;
  if (!(flags & kFlagCompressed) && total - header_len != n) return 0;
  if (compressed_size != nullptr) *compressed_size = total;
  if (decompressed_size != nullptr) *decompressed_size = n;
  return 1;
}
