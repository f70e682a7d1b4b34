// search_server's parts without a socket: text encodings, the tokenizer, the
// FTS5 index (loading, budgets, parallel searches), request handling and
// frames. search_server_program_test.cpp runs the program over TCP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SearchIndex.h"
#include "ServerLog.h"
#include "ServerProtocol.h"
#include "TextEncoding.h"
#include "Tokenizer.h"
#include "WorkerPool.h"
#include "gb_text.h"
#include "process_util.h"
#include "test_paths.h"

namespace {

using namespace search_server;
using orvik_test::GB;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

// ---------------------------------------------------------------- encodings

TEST(ServerEncoding, Utf8Validity) {
  struct {
    std::string bytes;
    bool bValid;
  } cases[] = {
      {"plain ascii", true},
      {"北京", true},
      {GB("北京"), false},
      {"\xC0\x80", false},          // overlong NUL
      {"\xED\xA0\x80", false},      // surrogate
      {"\xE5\x8C", false},          // cut short
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsValidUtf8(c.bytes), c.bValid) << orvik_test::Hex(c.bytes);
}

TEST(ServerEncoding, GbAndUtf8RoundTrip) {
  const std::string sText = "北京 Beijing 长城，茶。";
  EXPECT_EQ(Utf8ToGb(sText), GB(sText));
  EXPECT_EQ(GbToUtf8(GB(sText)), sText);
  EXPECT_EQ(ToUtf8(GB(sText)), sText);
  EXPECT_EQ(ToUtf8(sText), sText);
}

TEST(ServerEncoding, CharactersOutsideGb2312AreReplaced) {
  EXPECT_EQ(Utf8ToGb("a\xE2\x82\xAC" "b"), "a?b");            // euro sign
  EXPECT_EQ(Utf8ToGb("\xF0\x9F\x98\x80北"), "?" + GB("北"));  // emoji
  // Bytes that are no GB character become U+FFFD; the rest survives.
  EXPECT_EQ(GbToUtf8("x\xFF" "y" + GB("京")), "x\xEF\xBF\xBD" "y京");
  EXPECT_EQ(GbToUtf8("\xB1\x20" "z"), "\xEF\xBF\xBD z");  // lead byte alone
  EXPECT_EQ(GbToUtf8(GB("北") + "\xB1"), "北\xEF\xBF\xBD");   // cut at the end
}

// The table-driven conversion against iconv itself, for every GBK pair and
// every byte read alone.
TEST(ServerEncoding, GbConversionAgreesWithIconvEverywhere) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto viaIconv = [cd](const std::string &in) {
    char out[16];
    char *pIn = const_cast<char *>(in.data());
    char *pOut = out;
    size_t nIn = in.size(), nOut = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
    return r == static_cast<size_t>(-1) ? std::string("\xEF\xBF\xBD")
                                        : std::string(out, sizeof out - nOut);
  };
  int nMapped = 0;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const std::string one(1, static_cast<char>(lead));
    EXPECT_EQ(GbToUtf8(one), viaIconv(one)) << orvik_test::Hex(one);
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F || lead == 0x80 || lead == 0xFF) continue;
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string want = viaIconv(pair);
      ASSERT_EQ(GbToUtf8(pair), want) << orvik_test::Hex(pair);
      if (want != "\xEF\xBF\xBD") {
        ++nMapped;
        if (Utf8ToGb(want) != "?" && lead >= 0xA1 && trail >= 0xA1) {
          EXPECT_EQ(GbToUtf8(Utf8ToGb(want)), want) << orvik_test::Hex(pair);
        }
      }
    }
  }
  iconv_close(cd);
  EXPECT_GT(nMapped, 21000);  // GBK has 21,886 characters
}

// Malformed input of any length converts in one pass: every byte of a
// megabyte of 0xFF becomes one U+FFFD.
TEST(ServerEncoding, MalformedBytesConvertOneByOne) {
  const std::string bad(1 << 20, '\xFF');
  EXPECT_TRUE(IsGb2312Text(bad));
  const std::string utf8 = GbToUtf8(bad);
  ASSERT_EQ(utf8.size(), 3u << 20);
  EXPECT_EQ(utf8.substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToGb(std::string(1000, '\xFF')), std::string(1000, '?'));
  // What a non-character becomes can be chosen (queries take a space).
  EXPECT_EQ(GbToUtf8(GB("北") + "\xFF" + GB("京") + "\x81", U' '), "北 京 ");
}

