// The terminal view of a search reply: what it shows of a result list, and
// every reply it leaves as it came. Replies are held in buffers of their
// exact size, so a sanitizer sees any read past the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReplyView.h"

namespace {

// Formats text from a heap buffer of exactly its size (no NUL after it).
bool View(const std::string &sReply, const std::vector<std::string> &words, bool bMarks,
          std::string &sOut) {
  std::unique_ptr<char[]> p(new char[sReply.size() + 1]);
  std::copy(sReply.begin(), sReply.end(), p.get());
  return FormatResultList(p.get(), sReply.size(), words, 0.0125, bMarks, sOut);
}

const char kTwoOfFive[] =
    "<result><total>5</total><start>0</start><count>2</count>"
    "<doc><id>en01_beijing_travel.txt</id><title>A weekend in Beijing</title>"
    "<snippet>BEIJING rewards walkers &amp; cyclists. beijing</snippet></doc>"
    "<doc><id>x.txt</id><title></title><snippet></snippet></doc></result>";

TEST(ReplyView, ResultListForPeople) {
  std::string sOut;
  ASSERT_TRUE(View(kTwoOfFive, {"beijing"}, false, sOut));
  EXPECT_EQ(sOut,
            "5 documents (0.013 s)\n"
            "\n  1. A weekend in Beijing\n"
            "     en01_beijing_travel.txt\n"
            "     BEIJING rewards walkers & cyclists. beijing\n"
            "\n  2. (no title)\n"
            "     x.txt\n"
            "\nShown: 1-2 of 5; more pages exist.\n");
  // Query words are marked as whole words, ASCII case ignored.
  ASSERT_TRUE(View(kTwoOfFive, {"beijing", "walk", "cyclists"}, true, sOut));
  EXPECT_NE(sOut.find("     " REPLY_VIEW_MARK_ON "BEIJING" REPLY_VIEW_MARK_OFF
                      " rewards walkers & " REPLY_VIEW_MARK_ON "cyclists" REPLY_VIEW_MARK_OFF
                      ". " REPLY_VIEW_MARK_ON "beijing" REPLY_VIEW_MARK_OFF "\n"),
            std::string::npos)
      << sOut;
  // Chinese words are marked inside runs of characters.
  const std::string sChinese =
      "<result><total>1</total><start>0</start><count>1</count><doc><id>z</id><title>t</title>"
      "<snippet>\xe5\x8e\xbb\xe5\x8c\x97\xe4\xba\xac\xe4\xba\x86</snippet></doc></result>";
  ASSERT_TRUE(View(sChinese, {"\xe5\x8c\x97\xe4\xba\xac"}, true, sOut));
  EXPECT_NE(sOut.find("\xe5\x8e\xbb" REPLY_VIEW_MARK_ON "\xe5\x8c\x97\xe4\xba\xac" REPLY_VIEW_MARK_OFF
                      "\xe4\xba\x86"),
            std::string::npos)
      << sOut;
  EXPECT_EQ(sOut.find(REPLY_VIEW_MARK_ON "Beijing"), std::string::npos);  // titles unmarked

  const struct {
    const char *sReply;
    const char *sView;
  } cases[] = {
      {"<result><total>0</total><start>0</start><count>0</count></result>",
       "No documents (0.013 s)\n"},
      {"<result><total>1</total><start>0</start><count>1</count>"
       "<doc><id>a</id><title>\xe5\x8c\x97\xe4\xba\xac</title><snippet>s</snippet></doc>"
       "</result>\n",
       "1 document (0.013 s)\n\n  1. \xe5\x8c\x97\xe4\xba\xac\n     a\n     s\n"},
      {"<result><total>40</total><start>30</start><count>0</count></result>",
       "40 documents (0.013 s)\n\nShown: 30-30 of 40; more pages exist.\n"},
      // A server cannot steer the terminal: control bytes show as blanks.
      {"<result><total>1</total><start>0</start><count>1</count>"
       "<doc><id>a\x1b[2J</id><title>t\r\nu</title><snippet>&lt;b&gt;\x07</snippet></doc>"
       "</result>",
       "1 document (0.013 s)\n\n  1. t  u\n     a [2J\n     <b> \n"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(View(c.sReply, {}, true, sOut)) << c.sReply;
    EXPECT_EQ(sOut, c.sView);
  }
}

TEST(ReplyView, AnythingElseIsLeftAsItCame) {
  const std::string sWhole = kTwoOfFive;
  const char *cases[] = {
      "search_server 1.0.0 (SQLite 3.40.1)\n",
      "reloaded 26 documents\n",
      "error: unknown command MERGE\n",
      "",
      "<result>",
      "<result><total>x</total><start>0</start><count>0</count></result>",
      "<result><total>1</total><start>0</start><count>2</count>"
      "<doc><id>a</id></doc></result>",  // count disagrees
      "<result><total>1</total><start>0</start><count>1</count>"
      "<doc><id>a</id><rank>3</rank></doc></result>",  // a field the view would drop
      "<result><total>0</total><start>0</start><count>0</count></result>trailing",
      "<result><total>1</total><start>0</start><count>1</count>"
      "<doc><id>a<b</id></doc></result>",
  };
  std::string sOut;
  for (const char *s : cases) {
    EXPECT_FALSE(View(s, {"a"}, true, sOut)) << s;
    EXPECT_EQ(sOut, "");
  }
  // Every cut of a whole result list short of its end.
  for (size_t n = 0; n + 1 < sWhole.size(); ++n)
    EXPECT_FALSE(View(sWhole.substr(0, n), {"beijing"}, true, sOut)) << n;
  EXPECT_FALSE(FormatResultList(nullptr, 0, {}, 0, true, sOut));
}

TEST(ReplyView, QueryWordsOfARequest) {
  const struct {
    const char *sRequest;
    std::vector<std::string> words;
  } cases[] = {
      {"<index><no>1</no><cmd>great  wall </cmd></index>", {"great", "wall"}},
      {"<index><no>1</no><cmd>\xe5\x8c\x97\xe4\xba\xac</cmd></index>", {"\xe5\x8c\x97\xe4\xba\xac"}},
      {"tea\tcup", {"tea", "cup"}},
      {"<index><no>1</no><cmd></cmd></index>", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(QueryWords(c.sRequest), c.words) << c.sRequest;
}

}  // namespace
