// search_server: text encodings, the FTS5 index, request handling, reply
// frames, and the running program over TCP (malformed frames, commands,
// time-outs, many clients).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SearchIndex.h"
#include "ServerProtocol.h"
#include "TextEncoding.h"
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

TEST(ServerEncoding, CjkBigramsAndUnigrams) {
  struct {
    const char *sIn;
    const char *sBigrams;
    const char *sUnigrams;
  } cases[] = {
      {"北京大学", "北京 京大 大学", "北 京 大 学"},
      {"北京, 上海!", "北京 上海", "北 京 上 海"},
      {"a北b京c", "", "北 京"},
      {"no chinese", "", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CjkBigrams(c.sIn), c.sBigrams) << c.sIn;
    EXPECT_EQ(CjkUnigrams(c.sIn), c.sUnigrams) << c.sIn;
  }
}

TEST(ServerEncoding, MatchExpressionQuotesEveryTerm) {
  struct {
    const char *sQuery;
    const char *sExpr;
  } cases[] = {
      {"tea", "{title body} : \"tea\""},
      {"green tea", "{title body} : \"green\" AND {title body} : \"tea\""},
      {"a\" OR b* NEAR(c)",
       "{title body} : \"a\" AND {title body} : \"OR\" AND {title body} : \"b\""
       " AND {title body} : \"NEAR\" AND {title body} : \"c\""},
      {"北京", "cjk2 : \"北京\""},
      {"北京大学", "cjk2 : \"北京 京大 大学\""},
      {"京", "cjk1 : \"京\""},
      {"tea北京", "{title body} : \"tea\" AND cjk2 : \"北京\""},
      {"'; DROP TABLE docs; --",
       "{title body} : \"DROP\" AND {title body} : \"TABLE\" AND "
       "{title body} : \"docs\""},
      {"!!! ，。", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(BuildMatchExpression(c.sQuery), c.sExpr) << c.sQuery;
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
    std::string sError;
    size_t n = 0;
    ASSERT_TRUE(index_.Load(dir_.path(), &n, sError)) << sError;
    ASSERT_EQ(n, 9u);
  }
  Reply Ask(const std::string &sQuery, int nStart = 0, int nCount = 30) {
    RequestBody body;
    body.nStart = nStart;
    body.nPageCount = nCount;
    body.sText = "<index><no>1</no><cmd>" + sQuery + "</cmd></index>";
    return HandleRequest(index_, dir_.path(), body);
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

  WriteBinaryFile(dir_.File("new.txt"), "Fresh\nzebra crossing\n");
  EXPECT_EQ(Ids(Ask("zebra").sText).size(), 0u);
  r = Ask("[CMD] reload ");
  EXPECT_TRUE(r.bCommand);
  EXPECT_EQ(r.sText, "reloaded 10 documents\n");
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

TEST(ServerIndex, MissingFolderIsAnError) {
  SearchIndex index;
  std::string sError;
  size_t n = 7;
  EXPECT_FALSE(index.Load("/nonexistent/folder", &n, sError));
  EXPECT_EQ(sError, "cannot open corpus folder /nonexistent/folder");
  SearchResult result;
  EXPECT_TRUE(index.Search("tea", 0, 10, result, sError));
  EXPECT_EQ(result.nTotal, 0);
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

// ------------------------------------------------------- the running server

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
    WriteBinaryFile(corpus_.File("tea2.txt"), "More tea\nBlack tea.\n");
    WriteBinaryFile(corpus_.File("bj.txt"), GB("北京\n北京烤鸭。\n"));
  }
  std::string Query(const std::string &sText, int *pn, int nCount = 30,
                    int nStart = 0) {
    std::string sReply;
    const std::string f = orvik_test::RawExchange(
        server_.port(), orvik_test::RequestFrame(sText, nStart, nCount));
    EXPECT_TRUE(orvik_test::DecodeReplyFrame(f, pn, &sReply));
    return sReply;
  }
  TempDir corpus_;
  orvik_test::ServerProcess server_;
};

TEST_F(ServerProgramTest, AnswersQueriesAndCommands) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  int n = 0;
  std::string r = Query("<index><no>1</no><cmd>tea</cmd></index>", &n);
  EXPECT_GT(n, 0);
  EXPECT_NE(r.find("<id>tea.txt</id>"), std::string::npos) << r;

  // Start and page count travel in the frame.
  r = Query("<index><no>1</no><cmd>tea</cmd></index>", &n, 1, 1);
  EXPECT_NE(r.find("<total>2</total><start>1</start><count>1</count><doc>"),
            std::string::npos) << r;
  EXPECT_EQ(r.find("<doc>"), r.rfind("<doc>"));

  r = Query("<index><no>1</no><cmd>[CMD] RELOAD </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, "reloaded 3 documents\n");

  r = Query("<index><no>1</no><cmd>[CMD] NOPE </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, "error: unknown command NOPE\n");

  r = Query("<index><no>1</no><cmd>[CMD] VER </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, VersionText() + "\n");
}

TEST_F(ServerProgramTest, MalformedFramesAreClosedAndServingGoesOn) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  const std::string good = orvik_test::RequestFrame("tea", 0, 30);
  struct {
    const char *sWhat;
    std::string bytes;
  } cases[] = {
      {"length 11", std::string("\0\0\0\x0b", 4) + std::string(11, '\0')},
      {"length -1", std::string("\xff\xff\xff\xff", 4)},
      {"length 0", std::string(4, '\0')},
      {"over 1 MiB", std::string("\0\x20\0\0", 4) + std::string(1000, 'x')},
      {"text length disagrees",
       std::string("\0\0\0\x10" "\0\0\0\0" "\0\0\0\x1e" "\0\0\0\x09" "abcd", 20)},
      {"truncated body", good.substr(0, good.size() - 2)},
      {"length cut short", std::string("\0\0", 2)},
      {"nothing at all", std::string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    bool bConnected = false;
    const std::string got =
        orvik_test::RawExchange(server_.port(), c.bytes, true, 20, &bConnected);
    EXPECT_TRUE(bConnected);
    EXPECT_EQ(got, "") << "no reply expected";
    int n = 0;
    EXPECT_NE(Query("tea", &n).find("<id>tea.txt</id>"), std::string::npos);
  }
  const std::string sErr = server_.StdErr();
  EXPECT_NE(sErr.find("bad request: body length 11"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("bad request: body length 2097152"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("bad request: text length 9 in a body of 16 bytes"),
            std::string::npos) << sErr;
  EXPECT_NE(sErr.find("connection closed after"), std::string::npos) << sErr;
}

TEST_F(ServerProgramTest, SilentClientIsDroppedWhileOthersAreServed) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "1"}));
  std::string silentGot = "unset";
  std::thread silent([&]() {
    // Sends half a length field and then nothing.
    silentGot = orvik_test::RawExchange(server_.port(), std::string("\0", 1), false, 30);
  });
  int n = 0;
  EXPECT_NE(Query("tea", &n).find("tea.txt"), std::string::npos);
  silent.join();  // returns once the server has closed the connection
  EXPECT_EQ(silentGot, "");
  EXPECT_NE(server_.StdErr().find("receive timed out"), std::string::npos)
      << server_.StdErr();
}

TEST_F(ServerProgramTest, ManyClientsAtOnce) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 10; ++i) {
        const std::string q = (i + t) % 2 ? "tea" : GB("北京");
        const std::string f =
            orvik_test::RawExchange(server_.port(), orvik_test::RequestFrame(q, 0, 30));
        if (f.size() > 4 && f[0] == 0) ++ok[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 10) << "client " << t;
}

TEST_F(ServerProgramTest, QuitStopsTheServer) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  int n = 0;
  EXPECT_EQ(Query("<index><no>1</no><cmd>[CMD] QUIT </cmd></index>", &n),
            "search_server stopping\n");
  EXPECT_LT(n, 0);
  EXPECT_EQ(server_.WaitExit(20), 0);
}

TEST(ServerProgram, RefusesAMissingCorpus) {
  TempDir dir;
  const auto r = orvik_test::RunProgram(
      orvik_test::SearchServerPath(),
      {"--corpus", dir.File("none"), "--port", "0"}, dir.path(), "", 30);
  EXPECT_EQ(r.nExitCode, 1);
  EXPECT_NE(r.sErr.find("cannot open corpus folder"), std::string::npos) << r.sErr;
  const auto u = orvik_test::RunProgram(orvik_test::SearchServerPath(), {"--bogus"},
                                        dir.path(), "", 30);
  EXPECT_EQ(u.nExitCode, 2);
  EXPECT_NE(u.sErr.find("usage: search_server"), std::string::npos);
}

}  // namespace
