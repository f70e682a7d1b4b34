// Decoding one QuickLZ level-1 block while its bytes arrive, into a buffer
// that may grow as it fills. Not part of the kit's interface; depends on
// nothing outside this folder.
//
// The decoder works on the block's first k bytes, for a k that grows from
// call to call, and decodes every token already complete; it waits at a
// token that is not. The outcome is exactly that of qlz_decompress_safe() on
// the whole block with a destination of the announced size: the same blocks
// are accepted, with the same bytes, and the same blocks are refused. It
// never reads past the k bytes it was given (nor past the block's total
// size) and never writes at or past the capacity it was given.
//
// Use:
//   QlzStreamDecoder dec;
//   ReadHeader(block, k, limit) until it is not kNeedMore; on kDone
//   allocate some capacity of at most output_size() bytes and Start() with
//   it; then Feed(block, k) after each arrival: kNeedMore waits for more
//   bytes, kNeedRoom for a larger buffer (Grow, then Feed again), kDone and
//   kDamaged end it.
//
// One object decodes one block; it is not thread-safe. It holds the slot
// table itself (about 32 KiB) and allocates nothing.
#ifndef ORVIK_QUICKLZ_STREAM_H
#define ORVIK_QUICKLZ_STREAM_H

#include <stddef.h>

class QlzStreamDecoder {
 public:
  enum Status {
    kDone,      // ReadHeader: header accepted. Feed: the whole block is in and decoded.
    kNeedMore,  // more of the block's bytes are needed
    kNeedRoom,  // Feed: the next token does not fit in the capacity; Grow, then Feed again
    kDamaged,   // the block is refused (fault() says why); further calls give kDamaged again
  };

  QlzStreamDecoder();
  QlzStreamDecoder(const QlzStreamDecoder &) = delete;
  QlzStreamDecoder &operator=(const QlzStreamDecoder &) = delete;

  // Reads the header from the block's first `available` bytes. kNeedMore
  // while the header is incomplete (and its first byte, when there is one, is
  // a level-1 flags byte). kDamaged when the header breaks the rules of
  // qlz_header_checked(), or it announces 0 bytes or more than max_output.
  // kDone: the sizes below are known, and nothing has been allocated or
  // written.
  Status ReadHeader(const char *block, size_t available, size_t max_output);

  // Valid after ReadHeader gave kDone.
  size_t header_size() const { return header_len_; }
  size_t block_size() const { return total_; }  // header included
  size_t output_size() const { return n_; }

  // REQUIRES: ReadHeader gave kDone; 0 < capacity <= output_size();
  // destination holds capacity bytes. Nothing is written yet.
  void Start(char *destination, size_t capacity);

  // The caller moved or enlarged the buffer: destination holds the
  // produced() bytes written so far. REQUIRES: Start(); capacity larger than
  // before and at most output_size().
  void Grow(char *destination, size_t capacity);

  // The block's first `available` bytes are at block. The pointer may differ
  // from call to call (the caller's buffer may move), but the bytes given
  // before must keep their values; bytes past block_size() are not part of
  // the block and are ignored. Decodes what those bytes and the capacity
  // allow, and never writes at or past the capacity. kNeedMore until
  // block_size() bytes have been given; kNeedRoom when it stopped at a token
  // (or a part of a stored body) that does not fit; then kDone or kDamaged.
  // A fault is reported as soon as a complete token shows it. REQUIRES:
  // Start().
  Status Feed(const char *block, size_t available);

  // Text bytes written so far.
  size_t produced() const;

  // After kDamaged: a short static text saying which check failed, and the
  // offset in the block of the byte or token where it failed.
  const char *fault() const { return fault_; }
  size_t fault_offset() const { return fault_offset_; }

 private:
  struct Body;  // the decoder's state, kept in body_storage_
  Body &body();
  const Body &body() const;
  Status Refuse(size_t offset, const char *why);

  Status status_ = kNeedMore;
  bool stored_ = false;
  bool body_done_ = false;  // all n bytes produced
  size_t header_len_ = 0;
  size_t total_ = 0;
  size_t n_ = 0;
  size_t in_pos_ = 0;  // offset in the block of the next byte to consume
  char *out_ = nullptr;
  size_t capacity_ = 0;
  const char *fault_ = nullptr;
  size_t fault_offset_ = 0;
  alignas(8) unsigned char body_storage_[36864];
};

#endif  // ORVIK_QUICKLZ_STREAM_H