TEST(ServerEncoding, ShortGb2312TextThatIsAlsoUtf8) {
  struct {
    std::string bytes;
    bool bGb;
  } cases[] = {
      {GB("说"), true},            // CB B5: also the UTF-8 of U+02F5
      {GB("说 话"), true},
      {GB("北京"), true},           // not valid UTF-8 at all
      {"说", false},               // UTF-8 Chinese: three bytes a character
      {"caf\xC3\xA9", false},      // é next to a letter: UTF-8 Latin
      // Next to an ASCII letter or digit a pair is taken as UTF-8; next to
      // other ASCII bytes it may be GB2312.
      {"Z" + GB("说"), false},
      {GB("说") + "9", false},
      {"@" + GB("说"), true},
      {"[" + GB("说"), true},
      {GB("说") + "`", true},
      {"\xC3\xA9t\xC3\xA9", false},
      {"\xCB\x80", false},         // second byte below A1: not an ideograph
      {"\xC2\xA9", false},         // ©: Latin-1 stays UTF-8
      {"\xC2\xB0 \xC2\xA9", false},
      // Letters of one alphabet whose GB2312 reading is not common hanzi
      // alone stay UTF-8; common hanzi stay GB2312.
      {"\xCE\xA9", false},         // Ω (惟)
      {"\xCE\xBA\xCE\xB1\xCE\xB9", false},  // και (魏伪喂)
      {"\xD0\xB4\xD0\xB0", false},          // да (写邪)
      {"\xD0\xB4\xD0\xB0 \xCE\xBA", true},  // two alphabets: step 2 holds
      {GB("小"), true},            // D0 A1, also Cyrillic С
      {GB("学校"), true},          // D1 A7 D0 A3, also Cyrillic ѧУ
      {GB("写 小"), true},
      {GB("为"), true},            // CE AA, also Greek Ϊ
      {GB("写邪"), false},         // the cost: 邪 is not common
      // Words of two alphabets side by side stay UTF-8; two alphabets
      // inside one word are hanzi.
      {"\xCE\xBA\xCE\xB1\xCE\xB9 \xD0\xB4\xD0\xB0", false},  // και да
      {"\xCE\xBC\xCE\xAD\xCE\xBB\xCE\xB9 \xCE\xB3\xCE\xAC\xCE\xBB\xCE\xB1\n"
       "\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB0 \xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0",
       false},                                              // μέλι γάλα / вода книга
      {"\xCE\xBA\xCE\xB1\xCE\xB9\xD0\xB4\xD0\xB0", true},   // καιда
      {GB("学习"), true},          // D1 A7 CF B0: Cyrillic ѧ and Greek ϰ
      {"Αθήνα Москва", false},     // most letters read as no GB2312 pair
      // A Greek or Cyrillic letter glued to an ASCII letter is a hanzi,
      // common or not; a Latin one stays UTF-8. A digit leaves the pair to
      // its word.
      {GB("学习Python"), true},
      {GB("Python3学习"), true},
      {GB("维C"), true},           // CE AC C: also άC
      {GB("锌Zn"), true},          // D0 BF: also п, and 锌 is not common
      {GB("5元"), true},           // D4 AA: also Cyrillic Ԫ, 元 is common
      {GB("要3元"), true},
      {"5\xD0\xBA\xD0\xB3", false},  // 5кг (5泻谐)
      {"2\xCE\xB7", false},            // 2η (2畏)
      {"\xC4\xB0stanbul", false},  // İstanbul
      {GB("北京Beijing"), true},   // not valid UTF-8 at all
      {GB("第3章"), true},
      {"北京Beijing", false},
      {"第3章", false},
      {"Beijing 2008", false},
      {"tea", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsGb2312Text(c.bytes), c.bGb) << orvik_test::Hex(c.bytes);
  EXPECT_EQ(ToUtf8(GB("说")), "说");
  EXPECT_EQ(ToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

// ---------------------------------------------------------------- tokenizer

std::string Tokens(const std::string &s, TokenMode mode) {
  std::string out;
  Tokenize(s.data(), s.size(), mode, [&out](const Token &t) {
    if (!out.empty()) out += t.bColocated ? "=" : " ";
    out += t.sText;
    return true;
  });
  return out;
}

TEST(ServerTokenizer, OneRuleForDocumentsAndQueries) {
  struct {
    const char *sIn;
    const char *sDocument;  // "=" joins tokens at the same position
    const char *sQuery;
  } cases[] = {
      {"Green TEA", "green tea", "green tea"},
      {"北京大学", "北京=北 京大=京 大学=大 学", "北京 京大 大学"},
      {"京", "京", "京"},
      {"北京, 上海!", "北京=北 京 上海=上 海", "北京 上海"},
      {"tea北京", "tea 北京=北 京", "tea 北京"},
      // Symbols separate words and are dropped, whatever their block.
      {"tea \xE2\x82\xAC", "tea", "tea"},                 // €
      {"北京 \xE2\x84\xA2", "北京=北 京", "北京"},          // ™
      {"a\xC2\xA9" "b\xC2\xB0" "c", "a b c", "a b c"},     // © °
      {"tea\xF0\x9F\x8D\xB5" "cup", "tea cup", "tea cup"}, // emoji
      // A combining mark stays in its word and is dropped alone.
      {"Cafe\xCC\x81 \xCC\x81", "cafe\xCC\x81", "cafe\xCC\x81"},
      // Case folding beyond ASCII.
      {"\xC3\x89T\xC3\x89 \xCE\xA9 \xD0\x9C\xD0\xB8\xD1\x80",
       "\xC3\xA9t\xC3\xA9 \xCF\x89 \xD0\xBC\xD0\xB8\xD1\x80",
       "\xC3\xA9t\xC3\xA9 \xCF\x89 \xD0\xBC\xD0\xB8\xD1\x80"},
      {"\xFF\xFE", "", ""},  // malformed bytes are no characters
      {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Tokens(c.sIn, TokenMode::kDocument), c.sDocument) << c.sIn;
    EXPECT_EQ(Tokens(c.sIn, TokenMode::kQuery), c.sQuery) << c.sIn;
  }
}

// A query's malformed bytes become spaces rather than U+FFFD: both separate
// words, so the query's tokens are the same.
TEST(ServerTokenizer, MalformedBytesSeparateAsSpacesDo) {
  for (const std::string &gb :
       {GB("北") + "\xFF" + GB("京"), std::string("te\xFF" "a\x80\x81 cup"),
        GB("北京") + "\xFFtea\xFE", std::string(100, '\xFF')}) {
    EXPECT_EQ(Tokens(GbToUtf8(gb, U' '), TokenMode::kQuery),
              Tokens(GbToUtf8(gb), TokenMode::kQuery));
  }
}

// The classes the tokenizer looks up (a table for the first plane, two
// ranges beyond it) are the rule's, for every code point.
TEST(ServerTokenizer, EveryCodePointHasItsRuleClass) {
  size_t nWrong = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (ClassOf(cp) != ClassByRule(cp) && ++nWrong <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp);
  }
  EXPECT_EQ(nWrong, 0u);
}

// A word is kept by its first kMaxWordBytes bytes, whole characters only;
// its token still spans the whole word in the source.
TEST(ServerTokenizer, LongWordsKeepTheirFirstBytes) {
  const std::string e = "\xC3\xA9", E = "\xC3\x89";  // é, É
  auto times = [](const std::string &unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct {
    std::string sIn;
    std::string sToken;
    size_t nKeptEnd;
  } cases[] = {
      {std::string(256, 'a'), std::string(256, 'a'), 256},
      {std::string(257, 'a'), std::string(256, 'a'), 256},
      {std::string(300, 'Q'), std::string(256, 'q'), 256},
      {times(E, 200), times(e, 128), 256},
      {"a" + times(e, 200), "a" + times(e, 127), 255},  // é would end past 256
      {std::string(255, 'x') + e + "yz", std::string(255, 'x'), 255},
      {std::string(254, 'x') + "\xCC\x81", std::string(254, 'x') + "\xCC\x81", 256},
      {"a" + times(e, 127) + "\xCC\x81", "a" + times(e, 127), 255},  // mark past 256
      // Beyond the first plane: U+1D400 (four bytes) is a word character.
      {times("\xF0\x9D\x90\x80", 100), times("\xF0\x9D\x90\x80", 64), 256},
  };
  for (const auto &c : cases) {
    for (TokenMode mode : {TokenMode::kDocument, TokenMode::kQuery}) {
      std::vector<Token> tokens;
      Tokenize(c.sIn.data(), c.sIn.size(), mode, [&](const Token &t) {
        tokens.push_back(t);
        return true;
      });
      ASSERT_EQ(tokens.size(), 1u) << c.sIn;
      EXPECT_EQ(tokens[0].sText, c.sToken) << c.sIn;
      EXPECT_LE(tokens[0].sText.size(), kMaxWordBytes);
      EXPECT_EQ(tokens[0].nStart, 0u);
      EXPECT_EQ(tokens[0].nEnd, c.sIn.size());
      EXPECT_EQ(tokens[0].nKeptEnd, c.nKeptEnd) << c.sIn;
    }
  }
  // The query's phrase is the part kept, which reads back as the same token.
  const QueryTerms terms = SplitQuery("tea " + std::string(1 << 20, 'W') + " cup", 64);
  ASSERT_EQ(terms.phrases.size(), 3u);
  EXPECT_EQ(terms.phrases[1].sRaw, std::string(256, 'W'));
  EXPECT_EQ(Tokens(terms.phrases[1].sRaw, TokenMode::kQuery), std::string(256, 'w'));
  EXPECT_EQ(terms.phrases[2].sRaw, "cup");
}

TEST(ServerTokenizer, MatchExpressionQuotesEveryPhrase) {
  struct {
    const char *sQuery;
    const char *sExpr;
  } cases[] = {
      {"tea", "\"tea\""},
      {"green tea", "\"green\" AND \"tea\""},
      {"a\" OR b* NEAR(c)", "\"a\" AND \"OR\" AND \"b\" AND \"NEAR\" AND \"c\""},
      {"北京", "\"北京\""},
      {"北京大学", "\"北京大学\""},
      {"京", "\"京\""},
      {"tea北京", "\"tea\" AND \"北京\""},
      {"'; DROP TABLE docs; --", "\"DROP\" AND \"TABLE\" AND \"docs\""},
      {"!!! ，。 \xE2\x82\xAC", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BuildMatchExpression(SplitQuery(c.sQuery, kMaxQueryTokens)), c.sExpr)
        << c.sQuery;
}

TEST(ServerTokenizer, TermCapStopsEarly) {
  struct {
    std::string sQuery;
    size_t nTokens;
    bool bTooMany;
  } cases[] = {
      {"a b c", 3, false},
      {"北京大学", 3, false},  // three bigrams
      {std::string(1 << 20, 'a'), 1, false},
      {[] { std::string s; for (int i = 0; i < 64; ++i) s += "w "; return s; }(), 64, false},
      {[] { std::string s; for (int i = 0; i < 500000; ++i) s += "a "; return s; }(), 65, true},
      {[] { std::string s; for (int i = 0; i < 66; ++i) s += "北"; return s; }(), 65, true},
  };
  for (const auto &c : cases) {
    const QueryTerms terms = SplitQuery(c.sQuery, kMaxQueryTokens);
    EXPECT_EQ(terms.nTokens, c.nTokens) << c.sQuery.substr(0, 20);
    EXPECT_EQ(terms.bTooMany, c.bTooMany) << c.sQuery.substr(0, 20);
  }
}

// -------------------------------------------------------- index and handler

// A small corpus: English and Chinese, GB2312 and UTF-8 files.
class ServerIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBinaryFile(dir_.File("a_utf8.txt"),
                    "Beijing & <friends>\nThe 北京 hutongs are old.\n");
    WriteBinaryFile(dir_.File("b_gb.txt"),
                    GB("北京小吃\n北京烤鸭很好吃，Beijing duck.\n"));
    WriteBinaryFile(dir_.File("c_gb.txt"), GB("上海\n外滩的夜景。\n"));
    WriteBinaryFile(dir_.File("d_tea.txt"), "Tea\r\nGreen tea and black tea.\n");
    WriteBinaryFile(dir_.File(".hidden"), "Beijing hidden\n");
    for (int i = 0; i < 5; ++i)
      WriteBinaryFile(dir_.File("page" + std::to_string(i) + ".txt"),
                      "Page " + std::to_string(i) + "\npaging test\n");
    WriteBinaryFile(dir_.File("e_said.txt"), GB("说话\n他说。\n"));
    std::string sError;
    LoadReport report;
    ASSERT_TRUE(index_.Load(dir_.path(), report, sError)) << sError;
    ASSERT_EQ(report.nDocs, 10u);
    EXPECT_TRUE(report.skipped.empty());
  }
  Reply Ask(const std::string &sQuery, int nStart = 0, int nCount = 30,
            bool bMaintenance = true) {
    RequestBody body;
    body.nStart = nStart;
    body.nPageCount = nCount;
    body.sText = "<index><no>1</no><cmd>" + sQuery + "</cmd></index>";
    RequestOrigin origin;
    origin.bMaintenanceAllowed = bMaintenance;
    return HandleRequest(index_, dir_.path(), body, origin);
  }
  static std::vector<std::string> Ids(const std::string &sReply) {
    std::vector<std::string> ids;
    for (size_t at = sReply.find("<id>"); at != std::string::npos;
         at = sReply.find("<id>", at + 1))
      ids.push_back(sReply.substr(at + 4, sReply.find("</id>", at) - at - 4));
    return ids;
  }
  static std::string Total(const std::string &sReply) {
    const size_t at = sReply.find("<total>");
    return at == std::string::npos
               ? "?"
               : sReply.substr(at + 7, sReply.find("</total>") - at - 7);
  }
  TempDir dir_;
  SearchIndex index_;
};

TEST_F(ServerIndexTest, EnglishAndChineseQueries) {
  struct {
    std::string sQuery;
    std::vector<std::string> ids;  // sorted
  } cases[] = {
      {"beijing", {"a_utf8.txt", "b_gb.txt"}},
      {"BEIJING", {"a_utf8.txt", "b_gb.txt"}},
      {"北京", {"a_utf8.txt", "b_gb.txt"}},
      {"烤鸭", {"b_gb.txt"}},
      {"外滩", {"c_gb.txt"}},
      {"滩", {"c_gb.txt"}},
      {"green tea", {"d_tea.txt"}},
      {"beijing 烤鸭", {"b_gb.txt"}},
      {"京北", {}},  // a bigram that occurs nowhere
      {"nothing", {}},
      {"", {}},
      // Symbols are ignored in queries as in documents.
      {"tea \xE2\x82\xAC", {"d_tea.txt"}},                 // €
      {"北京 \xE2\x84\xA2", {"a_utf8.txt", "b_gb.txt"}},    // ™
      {"\xF0\x9F\x98\x80 tea", {"d_tea.txt"}},             // emoji
      {"tea \xCC\x81", {"d_tea.txt"}},                      // combining accent alone
      {"tea \xC2\xA9 \xC2\xB0", {"d_tea.txt"}},            // © °
      {"friends&", {"a_utf8.txt"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.sQuery);
    const Reply r = Ask(c.sQuery);
    EXPECT_FALSE(r.bCommand);
    auto ids = Ids(r.sText);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << r.sText;
    EXPECT_EQ(Total(r.sText), std::to_string(c.ids.size()));
  }
}

TEST_F(ServerIndexTest, Gb2312QueryFindsTheSameAndGetsGb2312Back) {
  const Reply rUtf8 = Ask("北京");
  const Reply rGb = Ask(GB("北京"));
  EXPECT_EQ(Ids(rGb.sText), Ids(rUtf8.sText));
  EXPECT_FALSE(IsValidUtf8(rGb.sText));
  EXPECT_EQ(GbToUtf8(rGb.sText), rUtf8.sText);
  EXPECT_NE(rUtf8.sText.find("<title>北京小吃</title>"), std::string::npos) << rUtf8.sText;
}

TEST_F(ServerIndexTest, ShortGb2312QueryGetsGb2312Back) {
  const Reply r = Ask(GB("说"));
  EXPECT_EQ(Ids(r.sText), std::vector<std::string>{"e_said.txt"}) << r.sText;
  EXPECT_NE(r.sText.find(GB("<title>说话</title>")), std::string::npos) << r.sText;
  EXPECT_EQ(Ids(Ask("说").sText), std::vector<std::string>{"e_said.txt"});
  EXPECT_NE(Ask("说").sText.find("<title>说话</title>"), std::string::npos);
}

TEST_F(ServerIndexTest, QueriesOverTheTermCapAreRefused) {
  std::string s64, s65;
  for (int i = 0; i < 64; ++i) s64 += "tea ";
  s65 = s64 + "green";
  EXPECT_EQ(Ids(Ask(s64).sText), std::vector<std::string>{"d_tea.txt"});
  EXPECT_EQ(Ask(s65).sText, "error: query has more than 64 terms\n");
  std::string sHuge;
  for (int i = 0; i < 500000; ++i) sHuge += "a ";
  const Reply r = Ask(sHuge);
  EXPECT_EQ(r.sText, "error: query has more than 64 terms\n");
  EXPECT_FALSE(r.bCommand);
}

TEST_F(ServerIndexTest, MaintenanceOnlyWhenAllowed) {
  struct {
    const char *sCommand;
    const char *sRefusal;  // null: obeyed even so
  } cases[] = {
      {"[CMD] RELOAD ", "error: not allowed\n"},
      {"[CMD] quit ", "error: not allowed\n"},
      {"[CMD] VER ", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sCommand);
    const Reply r = Ask(c.sCommand, 0, 30, false);
    EXPECT_TRUE(r.bCommand);
    EXPECT_FALSE(r.bQuit);
    if (c.sRefusal != nullptr) EXPECT_EQ(r.sText, c.sRefusal);
    else EXPECT_EQ(r.sText, VersionText() + "\n");
  }
}

TEST_F(ServerIndexTest, ReplyEscapesMarkup) {
  const Reply r = Ask("friends");
  EXPECT_NE(r.sText.find("<title>Beijing &amp; &lt;friends&gt;</title>"),
            std::string::npos) << r.sText;
  EXPECT_EQ(r.sText.back(), '\n');
  // Title lines lose their carriage return.
  EXPECT_NE(Ask("tea").sText.find("<title>Tea</title>"), std::string::npos);
}

TEST_F(ServerIndexTest, Paging) {
  struct {
    int nStart, nCount;
    size_t nDocs;
  } cases[] = {{0, 2, 2}, {2, 2, 2}, {4, 2, 1}, {5, 2, 0}, {0, 0, 0},
               {-3, 2, 2}, {0, -1, 0}, {0, 300, 5}};
  std::vector<std::string> seen;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.nStart) + "/" + std::to_string(c.nCount));
    const Reply r = Ask("paging", c.nStart, c.nCount);
    EXPECT_EQ(Total(r.sText), "5");
    const auto ids = Ids(r.sText);
    EXPECT_EQ(ids.size(), c.nDocs) << r.sText;
    if (c.nStart >= 0 && c.nCount == 2) seen.insert(seen.end(), ids.begin(), ids.end());
  }
  // The pages 0-1, 2-3 and 4 together list every document once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"page0.txt", "page1.txt", "page2.txt",
                                            "page3.txt", "page4.txt"}));
}

