/*
 * Builds QuickLZ blocks from text and wraps them in search_server's reply framing. A frame is a
 * 4-byte big-endian length followed by the payload.
 */
#include "qlz_blocks.h"

#include <stdint.h>

#include <memory>

#include "quicklz.h"

namespace orvik_test {

std::string CompressToBlock(const std::string &text) {
  std::string block(text.size() + QLZ_WORST_CASE_OVERHEAD, '\0');
  // Value-initialised: the compressor's contract wants a zeroed state.
  auto state = std::make_unique<qlz_state_compress>();
  block.resize(qlz_compress(text.data(), &block[0], text.size(), state.get()));
  return block;
}

std::string ReplyFrame(const std::string &payload, bool command) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  // Two's-complement negation marks a command's reply. For example, a 5-byte payload gives the
  // length bytes FF FF FF FB.
  if (command) n = ~n + 1;
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (24 - 8 * i));
  return frame + payload;
}

std::string CompressToFrame(const std::string &text, bool command) {
  return ReplyFrame(CompressToBlock(text), command);
}

}  // namespace orvik_test
