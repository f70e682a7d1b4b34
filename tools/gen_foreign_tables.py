#!/usr/bin/env python3
"""Generates the GB2312 character sets of Src/Utility/Chinese/Foreign.cpp.

    tools/gen_foreign_tables.py                 print the C++ table block
    tools/gen_foreign_tables.py --check FILE    verify the block in FILE

Every set is checked here: member count, the name separators, and exactly
which members CC_Find's first-occurrence rule hides (their two bytes first
occur across two neighbouring members, so the set never counts them).
"""
from gbtables import block, emit_set, encode_set, main

TOOL = "tools/gen_foreign_tables.py"

SET0 = ("・―阿埃艾爱安昂敖奥澳笆芭巴白拜班邦保堡鲍北贝本比毕彼别波玻博勃伯泊卜布才采仓查差柴彻川茨慈次"
        "达大戴代丹旦但当道德得的登迪狄蒂帝丁东杜敦多额俄厄鄂恩尔伐法范菲芬费佛夫福弗甫噶盖干冈哥戈革葛格各"
        "根古瓜哈海罕翰汗汉豪合河赫亨侯呼胡华霍基吉及加贾坚简杰金京久居君喀卡凯坎康考柯科可克肯库奎拉喇莱来"
        "兰郎朗劳勒雷累楞黎理李里莉丽历利立力连廉良列烈林隆卢虏鲁路伦仑罗洛玛马买麦迈曼茅茂梅门蒙盟米蜜密敏"
        "明摩莫墨默姆木穆那娜纳乃奈南内尼年涅宁纽努诺欧帕潘畔庞培佩彭皮平泼普其契恰强乔切钦沁泉让热荣肉儒瑞"
        "若萨塞赛桑瑟森莎沙山善绍舍圣施诗石什史士守斯司丝苏素索塔泰坦汤唐陶特提汀图土吐托陀瓦万王旺威韦维魏"
        "温文翁沃乌吾武伍西锡希喜夏相香歇谢辛新牙雅亚彦尧叶依伊衣宜义因音英雍尤于约宰泽增詹珍治中仲朱诸卓孜"
        "祖佐伽娅尕腓滕济嘉津赖莲琳律略慕妮聂裴浦奇齐琴茹珊卫欣逊札哲智兹芙汶迦珀琪梵斐胥黛")
SET0_HIDDEN = "丝文夏辛伊雍治赖逊芙迦"

SET1 = ("・阿安奥巴比彼波布察茨大德得丁杜尔法夫伏甫盖格哈基加坚捷金卡科可克库拉莱兰勒雷里历利连列卢鲁罗洛"
        "马梅蒙米姆娜涅宁诺帕泼普奇齐乔切日萨色山申什斯索塔坦特托娃维文乌西希谢亚耶叶依伊以扎佐柴达登蒂戈果"
        "海赫华霍吉季津柯理琳玛曼穆纳尼契钦丘桑沙舍泰图瓦万雅卓兹")

SET2 = ("安奥八白百邦保北倍本比滨博步部彩菜仓昌长朝池赤川船淳次村大代岛稻道德地典渡尔繁饭风福冈高工宫古谷关"
        "广桂贵好浩和合河黑横恒宏后户荒绘吉纪佳加见健江介金今进井静敬靖久酒菊俊康可克口梨理里礼栗丽利立凉良"
        "林玲铃柳隆鹿麻玛美萌弥敏木纳南男内鸟宁朋片平崎齐千前浅桥琴青清庆秋丘曲泉仁忍日荣若三森纱杉山善上伸"
        "神圣石实矢世市室水顺司松泰桃藤天田土万望尾未文武五舞西细夏宪相小孝新星行雄秀雅亚岩杨洋阳遥野也叶一"
        "伊衣逸义益樱永由有佑宇羽郁渊元垣原远月悦早造则泽增扎宅章昭沼真政枝知之植智治中忠仲竹助椎子佐阪坂堀"
        "荻菅薰浜濑鸠筱")
SET2_HIDDEN = "敬未夏植"

SEPARATORS = {"・": "A1 A4", "―": "A1 AA"}


def build():
    set0 = encode_set("set 0", SET0, 382, SEPARATORS, SET0_HIDDEN)
    set1 = encode_set("set 1", SET1, 125, {"・": "A1 A4"})
    set2 = encode_set("set 2", SET2, 252, {}, SET2_HIDDEN)
    assert SET0.startswith("・―") and SET1.startswith("・")
    assert all(b >= 0xB0 for b in set2[0::2]), "set 2 holds no punctuation"
    for ch in "娃耶捷察":
        assert ch in SET1 and ch not in SET0, ch
    for ch in "田藤崎樱浜濑":
        assert ch in SET2 and ch not in SET0, ch

    out = []
    out.append(emit_set("kForeignSet0", "Set 0: Western names, name separators first "
                        "(never counted: %s)." % SET0_HIDDEN, set0, SET0))
    out.append(emit_set("kForeignSet1", "Set 1: Russian names.", set1, SET1))
    out.append(emit_set("kForeignSet2", "Set 2: Japanese names (never counted: %s)."
                        % SET2_HIDDEN, set2, SET2))
    return block(TOOL, out)


if __name__ == "__main__":
    main(TOOL, build)
