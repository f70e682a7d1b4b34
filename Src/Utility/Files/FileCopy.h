// File copying: FileCopy in three forms, moving bytes in blocks of a size the
// caller chooses.
//
// Bytes are copied unchanged; offsets and counts are bytes (64-bit). The
// results are signed 64-bit on every system (a long on 64-bit Linux, where
// int64_t is long).
// Ownership: the stream forms use the caller's streams and never close them;
// the range copy uses the caller's buffer, the appending copy one buffer of
// its own of nMemUsed + 1 bytes, freed on every way out. Memory use is bounded
// by the block size whatever the size of the data.
//
// Every copy loop ends at the end of the source, at a read that delivers
// nothing (end of file or read error) and at a write that does not take all
// the bytes read, so a failing stream never makes a copy loop forever, and
// only bytes that were written are counted.
//
// Thread safety: the stream forms take an optional caller's mutex (null: no
// locking), held from the first seek to the end of the copy (for the
// appending copy, through its final check), so that copies under one mutex
// do not interleave on shared streams. The named-file form shares nothing.
#ifndef ORVIK_UTILITY_FILES_FILECOPY_H
#define ORVIK_UTILITY_FILES_FILECOPY_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../UtilityExport.h"

// Range copy: copies the source bytes from offset nStart up to (not
// including) nEnd to the destination's current position, in blocks of at
// most nBufSize bytes read into pBuf. Returns the number of bytes copied,
// fewer than nEnd - nStart when the source ends first or a read or write
// fails. Returns -1, touching nothing, when a stream or pBuf is null,
// nBufSize is 0 or nEnd < nStart; -1 also when the source cannot be
// positioned at nStart.
UTILITY_API int64_t FileCopy(FILE *fpSrc, FILE *fpDsn, size_t nStart, size_t nEnd,
                             unsigned char *pBuf, size_t nBufSize, pthread_mutex_t *nMutex);

// Appending copy: copies the whole source from its first byte (whatever its
// current position), or its first nLengthLimit bytes when that is not 0, to
// the end of the destination, in blocks of nMemUsed bytes. Returns the
// destination's size after the copy when it grew by exactly the source's
// size (or by nLengthLimit when a limit is set); -2 when it did not (a limit
// past the source's end, a failed read or write; what was written stays);
// -1 when the source's status cannot be read, and -1, touching nothing, when
// a stream is null, nMemUsed is 0 or its buffer cannot be allocated. When
// both streams are the same file, only the bytes it held when the call began
// are copied (and are the source's size in the check), so the copy ends.
UTILITY_API int64_t FileCopy(FILE *fpSrc, FILE *fpDsn, size_t nMemUsed, pthread_mutex_t *nMutex,
                             size_t nLengthLimit);

// Named-file copy: sDsnFile (created, or emptied first) receives the bytes of
// sSrcFile through the appending copy with block size nMemUsed. True when
// both files were opened and the copy's check passed. A source that cannot
// be opened writes "Error read file" and the name as two lines to the day's
// .err file, and the destination is not created; a destination that cannot
// be opened writes "Error write file" and its name the same way. False also
// for null names and a block size of 0 (nothing opened, nothing logged). A
// destination that is the source itself (the same file by another name or
// through a link) is refused before anything is opened for writing: false,
// one line "Error copy file onto itself: <name>" in the .err file, and the
// file left as it was.
UTILITY_API bool FileCopy(const char *sSrcFile, const char *sDsnFile, size_t nMemUsed);

#endif  // ORVIK_UTILITY_FILES_FILECOPY_H
