// QuickLZ blocks and reply frames made from a text, for tests and benchmarks
// that need a server's answer. Thread-safe (no shared state); no test
// framework, so that benchmarks link it too.
#ifndef ORVIK_TEST_QLZ_BLOCKS_H
#define ORVIK_TEST_QLZ_BLOCKS_H

#include <string>

namespace orvik_test {

// The level-1 block our compressor makes of text; an empty text gives an
// empty string (the compressor writes no block for it).
std::string CompressToBlock(const std::string &text);

// A reply frame as search_server sends it: the payload's size as a 4-byte
// big-endian length (negated for the reply to a command), then the payload.
std::string ReplyFrame(const std::string &payload, bool command = false);

// ReplyFrame(CompressToBlock(text), command).
std::string CompressToFrame(const std::string &text, bool command = false);

}  // namespace orvik_test

#endif  // ORVIK_TEST_QLZ_BLOCKS_H