TEST_F(ServerIndexTest, Commands) {
  Reply r = Ask("[CMD] VER ");
  EXPECT_TRUE(r.bCommand);
  EXPECT_EQ(r.sText, VersionText() + "\n");
  EXPECT_EQ(r.sText.rfind("search_server ", 0), 0u);

  r = Ask("[CMD] version ");  // the console sends any word beginning with VER
  EXPECT_TRUE(r.bCommand);
  EXPECT_EQ(r.sText, "error: unknown command version\n");

  r = Ask("[CMD] FOO 1 2 ");
  EXPECT_TRUE(r.bCommand);
  EXPECT_FALSE(r.bQuit);
  EXPECT_EQ(r.sText, "error: unknown command FOO\n");

  r = Ask("[CMD] ");
  EXPECT_EQ(r.sText, "error: empty command\n");

  // An error reply shows at most 32 bytes of the word it refuses, controls
  // as '?'.
  struct {
    std::string sWord;
    std::string sShown;
  } echoes[] = {
      {std::string(32, 'W'), std::string(32, 'W')},
      {std::string(1 << 20, 'W'), std::string(32, 'W') + "..."},
      {"A\x01\x1b[2J\x7f", "A??[2J?"},
  };
  for (const auto &e : echoes) {
    r = Ask("[CMD] " + e.sWord + " ");
    EXPECT_EQ(r.sText, "error: unknown command " + e.sShown + "\n");
  }

  WriteBinaryFile(dir_.File("new.txt"), "Fresh\nzebra crossing\n");
  EXPECT_EQ(Ids(Ask("zebra").sText).size(), 0u);
  r = Ask("[CMD] reload ");
  EXPECT_TRUE(r.bCommand);
  EXPECT_EQ(r.sText, "reloaded 11 documents\n");
  EXPECT_EQ(Ids(Ask("zebra").sText), std::vector<std::string>{"new.txt"});

  r = Ask("[CMD] QUIT ");
  EXPECT_TRUE(r.bCommand);
  EXPECT_TRUE(r.bQuit);
}

