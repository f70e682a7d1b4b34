// Place-name suffix split: multi-character suffixes before one-character
// ones, the order of the suffix table, and words without a suffix.
#include <gtest/gtest.h>

#include <string>

#include "Chinese/PlaceSuffix.h"
#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

struct Split {
  std::string stem;
  std::string suffix;
};

// Splits a copy of `word` held in a block of exactly its size, into a stem
// buffer of exactly strlen + 1 bytes and a suffix buffer of 9 bytes, so that
// AddressSanitizer reports any access outside the documented room.
Split DoSplit(const std::string &word) {
  ExactText in(word);
  ExactText stem = ExactText::Filled(word.size() + 1);
  ExactText suffix = ExactText::Filled(9);
  EXPECT_TRUE(PostfixSplit(in.c(), stem.c(), suffix.c())) << Hex(word);
  EXPECT_EQ(word, std::string(in.c())) << "the word must not change";
  return {stem.c(), suffix.c()};
}

struct Case {
  std::string word;
  std::string stem;
  std::string suffix;
};

void CheckCases(const Case *begin, const Case *end) {
  for (const Case *c = begin; c != end; ++c) {
    const Split got = DoSplit(c->word);
    EXPECT_EQ(c->stem, got.stem) << Hex(c->word) << " stem " << Hex(got.stem);
    EXPECT_EQ(c->suffix, got.suffix) << Hex(c->word) << " suffix " << Hex(got.suffix);
  }
}

TEST(PostfixSplit, SplitsPlaceNamesAtTheirSuffix) {
  const Case cases[] = {
      {GB("青藏高原"), GB("青藏"), GB("高原")},
      {GB("北京城市"), GB("北京"), GB("城市")},  // multi-character rows first: not 北京城 + 市
      {GB("京津高速公路"), GB("京津"), GB("高速公路")},  // row 10 before row 12
      {GB("京津公路"), GB("京津"), GB("公路")},
      {GB("内蒙古自治区"), GB("内蒙古"), GB("自治区")},
      {GB("华北地区"), GB("华北"), GB("地区")},
      {GB("泰山"), GB("泰"), GB("山")},
      {GB("速公路"), GB("速"), GB("公路")},  // the four-character row is longer than the word
      {"A" + GB("山"), "A", GB("山")},
  };
  CheckCases(std::begin(cases), std::end(cases));
}

TEST(PostfixSplit, WordThatIsOnlyASuffixGetsAnEmptyStem) {
  const Case cases[] = {
      {GB("山"), "", GB("山")},
      {GB("半岛"), "", GB("半岛")},
      {GB("高速公路"), "", GB("高速公路")},
  };
  CheckCases(std::begin(cases), std::end(cases));
}

TEST(PostfixSplit, WordWithoutSuffixComesBackWhole) {
  const Case cases[] = {
      {GB("北京"), GB("北京"), ""},  // 京 is in neither table
      {GB("泰山") + "a", GB("泰山") + "a", ""},
      {"", "", ""},
      {"a", "a", ""},
      {"\xC9", "\xC9", ""},  // one byte is too short for any suffix
      {"ab", "ab", ""},
      {"\xBD\xC9", "\xBD\xC9", ""},  // bytes of 山 (C9 BD) reversed
  };
  CheckCases(std::begin(cases), std::end(cases));
}

// Every row of the multi-character table, in its order, after a stem that
// ends in no suffix.
TEST(PostfixSplit, EveryTableRowIsRecognised) {
  const char *const rows[] = {
      "半岛", "草原", "城市", "大堤", "大公国",
      "大桥", "地区", "帝国", "渡槽", "港口",
      "高速公路", "高原", "公路", "公园", "共和国",
      "谷地", "广场", "国道", "海峡", "胡同",
      "机场", "集镇", "教区", "街道", "口岸",
      "码头", "煤矿", "牧场", "农场", "盆地",
      "平原", "丘陵", "群岛", "沙漠", "沙洲",
      "山脉", "山丘", "水库", "隧道", "特区",
      "铁路", "新村", "雪峰", "盐场", "盐湖",
      "渔场", "直辖市", "自治区", "自治县", "自治州",
  };
  ASSERT_EQ(50u, sizeof rows / sizeof rows[0]);
  for (const char *row : rows) {
    const std::string suffix = GB(row);
    const Split got = DoSplit(GB("测试") + suffix);
    EXPECT_EQ(GB("测试"), got.stem) << row;
    EXPECT_EQ(suffix, got.suffix) << row;
  }
}

// Every member of the one-character set, in its order; none is hidden by the
// first-occurrence rule, so each one is found.
TEST(PostfixSplit, EveryOneCharacterSuffixIsRecognised) {
  const std::string members = GB(
    "坝邦堡杯城池村单岛道堤店洞渡队法峰府冈港阁宫沟国海号河湖环集江奖礁角街井郡坑口矿"
    "里岭楼路门盟庙弄牌派坡铺旗桥区渠泉人山省市水寺塔台滩坛堂厅亭屯湾文屋溪峡县线乡巷"
    "型洋窑营屿语园苑院闸寨站镇州庄族陂庵町");
  ASSERT_EQ(198u, members.size());
  for (size_t k = 0; k < members.size(); k += 2) {
    const std::string suffix = members.substr(k, 2);
    const Split got = DoSplit(GB("测") + suffix);
    EXPECT_EQ(GB("测"), got.stem) << orvik_test::Utf8(suffix);
    EXPECT_EQ(suffix, got.suffix) << orvik_test::Utf8(suffix);
  }
}

TEST(PostfixSplit, StemMayBeWrittenOverTheWord) {
  std::string buf = GB("京津高速公路");
  char suffix[9];
  EXPECT_TRUE(PostfixSplit(&buf[0], &buf[0], suffix));
  EXPECT_STREQ(GB("京津").c_str(), buf.c_str());
  EXPECT_STREQ(GB("高速公路").c_str(), suffix);
}

}  // namespace
