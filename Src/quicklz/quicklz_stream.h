// Decoding one QuickLZ level-1 block while its bytes arrive. Not part of the
// kit's interface; depends on nothing outside this folder.
//
// The decoder works on the block's first k bytes, for a k that grows from
// call to call, and decodes every token already complete; it waits at a
// token that is not. The outcome is exactly that of qlz_decompress_safe() on
// the whole block with a destination of the announced size: the same blocks
// are accepted, with the same bytes, and the same blocks are refused. It
// never reads past the k bytes it was given (nor past the block's total
// size) and never writes past the announced size.
//
// Use:
//   QlzStreamDecoder dec;
//   ReadHeader(block, k, limit) until it is not kNeedMore; on kDone allocate
//   output_size() bytes and Start() with them; then Feed(block, k) after each
//   arrival until it is not kNeedMore.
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
    kDamaged,   // the block is refused; further calls give kDamaged again
  };

  QlzStreamDecoder();
  QlzStreamDecoder(const QlzStreamDecoder &) = delete;
  QlzStreamDecoder &operator=(const QlzStreamDecoder &) = delete;

  // Reads the header from the block's first `available` bytes. kNeedMore
  // while the header is incomplete (and its first byte, when there is one, is
  // a level-1 flags byte). kDamaged when qlz_header_checked() refuses it, or
  // it announces 0 bytes or more than max_output. kDone: the sizes below are
  // known, and nothing has been allocated or written.
  Status ReadHeader(const char *block, size_t available, size_t max_output);

  // Valid after ReadHeader gave kDone.
  size_t header_size() const { return header_len_; }
  size_t block_size() const { return total_; }  // header included
  size_t output_size() const { return n_; }

  // REQUIRES: ReadHeader gave kDone; destination holds output_size() bytes
  // and stays in place until the last Feed. Nothing is written yet.
  void Start(char *destination);

  // The block's first `available` bytes are at block. The pointer may differ
  // from call to call (the caller's buffer may move), but the bytes given
  // before must keep their values; bytes past block_size() are not part of
  // the block and are ignored. Decodes what those bytes allow. kNeedMore
  // until block_size() bytes have been given; then kDone or kDamaged. A fault
  // is reported as soon as a complete token shows it. REQUIRES: Start().
  Status Feed(const char *block, size_t available);

 private:
  struct Body;  // the decoder's state, kept in body_storage_
  Body &body();

  Status status_ = kNeedMore;
  bool stored_ = false;
  bool body_done_ = false;  // all n bytes produced
  size_t header_len_ = 0;
  size_t total_ = 0;
  size_t n_ = 0;
  size_t in_pos_ = 0;  // offset in the block of the next byte to consume
  char *out_ = nullptr;
  alignas(8) unsigned char body_storage_[36864];
};

#endif  // ORVIK_QUICKLZ_STREAM_H