TEST_F(ServerIndexTest, FailedReloadKeepsTheIndex) {
  RequestBody body;
  body.sText = "<index><no>1</no><cmd>[CMD] RELOAD </cmd></index>";
  const Reply r = HandleRequest(index_, dir_.File("gone"), body);
  EXPECT_EQ(r.sText.rfind("error: reload failed: cannot open corpus folder", 0), 0u)
      << r.sText;
  EXPECT_EQ(Ids(Ask("beijing").sText).size(), 2u);
}

TEST_F(ServerIndexTest, TextsOtherThanTheEnvelope) {
  RequestBody body;
  body.nPageCount = 30;
  body.sText = "tea";  // no envelope: the whole text is the query
  EXPECT_EQ(Ids(HandleRequest(index_, dir_.path(), body).sText),
            std::vector<std::string>{"d_tea.txt"});
  body.sText = "<index><no>1</no><query>tea</query></index>";
  EXPECT_EQ(HandleRequest(index_, dir_.path(), body).sText,
            "error: envelope without <cmd>...</cmd>\n");
}

// Greek and Russian words whose UTF-8 also reads as GB2312 hanzi find their
// documents, and a GB2312 query of common hanzi with the same kind of bytes
// finds its own.
TEST(ServerIndex, OneAlphabetQueriesAreNotTakenForGb2312) {
  TempDir dir;
  WriteBinaryFile(dir.File("greek.txt"), "Greek\nτσάι και καφές\n");
  WriteBinaryFile(dir.File("russian.txt"), "Russian\nда и нет\n");
  WriteBinaryFile(dir.File("school.txt"), GB("学校\n小学校。\n"));
  SearchIndex index;
  LoadReport report;
  std::string sError;
  ASSERT_TRUE(index.Load(dir.path(), report, sError)) << sError;
  struct {
    std::string sQuery;
    const char *sId;
  } cases[] = {{"και", "greek.txt"}, {"да", "russian.txt"}, {GB("学校"), "school.txt"},
               {GB("小"), "school.txt"}};
  for (const auto &c : cases) {
    RequestBody body;
    body.nPageCount = 10;
    body.sText = c.sQuery;
    const Reply r = HandleRequest(index, dir.path(), body);
    const std::string sUtf8 = ToUtf8(r.sText);
    EXPECT_NE(sUtf8.find(std::string("<total>1</total>")), std::string::npos)
        << orvik_test::Hex(c.sQuery) << " " << sUtf8;
    EXPECT_NE(sUtf8.find(std::string("<id>") + c.sId + "</id>"), std::string::npos) << sUtf8;
  }
}

