// One-shot wrappers around the QuickLZ calls, internal to the library (not
// exported): the codec's text forms that the library carries beside the
// query path. quicklz_compress makes exactly the payload a search server
// sends; quicklz_decompress_ex does to one whole block what the query call
// does to each reply (which decodes through CReplyDecoder instead, bounded
// by the bytes received, as they arrive).
//
// Each call allocates a fresh zeroed state with calloc and frees it before
// returning, so all of them may run on any number of threads. Results that
// are new buffers are character arrays: free them with delete[]. None checks
// its block: a block from outside the process goes through the bounded
// decoder of quicklz.h (qlz_header_checked, qlz_decompress_safe).
#ifndef ORVIK_QUICKLZ_WRAP_H
#define ORVIK_QUICKLZ_WRAP_H

#include <stddef.h>

// Compresses the NUL-terminated text src (its strlen bytes) into a new
// array holding the block followed by one NUL; nLenDst receives the block
// size (the NUL not counted). The empty text gives an array holding only the
// NUL and nLenDst 0. Returns null (nLenDst 0) when memory runs out or the
// text is too long for one block (more than 4294966895 bytes).
char *quicklz_compress(const char *src, size_t &nLenDst);

// Decompresses the block at src into dst and writes a NUL after the output;
// nLenDst receives the number of bytes produced (0, and dst holds the empty
// text, when the block is refused; a block announcing INT_MAX bytes or more
// is refused before any decoding). Returns dst.
// REQUIRES: src holds a whole block as its header describes it, and dst has
// room for qlz_size_decompressed(src) + 1 bytes. The block's sizes are
// trusted.
char *quicklz_decompress(const char *src, char *dst, int &nLenDst);

// Decompresses the block at src into a new array of
// qlz_size_decompressed(src) + 1 bytes, with a NUL after the output;
// nLenDst receives the number of bytes produced. Returns null (nLenDst 0)
// when memory runs out or the announced size does not fit an int.
// REQUIRES: as quicklz_decompress (the header's sizes are trusted).
char *quicklz_decompress_ex(const char *src, int &nLenDst);

#endif  // ORVIK_QUICKLZ_WRAP_H
