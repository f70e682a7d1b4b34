#!/usr/bin/env python3
"""Generates the GB2312 character sets of Src/Utility/Chinese/PlaceSuffix.cpp.

    tools/gen_placesuffix_tables.py                 print the C++ table block
    tools/gen_placesuffix_tables.py --check FILE    verify the block in FILE

Checked here: 50 suffix rows of 2 to 4 characters in their order, only row 10
ending with another row (12), and 99 one-character suffixes none of which is
hidden by CC_Find's first-occurrence rule.
"""
from gbtables import block, emit_set, encode_set, gb, literal, main

TOOL = "tools/gen_placesuffix_tables.py"

ROWS = [
    "半岛", "草原", "城市", "大堤", "大公国", "大桥", "地区", "帝国", "渡槽", "港口",
    "高速公路", "高原", "公路", "公园", "共和国", "谷地", "广场", "国道", "海峡", "胡同",
    "机场", "集镇", "教区", "街道", "口岸", "码头", "煤矿", "牧场", "农场", "盆地",
    "平原", "丘陵", "群岛", "沙漠", "沙洲", "山脉", "山丘", "水库", "隧道", "特区",
    "铁路", "新村", "雪峰", "盐场", "盐湖", "渔场", "直辖市", "自治区", "自治县", "自治州",
]
ROW_SIZE = 100

SINGLE = ("坝邦堡杯城池村单岛道堤店洞渡队法峰府冈港阁宫沟国海号河湖环集江奖礁角街井郡坑口矿里岭楼路门盟庙弄"
          "牌派坡铺旗桥区渠泉人山省市水寺塔台滩坛堂厅亭屯湾文屋溪峡县线乡巷型洋窑营屿语园苑院闸寨站镇州庄族陂"
          "庵町")


def build():
    assert len(ROWS) == 50 and len(set(ROWS)) == 50
    rows = []
    for r in ROWS:
        assert 2 <= len(r) <= 4, r
        rows.append(b"".join(gb(c) for c in r))
    assert max(len(r) for r in rows) == 8
    nested = [(i, j) for i, a in enumerate(ROWS) for j, b in enumerate(ROWS)
              if i != j and a.endswith(b)]
    assert nested == [(10, 12)], nested
    single = encode_set("one-character suffixes", SINGLE, 99)

    out = []
    out.append("// Multi-character suffixes, tried in this order; an empty row ends the table.")
    out.append("const char kSuffixRows[%d][%d] = {" % (len(ROWS) + 1, ROW_SIZE))
    for r, data in zip(ROWS, rows):
        out.append(literal(data, r, ","))
    out.append('    "",  // end of table')
    out.append("};\n")
    out.append(emit_set("kSingleSuffixSet", "One-character suffixes.", single, SINGLE))
    return block(TOOL, out)


if __name__ == "__main__":
    main(TOOL, build)