// A document's long word is found by a query of the same word, and by one
// that goes on alike for a megabyte; a word that differs within its first
// kMaxWordBytes bytes finds nothing.
TEST(ServerIndex, LongWordsAreFoundByTheirFirstBytes) {
  TempDir dir;
  const std::string sWord = std::string(200, 'k') + std::string(200, 'm');
  WriteBinaryFile(dir.File("long.txt"), "Long\nbefore " + sWord + " after\n");
  WriteBinaryFile(dir.File("other.txt"), "Other\nnothing long here\n");
  SearchIndex index;
  LoadReport report;
  std::string sError;
  ASSERT_TRUE(index.Load(dir.path(), report, sError)) << sError;
  struct {
    std::string sQuery;
    long long nTotal;
  } cases[] = {
      {sWord, 1},
      {"before " + sWord, 1},
      {std::string(200, 'K') + std::string((1 << 20) - 300, 'M'), 1},
      {std::string(199, 'k') + std::string(200, 'm'), 0},
      {sWord + " nothing", 0},
  };
  for (const auto &c : cases) {
    SearchResult result;
    ASSERT_EQ(index.Search(c.sQuery, 0, 10, result, sError), SearchStatus::kOk) << sError;
    EXPECT_EQ(result.nTotal, c.nTotal) << c.sQuery.substr(0, 40);
    if (c.nTotal == 1) {
      ASSERT_EQ(result.hits.size(), 1u);
      EXPECT_EQ(result.hits[0].sName, "long.txt");
    }
  }
}

TEST(ServerIndex, MissingFolderIsAnError) {
  SearchIndex index;
  std::string sError;
  LoadReport report;
  EXPECT_FALSE(index.Load("/nonexistent/folder", report, sError));
  EXPECT_EQ(sError, "cannot open corpus folder /nonexistent/folder");
  SearchResult result;
  EXPECT_EQ(index.Search("tea", 0, 10, result, sError), SearchStatus::kOk);
  EXPECT_EQ(result.nTotal, 0);
}

TEST(ServerIndex, LinksLeadingOutsideTheCorpusAreSkipped) {
  TempDir outside, corpus;
  WriteBinaryFile(outside.File("secret.txt"), "Secret\npassword zebra\n");
  WriteBinaryFile(corpus.File("inner.txt"), "Inner\nyak giraffe\n");
  ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), corpus.File("leak.txt").c_str()), 0);
  ASSERT_EQ(symlink("inner.txt", corpus.File("alias.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), corpus.File("dir_link").c_str()), 0);
  SearchIndex index;
  LoadReport report;
  std::string sError;
  ASSERT_TRUE(index.Load(corpus.path(), report, sError)) << sError;
  EXPECT_EQ(report.nDocs, 2u);  // inner.txt and the link to it
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"dir_link: the link leads outside the corpus folder",
                                      "leak.txt: the link leads outside the corpus folder"}));
  SearchResult result;
  EXPECT_EQ(index.Search("zebra", 0, 10, result, sError), SearchStatus::kOk);
  EXPECT_EQ(result.nTotal, 0);
  EXPECT_EQ(index.Search("giraffe", 0, 10, result, sError), SearchStatus::kOk);
  EXPECT_EQ(result.nTotal, 2);
}

// Run in a child without root's power to read anything: the file is
// skipped with a reason, the rest is indexed, and a failed reload later
// keeps the index.
TEST(ServerIndexDeathTest, UnreadableFilesAreSkipped) {
  TempDir corpus;
  WriteBinaryFile(corpus.File("open.txt"), "Open\nkiwi\n");
  WriteBinaryFile(corpus.File("shut.txt"), "Shut\nkiwi mango\n");
  ASSERT_EQ(chmod(corpus.File("shut.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod(corpus.path().c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        SearchIndex index;
        LoadReport report;
        std::string sError;
        if (!index.Load(corpus.path(), report, sError)) _exit(4);
        if (report.nDocs != 1 || report.skipped.size() != 1) _exit(5);
        fprintf(stderr, "%s\n", report.skipped[0].c_str());
        SearchResult result;
        index.Search("kiwi", 0, 10, result, sError);
        _exit(result.nTotal == 1 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "shut.txt: cannot read: open: Permission denied");
}

// Enough documents that a search runs well past the budget check interval.
class ServerBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 400; ++i)
      WriteBinaryFile(dir_.File("d" + std::to_string(i) + ".txt"),
                      "Doc " + std::to_string(i) + "\ncommon words here and there\n");
    std::string sError;
    LoadReport report;
    ASSERT_TRUE(index_.Load(dir_.path(), report, sError)) << sError;
  }
  TempDir dir_;
  SearchIndex index_{2};
};

TEST_F(ServerBudgetTest, SearchesGiveUpOverTheBudget) {
  SearchResult result;
  std::string sError;
  ASSERT_EQ(index_.Search("common words", 0, 1000, result, sError), SearchStatus::kOk);
  EXPECT_EQ(result.nTotal, 400);
  index_.SetSearchBudget(std::chrono::milliseconds(0));
  EXPECT_EQ(index_.Search("common words", 0, 1000, result, sError), SearchStatus::kTimedOut);
  EXPECT_EQ(sError, "search took longer than 0 ms");
  EXPECT_TRUE(result.hits.empty());
  index_.SetSearchBudget(std::chrono::milliseconds(60000));
  EXPECT_EQ(index_.Search("common", 0, 1000, result, sError), SearchStatus::kOk);
  std::atomic<bool> bCancelled{true};
  EXPECT_EQ(index_.Search("common", 0, 1000, result, sError, &bCancelled),
            SearchStatus::kCancelled);
  EXPECT_EQ(sError, "search cancelled");
  bCancelled.store(false);
  EXPECT_EQ(index_.Search("common", 0, 1000, result, sError, &bCancelled), SearchStatus::kOk);
  index_.Interrupt();
  EXPECT_EQ(index_.Search("common", 0, 1000, result, sError), SearchStatus::kTimedOut);
}

