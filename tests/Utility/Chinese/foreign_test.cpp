// Transliterated foreign names: set counts, the type guess, and the
// whole-word tests.
#include <gtest/gtest.h>

#include <string>

#include "Chinese/Foreign.h"
#include "gb_text.h"

using orvik_test::ExactText;
using orvik_test::GB;
using orvik_test::Hex;

namespace {

struct Expect {
  int type;
  size_t count;
  bool all_foreign;
  bool foreign;
};

void CheckWord(const std::string &word, const Expect &e) {
  SCOPED_TRACE(Hex(word));
  ExactText text(word);
  EXPECT_EQ(e.type, GetForeignType(text.c()));
  EXPECT_EQ(e.count, GetForeignCharCount(text.c()));
  EXPECT_EQ(e.all_foreign, IsAllForeign(text.c()));
  EXPECT_EQ(e.foreign, IsForeign(text.c()));
  EXPECT_EQ(word, std::string(text.c())) << "the word must not change";
}

// The three transliteration sets as listed, in order. (The name separators
// GB2312 A1 A4 and A1 AA are written · and — here, which is how the GBK
// converter of the test helper spells them.)
const char kListing0[] =
    "·—阿埃艾爱安昂敖奥澳笆芭巴白拜班邦保堡鲍北贝本比毕彼别波玻博勃伯泊卜布才采仓查"
    "差柴彻川茨慈次达大戴代丹旦但当道德得的登迪狄蒂帝丁东杜敦多额俄厄鄂恩尔伐法范菲芬"
    "费佛夫福弗甫噶盖干冈哥戈革葛格各根古瓜哈海罕翰汗汉豪合河赫亨侯呼胡华霍基吉及加贾"
    "坚简杰金京久居君喀卡凯坎康考柯科可克肯库奎拉喇莱来兰郎朗劳勒雷累楞黎理李里莉丽历"
    "利立力连廉良列烈林隆卢虏鲁路伦仑罗洛玛马买麦迈曼茅茂梅门蒙盟米蜜密敏明摩莫墨默姆"
    "木穆那娜纳乃奈南内尼年涅宁纽努诺欧帕潘畔庞培佩彭皮平泼普其契恰强乔切钦沁泉让热荣"
    "肉儒瑞若萨塞赛桑瑟森莎沙山善绍舍圣施诗石什史士守斯司丝苏素索塔泰坦汤唐陶特提汀图"
    "土吐托陀瓦万王旺威韦维魏温文翁沃乌吾武伍西锡希喜夏相香歇谢辛新牙雅亚彦尧叶依伊衣"
    "宜义因音英雍尤于约宰泽增詹珍治中仲朱诸卓孜祖佐伽娅尕腓滕济嘉津赖莲琳律略慕妮聂裴"
    "浦奇齐琴茹珊卫欣逊札哲智兹芙汶迦珀琪梵斐胥黛";

const char kListing1[] =
    "·阿安奥巴比彼波布察茨大德得丁杜尔法夫伏甫盖格哈基加坚捷金卡科可克库拉莱兰勒雷里"
    "历利连列卢鲁罗洛马梅蒙米姆娜涅宁诺帕泼普奇齐乔切日萨色山申什斯索塔坦特托娃维文乌"
    "西希谢亚耶叶依伊以扎佐柴达登蒂戈果海赫华霍吉季津柯理琳玛曼穆纳尼契钦丘桑沙舍泰图"
    "瓦万雅卓兹";

const char kListing2[] =
    "安奥八白百邦保北倍本比滨博步部彩菜仓昌长朝池赤川船淳次村大代岛稻道德地典渡尔繁饭"
    "风福冈高工宫古谷关广桂贵好浩和合河黑横恒宏后户荒绘吉纪佳加见健江介金今进井静敬靖"
    "久酒菊俊康可克口梨理里礼栗丽利立凉良林玲铃柳隆鹿麻玛美萌弥敏木纳南男内鸟宁朋片平"
    "崎齐千前浅桥琴青清庆秋丘曲泉仁忍日荣若三森纱杉山善上伸神圣石实矢世市室水顺司松泰"
    "桃藤天田土万望尾未文武五舞西细夏宪相小孝新星行雄秀雅亚岩杨洋阳遥野也叶一伊衣逸义"
    "益樱永由有佑宇羽郁渊元垣原远月悦早造则泽增扎宅章昭沼真政枝知之植智治中忠仲竹助椎"
    "子佐阪坂堀荻菅薰浜濑鸠筱";

struct WordCase {
  const char *utf8;
  Expect expect;
  const char *why;
};

template <size_t N>
void CheckWords(const WordCase (&cases)[N]) {
  for (const WordCase &c : cases) {
    SCOPED_TRACE(c.why);
    CheckWord(GB(c.utf8), c.expect);
  }
}

TEST(ForeignName, ScoresWordsByTheSetThatCountsMost) {
  const WordCase cases[] = {
      {"伊万诺夫", {1, 4, true, true}, "counts 3, 4, 2 (伊 hidden in set 0)"},
      {"布什", {0, 2, true, true}, "counts 2, 2, 0: tie goes to set 0"},
      {"田中", {2, 2, true, true}, "counts 1, 0, 2"},
      {"山本", {0, 2, true, true}, "counts 2, 1, 2: tie goes to set 0"},
      {"约翰·史密斯", {0, 6, true, true}, "set 0 counts the separator too"},
      {"娃耶捷察", {1, 4, true, true}, "Russian-only characters"},
      {"藤崎樱浜濑", {2, 5, true, true}, "Japanese-only characters"},
      {"克林顿", {0, 2, false, true}, "best count 2 of 3 characters"},
      {"张三", {2, 1, false, true}, "longer than two bytes: foreign whatever the count"},
      {"张", {0, 0, false, false}, "one character no set counts"},
      {"约翰Smith", {0, 2, false, true}, "ASCII characters are never members"},
  };
  CheckWords(cases);
}

TEST(ForeignName, EmptyAndOneByteWords) {
  CheckWord("", {0, 0, true, true});
  CheckWord("a", {0, 0, false, true});
}

// CC_Find reports a member only at its first occurrence; these members' two
// bytes first occur across two neighbouring characters of their set, so the
// set never counts them. What remains is what the other sets count.
TEST(ForeignName, MembersHiddenByTheFirstOccurrenceRuleAreNeverCounted) {
  const WordCase cases[] = {
      {"丝", {0, 0, false, false}, "set 0 only"},
      {"辛", {0, 0, false, false}, "set 0 only"},
      {"雍", {0, 0, false, false}, "set 0 only"},
      {"赖", {0, 0, false, false}, "set 0 only"},
      {"逊", {0, 0, false, false}, "set 0 only"},
      {"芙", {0, 0, false, false}, "set 0 only"},
      {"迦", {0, 0, false, false}, "set 0 only"},
      {"夏", {0, 0, false, false}, "sets 0 and 2, hidden in both"},
      {"敬", {0, 0, false, false}, "set 2 only"},
      {"未", {0, 0, false, false}, "set 2 only"},
      {"植", {0, 0, false, false}, "set 2 only"},
      {"文", {1, 1, true, true}, "hidden in set 0, counted by sets 1 and 2"},
      {"伊", {1, 1, true, true}, "hidden in set 0, counted by sets 1 and 2"},
      {"治", {2, 1, true, true}, "hidden in set 0, counted by set 2"},
  };
  CheckWords(cases);
  // Their listed neighbours are counted: 司丝苏 in set 0 gives 2 of 3.
  CheckWord(GB("司丝苏"), {0, 2, false, true});
}

// Each whole listing as one word: its own set counts every member except the
// hidden ones, so any wrong byte in a set changes these figures.
TEST(ForeignName, EachSetCountsAllItsReachableMembers) {
  CheckWord(GB(kListing0), {0, 382 - 11, false, true});
  CheckWord(GB(kListing1), {1, 125, true, true});
  CheckWord(GB(kListing2), {2, 252 - 4, false, true});
}

TEST(ForeignName, LoneLeadByteAtTheEndIsReadNoFurtherThanTheNul) {
  // 0xB0 alone is looked up as one byte; it first occurs at an even offset of
  // every set (阿 B0 A2 in sets 0 and 1, 安 B0 B2 in set 2), so it counts.
  // Exact-size buffers let AddressSanitizer catch any read past the NUL.
  CheckWord(GB("伊万") + "\xB0", {1, 3, false, true});
  CheckWord("\xB0", {0, 1, false, true});
}

}  // namespace
