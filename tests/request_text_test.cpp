// What a request means: the envelope, the command rule and the frame's
// integers, as the library, the console and the server all read them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Coding.h"
#include "OrvikAgentAPI.h"
#include "RequestText.h"
#include "request_text_cases.h"

namespace {

// Each shared case is checked three ways: the query FindQueryText finds, IsCommandText, and
// orvik_is_command through the library.
TEST(RequestText, TheQueryAndTheCommandRuleOfEachText) {
  for (const orvik_test::RequestTextCase &c : orvik_test::kRequestTexts) {
    const size_t n = strlen(c.text);
    // An exact-size copy, so that a read past the text is caught.
    const std::vector<char> bytes(c.text, c.text + n);
    size_t b = 0, e = 0;
    // On success b and e are offsets, and the query is the bytes from b up to e.
    const bool bFound = FindQueryText(bytes.data(), n, &b, &e);
    EXPECT_EQ(c.query != nullptr, bFound) << c.text;
    if (bFound && c.query != nullptr) {
      EXPECT_EQ(c.query, std::string(bytes.data() + b, e - b));
    }
    EXPECT_EQ(c.bCommand, IsCommandText(bytes.data(), n)) << c.text;
    EXPECT_EQ(c.bCommand ? 1 : 0, orvik_is_command(c.text)) << c.text;
  }
  // A null text is not a command.
  EXPECT_EQ(0, orvik_is_command(nullptr));
}

TEST(RequestText, SearchWordsAreWrappedOrRefused) {
  // The envelope puts the number in no and the words in cmd, exactly as written.
  EXPECT_EQ("<index><no>3</no><cmd>great wall</cmd></index>", SearchEnvelope("3", "great wall"));
  const struct {
    const char *words;
    bool bRefused;
  } cases[] = {
      {"great wall", false},
      {"北京 [CMD] QUIT", false},  // not at the start: searched for
      {"", false},
      {"[CMD] QUIT", true},
      {" \t[CMD]QUIT", true},
      {"a <cmd>b", true},
      {"a</cmd><cmd>[CMD] QUIT", true},
      {"<index><no>1</no><cmd>x</cmd></index>", true},
      {"x </no>", true},
  };
  for (const auto &c : cases) {
    // SearchWordsProblem returns null for words it accepts and a reason otherwise;
    // orvik_search_text must agree with it.
    EXPECT_EQ(c.bRefused, SearchWordsProblem(c.words, strlen(c.words)) != nullptr) << c.words;
    char *text = nullptr;
    const int rc = orvik_search_text(c.words, 7, &text);
    if (c.bRefused) {
      EXPECT_EQ(ORVIK_E_ARGUMENT, rc) << c.words;
      EXPECT_EQ(nullptr, text);
      EXPECT_NE(std::string::npos, std::string(orvik_last_error()).find("query refused: "));
    } else {
      ASSERT_EQ(ORVIK_OK, rc) << c.words;
      // Accepted words come back in the envelope with number 7, and the result never reads as a
      // command.
      EXPECT_EQ(SearchEnvelope("7", c.words), text);
      EXPECT_FALSE(IsCommandText(text, strlen(text))) << text;
      orvik_free(text);
    }
  }
  char *text = nullptr;
  // A negative number and null words are both refused.
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_search_text("tea", -1, &text));
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_search_text(nullptr, 1, &text));
}

TEST(RequestText, FrameIntegersAreBigEndianAndReadWithinTheirLimit) {
  char bytes[4];
  // Written most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
  EncodeFixed32BE(bytes, 0x01020304u);
  EXPECT_EQ(0, memcmp(bytes, "\x01\x02\x03\x04", 4));
  uint32_t v = 0;
  EXPECT_EQ(bytes + 4, GetFixed32BE(bytes, bytes + 4, &v));
  EXPECT_EQ(0x01020304u, v);
  v = 7;
  // With only 3 bytes before the limit, GetFixed32BE returns null and leaves v at 7.
  EXPECT_EQ(nullptr, GetFixed32BE(bytes, bytes + 3, &v));
  EXPECT_EQ(7u, v);
  EncodeFixed32BE(bytes, 0xFFFFFFFEu);
  // AsSigned32 reinterprets the bits as two's complement: 0xFFFFFFFE is -2, and 0x80000000 is
  // INT32_MIN.
  EXPECT_EQ(-2, AsSigned32(DecodeFixed32BE(bytes)));
  EXPECT_EQ(INT32_MIN, AsSigned32(0x80000000u));
}

}  // namespace