// A search's cost is known before it runs: the matches of its rarest term
// ranked, a snippet for each of them the page holds, a little for each term
// and for each entry of the terms' document lists.
TEST_F(ServerBudgetTest, CostIsEstimatedFromTheIndex) {
  WriteBinaryFile(dir_.File("rare.txt"), "Rare\nzebra\n");
  std::string sError;
  LoadReport report;
  ASSERT_TRUE(index_.Load(dir_.path(), report, sError)) << sError;
  const long long nList = kListEntriesPerCost;
  struct Case {
    const char *sQuery;
    int nLimit;
    long long nCost;
  } cases[] = {
      {"zebra", 30, 1 + kSnippetCost + kTermCost + 1 / nList},
      {"common", 30, 400 + 30 * kSnippetCost + kTermCost + 400 / nList},
      {"common words", 1000, 400 + 400 * kSnippetCost + 2 * kTermCost + 800 / nList},
      // A rare term bounds the matches, however common the others are.
      {"common zebra", 1000, 1 + kSnippetCost + 2 * kTermCost + 401 / nList},
      {"nowhere", 30, kTermCost},
      {"", 30, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(index_.EstimateCost(c.sQuery, c.nLimit), c.nCost) << c.sQuery << " " << c.nLimit;
  std::string sTooMany;
  for (int i = 0; i < 70; ++i) sTooMany += "common" + std::to_string(i) + " ";
  EXPECT_EQ(index_.EstimateCost(sTooMany, 30), 0);  // refused before it runs
}

// A search whose caller gives up while it runs stops then, not only one that
// is cancelled before it begins: the flag is set once the search has run
// for a quarter of the time it takes uncancelled (here tens of
// milliseconds: 2,000 documents, a page of 1000 snippets), so a search that
// looked at the flag only when it began would finish with its result.
TEST_F(ServerBudgetTest, ConcurrentCancelStopsARunningSearch) {
  TempDir dir;
  std::string body;
  for (int i = 0; i < 20; ++i) body += "common words here and there, over and over again. ";
  for (int i = 0; i < 2000; ++i)
    WriteBinaryFile(dir.File("d" + std::to_string(i) + ".txt"), "Doc\n" + body + "\n");
  SearchIndex index(1);
  index.SetSearchBudget(std::chrono::milliseconds(600000));
  std::string sError;
  LoadReport report;
  ASSERT_TRUE(index.Load(dir.path(), report, sError)) << sError;
  using Clock = std::chrono::steady_clock;
  Clock::duration full = Clock::duration::max();  // the fastest of three
  for (int i = 0; i < 3; ++i) {
    SearchResult result;
    const auto t0 = Clock::now();
    ASSERT_EQ(index.Search("common words", 0, 1000, result, sError), SearchStatus::kOk);
    full = std::min(full, Clock::now() - t0);
  }
  std::atomic<bool> bCancelled{false}, bCalled{false};
  SearchStatus status = SearchStatus::kOk;
  std::thread searcher([&]() {
    SearchResult result;
    std::string sWhy;
    bCalled.store(true);
    status = index.Search("common words", 0, 1000, result, sWhy, &bCancelled);
  });
  while (!bCalled.load()) std::this_thread::yield();
  std::this_thread::sleep_for(full / 4);
  bCancelled.store(true);
  searcher.join();
  EXPECT_EQ(status, SearchStatus::kCancelled)
      << "uncancelled it takes " << std::chrono::duration<double>(full).count() << " s";
}

TEST_F(ServerBudgetTest, ConcurrentSearchesAndReloads) {
  std::atomic<int> nBad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&]() {
      for (int i = 0; i < 30; ++i) {
        SearchResult result;
        std::string sError;
        if (index_.Search("common", 0, 5, result, sError) != SearchStatus::kOk ||
            result.nTotal != 400 || result.hits.size() != 5)
          ++nBad;
      }
    });
  }
  threads.emplace_back([&]() {
    for (int i = 0; i < 3; ++i) {
      LoadReport report;
      std::string sError;
      if (!index_.Load(dir_.path(), report, sError)) ++nBad;
    }
  });
  for (auto &th : threads) th.join();
  EXPECT_EQ(nBad.load(), 0);
}

// ------------------------------------------------------ queue and the log

// Holds a pool's only worker until released, so the order of what queues
// behind it can be seen.
struct BlockedPool {
  BlockedPool(size_t nMaxQueued, size_t nMaxPerSource, size_t nMaxPerShare = 1000,
              bool bReserve = false) {
    std::string sError;
    pool.SetShareLimit(nMaxPerShare);
    pool.SetReserve(bReserve);
    EXPECT_TRUE(pool.Start(1, nMaxQueued, nMaxPerSource, sError)) << sError;
    pool.Post("blocker", 0, false, [this]() {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [this]() { return bReleased; });
    });
    while (pool.Queued() != 0) std::this_thread::yield();  // the worker holds it
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bReleased = true;
    }
    released.notify_all();
  }
  bool Post(const std::string &sSource, unsigned long long nTicket,
            const std::string &sShare = std::string(),
            const std::string &sGroup = std::string()) {
    return pool.Post(
        sSource, nTicket, false,
        [this, sSource, nTicket]() {
          std::lock_guard<std::mutex> lock(mutex);
          order += sSource + std::to_string(nTicket) + " ";
          ++nRun;
          ran.notify_all();
        },
        sShare, sGroup);
  }
  std::string WaitForRuns(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    ran.wait_for(lock, std::chrono::seconds(20), [this, n]() { return nRun >= n; });
    return order;
  }
  std::mutex mutex;
  std::condition_variable released, ran;
  bool bReleased = false;
  int nRun = 0;
  std::string order;
  WorkerPool pool;
};

TEST(WorkerPoolConcurrent, SourcesTakeTurns) {
  BlockedPool p(100, 100);
  for (unsigned long long t : {1, 2, 3, 4}) EXPECT_TRUE(p.Post("a", t));
  EXPECT_TRUE(p.Post("b", 5));
  EXPECT_TRUE(p.Post("c", 6));
  EXPECT_TRUE(p.Post("b", 7));
  p.Release();
  EXPECT_EQ(p.WaitForRuns(7), "a1 b5 c6 a2 b7 a3 a4 ");
}

// Many sources of one group (a network) together take turns with a source
// of another group as one source would: they cannot crowd it out by their
// number. (Jobs this short count as one quantum of service each.)
TEST(WorkerPoolConcurrent, GroupsTakeTurnsBeforeTheirSources) {
  BlockedPool p(100, 100);
  for (unsigned long long t = 1; t <= 6; ++t)
    EXPECT_TRUE(p.Post(std::string(1, "xyz"[(t - 1) % 3]), t, "", "net"));
  for (unsigned long long t : {7, 8, 9}) EXPECT_TRUE(p.Post("n", t, "", "other"));
  p.Release();
  EXPECT_EQ(p.WaitForRuns(9), "x1 n7 y2 n8 z3 n9 x4 y5 z6 ");
}

// While the short threads are all taken, the reserve thread starts a job of
// a group that has none running, and never one of a group that has: the
// blocker's group waits for the short thread.
TEST(WorkerPoolConcurrent, TheReserveTakesOnlyGroupsWithNothingRunning) {
  BlockedPool p(100, 100, 1000, true);
  EXPECT_TRUE(p.Post("blocker", 1));  // the blocker's group (its source's own)
  EXPECT_TRUE(p.Post("light", 2));
  EXPECT_EQ(p.WaitForRuns(1), "light2 ");
  EXPECT_TRUE(p.Post("light", 3));
  EXPECT_EQ(p.WaitForRuns(2), "light2 light3 ");
  EXPECT_EQ(p.pool.Queued(), 1u);  // the blocker's second job still waits
  p.Release();
  EXPECT_EQ(p.WaitForRuns(3), "light2 light3 blocker1 ");
  EXPECT_EQ(p.pool.Threads(1), 3u);  // short, long and the reserve
}

