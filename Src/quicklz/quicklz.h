/*
 * QuickLZ 1.5.1 block format, level 1, no streaming buffer.
 *
 * This is our own implementation of the format, with the interface of the
 * QuickLZ kit (the original C library of the format's author, which this
 * project neither ships nor uses; see docs/quicklz_format.md), so that callers
 * written against the kit compile unchanged. It depends on
 * nothing else in the project.
 *
 * Safety contract of the decoder: qlz_decompress_safe() never reads outside
 * source[0 .. source_len) and never writes outside
 * destination[0 .. destination_len), whatever the bytes of the block. A
 * damaged or inconsistent block gives 0. Use it for every block that comes
 * from outside the process. The kit-compatible qlz_decompress() trusts the
 * sizes in the block header, exactly as the kit does.
 */
#ifndef ORVIK_QUICKLZ_H
#define ORVIK_QUICKLZ_H

#include <stddef.h>

#define QLZ_COMPRESSION_LEVEL 1
#define QLZ_STREAMING_BUFFER 0
#define QLZ_VERSION_MAJOR 1
#define QLZ_VERSION_MINOR 5
#define QLZ_VERSION_REVISION 1

/* Sizes of the smallest and largest block headers. */
#define QLZ_HEADER_MIN 3
#define QLZ_HEADER_MAX 9
/* The kit's documented worst-case growth: an output buffer of n + 400 bytes
   always holds the block made from n bytes. */
#define QLZ_WORST_CASE_OVERHEAD 400
/* Most bytes one body byte of a level-1 block can stand for. A literal token
   is 1 byte for 1 byte; a match token is 2 bytes for at most 17 bytes or 3
   bytes for at most 255; control words produce nothing. So a block whose
   body (everything after the header) has b bytes decodes to at most 85 * b
   bytes; a block announcing more is damaged. */
#define QLZ_MAX_EXPANSION 85

#ifdef __cplusplus
extern "C" {
#endif

/* States have the kit's size and layout class (36872 bytes each), so callers
   that allocate them keep working. The caller allocates and zeroes them. */
typedef struct qlz_state_compress {
  unsigned char opaque[36872];
} qlz_state_compress;

typedef struct qlz_state_decompress {
  unsigned char opaque[36872];
} qlz_state_decompress;

/* n, from the block header. REQUIRES: the whole header (3 or 9 bytes, as bit 1
   of the first byte says) is readable. */
size_t qlz_size_decompressed(const char *source);
/* Total block size, header included, from the block header. Same REQUIRES. */
size_t qlz_size_compressed(const char *source);

/* Compresses size bytes into destination, which must hold size + 400 bytes.
   Returns the block size, or 0 (nothing written) when size is 0 or above
   4294966895. Thread-safe with distinct states. */
size_t qlz_compress(const void *source, char *destination, size_t size,
                    qlz_state_compress *state);

/* Kit-compatible decompression: trusts the header for the block size and the
   output size (destination must hold qlz_size_decompressed(source) bytes).
   Returns the number of bytes produced, 0 on failure. */
size_t qlz_decompress(const char *source, void *destination,
                      qlz_state_decompress *state);

/* Settings in force: 0 level (1), 1 and 2 state sizes (36872), 3 streaming
   buffer (0), 6 memory-safe decompression (1: always on), 7/8/9 version (1/5/1); anything else -1. */
int qlz_get_setting(int setting);

/* Reads and checks a block header from at most source_len bytes. Returns 1 and
   stores the total block size and the decompressed size when the header is
   complete, its flags are those of a level-1 block, its total size is at
   least the header length and (for a stored block) the sizes agree;
   returns 0 otherwise. Either out pointer may be null. */
int qlz_header_checked(const char *source, size_t source_len,
                       size_t *compressed_size, size_t *decompressed_size);

/* Bounded decompression of one block of source_len bytes into destination,
   which has room for destination_len bytes. Succeeds only when the header is
   valid, its total size equals source_len, the announced size fits
   destination_len and the body decodes to exactly that many bytes using only
   the block's own bytes. Returns the decompressed size, or 0 on any failure
   (destination contents are then unspecified). */
size_t qlz_decompress_safe(const char *source, size_t source_len,
                           void *destination, size_t destination_len);

#ifdef __cplusplus
}
#endif

#endif /* ORVIK_QUICKLZ_H */
