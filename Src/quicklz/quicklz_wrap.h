// One-shot wrappers around the QuickLZ calls, internal to the library (not
// exported). Each call allocates a fresh zeroed state with calloc and frees
// it before returning, so all of them may run on any number of threads.
// Results that are new buffers are character arrays: free them with
// delete[].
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
// trusted: use quicklz_decompress_ex_bounded for blocks from outside.
char *quicklz_decompress(const char *src, char *dst, int &nLenDst);

// Decompresses the block at src into a new array of
// qlz_size_decompressed(src) + 1 bytes, with a NUL after the output;
// nLenDst receives the number of bytes produced. Returns null (nLenDst 0)
// when memory runs out or the announced size does not fit an int.
// REQUIRES: as quicklz_decompress (the header's sizes are trusted).
char *quicklz_decompress_ex(const char *src, int &nLenDst);

// The form for blocks from outside the process: src holds exactly nSrcLen
// bytes, which must be one whole valid block announcing at most nMaxSize
// (and at most INT_MAX - 1) bytes. Returns a new array with the output and a
// NUL after it, nLenDst receiving the output size; returns null (nLenDst 0)
// on any failure: damaged or inconsistent block, size above the limit, empty
// output, or no memory. Never reads outside src[0 .. nSrcLen).
char *quicklz_decompress_ex_bounded(const char *src, size_t nSrcLen,
                                    int &nLenDst, size_t nMaxSize);

#endif  // ORVIK_QUICKLZ_WRAP_H