TEST(WorkerPoolConcurrent, QueueIsBoundedOverallAndPerSource) {
  BlockedPool p(5, 3);
  EXPECT_TRUE(p.Post("a", 1));
  EXPECT_TRUE(p.Post("a", 2));
  EXPECT_TRUE(p.Post("a", 3));
  EXPECT_FALSE(p.Post("a", 4));  // a's three places are taken
  EXPECT_TRUE(p.Post("b", 5));
  EXPECT_TRUE(p.Post("c", 6));
  EXPECT_FALSE(p.Post("d", 7));  // five in all
  EXPECT_EQ(p.pool.Queued(), 5u);
  p.Release();
  EXPECT_EQ(p.WaitForRuns(5), "a1 b5 c6 a2 a3 ");
  EXPECT_TRUE(p.Post("d", 8));  // room again
  EXPECT_EQ(p.WaitForRuns(6), "a1 b5 c6 a2 a3 d8 ");
}

// Sources that count under one share (a client's short and long requests)
// hold at most its limit of places together; a place comes back when its
// job is taken back or begins.
TEST(WorkerPoolConcurrent, SourcesOfAShareHoldItsLimitTogether) {
  BlockedPool p(100, 100, 3);
  EXPECT_TRUE(p.Post("a-", 1, "a"));
  EXPECT_TRUE(p.Post("a+", 2, "a"));
  EXPECT_TRUE(p.Post("a-", 3, "a"));
  EXPECT_FALSE(p.Post("a+", 4, "a"));  // a's three places are taken
  EXPECT_TRUE(p.Post("b-", 5, "b"));   // another share
  EXPECT_TRUE(p.Post("r", 6));         // no share
  EXPECT_TRUE(p.pool.Cancel(2));
  EXPECT_TRUE(p.Post("a+", 7, "a"));
  EXPECT_FALSE(p.Post("a+", 8, "a"));
  p.Release();
  EXPECT_EQ(p.WaitForRuns(5), "a-1 b-5 r6 a+7 a-3 ");  // a+ queued again: at the back
  EXPECT_TRUE(p.Post("a+", 9, "a"));  // begun jobs give their places back
  EXPECT_TRUE(p.Post("a+", 10, "a"));
  EXPECT_TRUE(p.Post("a+", 11, "a"));
  EXPECT_EQ(p.WaitForRuns(8), "a-1 b-5 r6 a+7 a-3 a+9 a+10 a+11 ");
}

TEST(WorkerPoolConcurrent, CancelTakesBackOnlyWaitingJobs) {
  BlockedPool p(100, 100);
  EXPECT_TRUE(p.Post("a", 1));
  EXPECT_TRUE(p.Post("b", 2));
  EXPECT_TRUE(p.Post("a", 3));
  EXPECT_TRUE(p.pool.Cancel(2));   // b's only job: b leaves the turns
  EXPECT_FALSE(p.pool.Cancel(2));  // not twice
  EXPECT_FALSE(p.pool.Cancel(0));  // the running blocker
  EXPECT_FALSE(p.pool.Cancel(99));
  p.Release();
  EXPECT_EQ(p.WaitForRuns(2), "a1 a3 ");
  EXPECT_FALSE(p.pool.Cancel(1));  // already run
}

// Long jobs run on their own threads, n-1 of them (at least one), at a lower
// priority: with those threads held, a short job still runs at once, no
// further long job starts, and the long ones get their turns once released.
TEST(WorkerPoolConcurrent, LongJobsRunApartAtALowerPriority) {
  for (size_t n : {1, 2, 3}) {
    SCOPED_TRACE("threads for short jobs: " + std::to_string(n));
    const size_t nLongThreads = WorkerPool::LongThreads(n);
    EXPECT_EQ(nLongThreads, n > 1 ? n - 1 : 1);
    WorkerPool pool;
    std::string sError;
    ASSERT_TRUE(pool.Start(n, 100, 100, sError)) << sError;
    std::mutex mutex;
    std::condition_variable changed;
    bool bReleased = false, bShortRan = false;
    size_t nLongStarted = 0;
    int nLongPriority = 0, nShortPriority = 0;
    auto priority = []() {
      return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    const size_t nLongJobs = nLongThreads + 2;
    for (unsigned long long t = 1; t <= nLongJobs; ++t)
      ASSERT_TRUE(pool.Post("big", t, true, [&]() {
        std::unique_lock<std::mutex> lock(mutex);
        nLongPriority = priority();
        ++nLongStarted;
        changed.notify_all();
        changed.wait(lock, [&]() { return bReleased; });
      }));
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                 [&]() { return nLongStarted == nLongThreads; }));
    lock.unlock();
    ASSERT_TRUE(pool.Post("small", 100, false, [&]() {
      std::lock_guard<std::mutex> held(mutex);
      nShortPriority = priority();
      bShortRan = true;
      changed.notify_all();
    }));
    lock.lock();
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&]() { return bShortRan; }));
    EXPECT_EQ(nLongStarted, nLongThreads);
    EXPECT_EQ(nLongPriority, std::min(nShortPriority + kLongJobNice, 19));
    bReleased = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                 [&]() { return nLongStarted == nLongJobs; }));
    lock.unlock();
    pool.Stop();
  }
}

// Everything written to a pipe by a log until nothing more comes for a while.
std::string DrainPipe(int fd, int nQuietMs = 300) {
  std::string got;
  char buf[4096];
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, nQuietMs) > 0) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

size_t CountOf(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(ServerLogConcurrent, RepeatsAreCountedAndSummarised) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ServerLog log(fds[1], 1 << 20, 10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&log]() {
        for (int i = 0; i < 250; ++i)
          log.Write("bad request: connection closed after 0 of 4 bytes");
      });
    for (auto &th : threads) th.join();
    log.Write("reload failed: once");
    EXPECT_TRUE(log.Flush(std::chrono::seconds(10)));
    const std::string got = DrainPipe(fds[0]);
    // Ten lines and one count, unless the writing spanned more than a second.
    const size_t nLines =
        CountOf(got, "search_server: bad request: connection closed after 0 of 4 bytes\n");
    size_t nCounted = 0, nSummaries = 0;
    const std::string sMore = " more like this in the last second\n";
    for (size_t at = got.find(sMore); at != std::string::npos; at = got.find(sMore, at + 1)) {
      const size_t from = got.rfind("search_server: bad request: ", at) + 28;
      nCounted += std::stoul(got.substr(from, at - from));
      ++nSummaries;
    }
    EXPECT_LE(nLines, 10 * (nSummaries + 1)) << got;
    EXPECT_GE(nSummaries, 1u);
    EXPECT_EQ(nLines + nCounted, 1000u) << got;
    EXPECT_EQ(CountOf(got, "search_server: reload failed: once\n"), 1u) << got;
  }
  close(fds[0]);
  close(fds[1]);
}

// Writing never waits for the output: with nobody reading, lines beyond the
// buffer are dropped and counted, and the count is written once the reader
// comes back.
TEST(ServerLogConcurrent, FullBufferDropsLinesWithACount) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  {
    ServerLog log(fds[1], 8192, 10);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i)  // each its own kind, 60 bytes or so: 300 kB
      log.Write("skipped file" + std::to_string(i) + ": the link leads outside the folder");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(log.Flush(std::chrono::milliseconds(100)));  // the pipe is full
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find("log lines dropped") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      got += DrainPipe(fds[0], 100);
    EXPECT_TRUE(log.Flush(std::chrono::seconds(10)));
    got += DrainPipe(fds[0]);
    const size_t nWritten = CountOf(got, ": the link leads outside the folder\n");
    const size_t at = got.find(" log lines dropped (standard error is not keeping up)\n");
    ASSERT_NE(at, std::string::npos) << got.substr(0, 300);
    const size_t lineStart = got.rfind("search_server: ", at) + 15;
    const size_t nDropped = std::stoul(got.substr(lineStart, at - lineStart));
    EXPECT_GT(nDropped, 0u);
    EXPECT_EQ(nWritten + nDropped, 5000u);
  }
  close(fds[0]);
  close(fds[1]);
}

// ------------------------------------------------------------------ frames

TEST(ServerFrames, ParseRequestBody) {
  struct {
    const char *sWhat;
    std::string body;
    bool bOk;
  } cases[] = {
      {"abc", orvik_test::RequestFrame("abc", 0, 30).substr(4), true},
      {"empty text", orvik_test::RequestFrame("", -1, 300).substr(4), true},
      {"11 bytes", std::string(11, '\0'), false},
      {"text length too big", std::string("\0\0\0\0\0\0\0\0\0\0\0\x05" "abc", 15), false},
      {"text length too small", std::string("\0\0\0\0\0\0\0\0\0\0\0\x01" "abc", 15), false},
      {"negative text length", std::string("\0\0\0\0\0\0\0\0\xff\xff\xff\xff" "abc", 15), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    RequestBody body;
    std::string sError;
    EXPECT_EQ(ParseRequestBody(c.body.data(), c.body.size(), body, sError), c.bOk);
    EXPECT_EQ(sError.empty(), c.bOk) << sError;
  }
  RequestBody body;
  std::string sError;
  const std::string b = orvik_test::RequestFrame("abc", -1, 30).substr(4);
  ASSERT_TRUE(ParseRequestBody(b.data(), b.size(), body, sError));
  EXPECT_EQ(body.nStart, -1);
  EXPECT_EQ(body.nPageCount, 30);
  EXPECT_EQ(body.sText, "abc");
}

// Every frame fed whole, byte by byte, and cut short.
TEST(ServerFrames, RequestReader) {
  const std::string good = orvik_test::RequestFrame("abc", -1, 30);
  struct {
    const char *sWhat;
    std::string bytes;
    RequestReader::State state;
    std::string sError;
  } cases[] = {
      {"abc", good, RequestReader::State::kDone, ""},
      {"trailing bytes ignored", good + "xyz", RequestReader::State::kDone, ""},
      {"empty text", orvik_test::RequestFrame("", 0, 0), RequestReader::State::kDone, ""},
      {"length 11", std::string("\0\0\0\x0b", 4) + std::string(11, '\0'),
       RequestReader::State::kBad, "body length 11"},
      {"length -1", "\xff\xff\xff\xff", RequestReader::State::kBad, "body length -1"},
      {"over the cap", std::string("\0\0\x01\x01", 4), RequestReader::State::kBad,
       "body length 257"},
      {"text length disagrees",
       std::string("\0\0\0\x10" "\0\0\0\0" "\0\0\0\x1e" "\0\0\0\x09" "abcd", 20),
       RequestReader::State::kBad, "text length 9 in a body of 16 bytes"},
      {"text length disagrees, before the text",
       std::string("\0\0\0\x20" "\0\0\0\0" "\0\0\0\x1e" "\0\0\0\x09", 16),
       RequestReader::State::kBad, "text length 9 in a body of 32 bytes"},
      {"cut short", good.substr(0, good.size() - 1), RequestReader::State::kNeedMore, ""},
      {"half a head", std::string("\0\0", 2), RequestReader::State::kNeedMore, ""},
      // A NUL would cut the text short for anything reading it as a string.
      {"NUL first", orvik_test::RequestFrame(std::string("\0tea", 4), 0, 30),
       RequestReader::State::kBad, "a NUL in the text at byte 0"},
      {"NUL inside", orvik_test::RequestFrame(std::string("[CMD] QU\0IT ", 12), 0, 30),
       RequestReader::State::kBad, "a NUL in the text at byte 8"},
      {"NUL last", orvik_test::RequestFrame(std::string("tea\0", 4), 0, 30),
       RequestReader::State::kBad, "a NUL in the text at byte 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    RequestReader whole(256), bytewise(256);
    EXPECT_EQ(whole.Feed(c.bytes.data(), c.bytes.size()), c.state);
    for (char ch : c.bytes) bytewise.Feed(&ch, 1);
    EXPECT_EQ(bytewise.state(), c.state);
    EXPECT_EQ(whole.error(), c.sError);
    EXPECT_EQ(bytewise.error(), c.sError);
    if (c.state == RequestReader::State::kDone) {
      EXPECT_EQ(whole.request().sText, bytewise.request().sText);
      EXPECT_EQ(whole.request().nPageCount, bytewise.request().nPageCount);
    }
  }
  RequestReader reader(256);
  reader.Feed(good.data(), 6);
  EXPECT_EQ(reader.Incomplete(), "connection closed after 2 of 15 bytes");
  reader.Feed(good.data() + 6, good.size() - 6);
  EXPECT_EQ(reader.request().nStart, -1);
  EXPECT_EQ(reader.request().sText, "abc");
}

TEST(ServerFrames, ReplyFrames) {
  int n = 0;
  std::string sText;
  EXPECT_EQ(EncodeReplyFrame("", false), std::string(4, '\0'));
  EXPECT_EQ(EncodeReplyFrame("", true), std::string(4, '\0'));

  const std::string sShort(215, 's'), sLong(216, 'l');
  for (const std::string &s : {std::string("hello"), sShort, sLong}) {
    for (bool bCommand : {false, true}) {
      const std::string f = EncodeReplyFrame(s, bCommand);
      ASSERT_TRUE(orvik_test::DecodeReplyFrame(f, &n, &sText));
      EXPECT_EQ(sText, s);
      EXPECT_EQ(n < 0, bCommand);
      EXPECT_EQ(static_cast<size_t>(bCommand ? -n : n), f.size() - 4);
      // 3-byte header up to 215 bytes, 9-byte header above.
      EXPECT_EQ((f[4] & 0x02) != 0, s.size() > 215);
    }
  }
}

}  // namespace
