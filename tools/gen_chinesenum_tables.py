#!/usr/bin/env python3
"""Generates the GB2312 character sets of Src/Utility/Chinese/ChineseNum.cpp.

    tools/gen_chinesenum_tables.py                 print the C++ table block
    tools/gen_chinesenum_tables.py --check FILE    verify the block in FILE

Every set is checked here: member count, the bytes of the characters whose
codes are fixed (punctuation, signs), and that no member is hidden by
CC_Find's first-occurrence rule.
"""
from gbtables import block, cc_find, emit_set, encode_set, gb, main

TOOL = "tools/gen_chinesenum_tables.py"

DIGIT_MAP = "零○一壹二两贰三叁四肆五六七八九玖十百千万"
DIGIT_MAP_FIXED = {
    "零": "C1 E3", "○": "A1 F0", "一": "D2 BB", "壹": "D2 BC", "二": "B6 FE",
    "两": "C1 BD", "贰": "B7 A1", "三": "C8 FD", "叁": "C8 FE", "四": "CB C4",
    "肆": "CB C1", "五": "CE E5", "六": "C1 F9", "七": "C6 DF", "八": "B0 CB",
    "九": "BE C5", "玖": "BE C1", "十": "CA AE", "百": "B0 D9", "千": "C7 A7",
    "万": "CD F2",
}
DIGITS = "00112223344567899"

NUMERALS = "零○一二两三四五六七八九十廿百千万亿壹贰叁肆伍陆柒捌玖拾佰仟兆∶・．／点几上成"
NUMERALS_FIXED = {"∶": "A1 C3", "・": "A1 A4", "．": "A3 AE", "／": "A3 AF"}
PREFIX = "数第"
FRACTION = "分之"

SIGNS = "±第―＋"
SIGNS_FIXED = {"±": "A1 C0", "第": "B5 DA", "―": "A1 AA", "＋": "A3 AB"}
SEPARATORS = "∶・．／"
PERCENT = "％‰"
PERCENT_FIXED = {"％": "A3 A5", "‰": "A1 EB"}
UNITS = "百千万亿佰仟兆"


def build():
    digit_map = encode_set("digit map", DIGIT_MAP, 21, DIGIT_MAP_FIXED)
    assert len(DIGITS) == 17
    for ch in "伍陆柒捌":
        assert cc_find(digit_map, gb(ch)) < 0, ch
    numerals = encode_set("numerals", NUMERALS, 39, NUMERALS_FIXED)
    prefix = encode_set("prefix", PREFIX, 2)
    fraction = encode_set("fraction", FRACTION, 2)
    signs = encode_set("signs", SIGNS, 4, SIGNS_FIXED)
    separators = encode_set("separators", SEPARATORS, 4, NUMERALS_FIXED)
    percent = encode_set("percent", PERCENT, 2, PERCENT_FIXED)
    units = encode_set("units", UNITS, 7)

    out = []
    out.append(emit_set("kDigitMap", "Numeral characters; position k maps to kDigitOfMap[k] "
                        "(the last four have no digit).", digit_map, DIGIT_MAP))
    out.append('const char kDigitOfMap[] = "%s";\n' % DIGITS)
    out.append(emit_set("kNumeralSet", "Characters of a Chinese numeral expression.",
                        numerals, NUMERALS))
    out.append(emit_set("kNumeralPrefixSet", "Ordinal and approximate prefixes, first "
                        "character only.", prefix, PREFIX))
    out.append(emit_set("kFractionInfix", "Fraction infix, skipped wherever it stands.",
                        fraction, FRACTION))
    out.append(emit_set("kSignSet", "Signs allowed as the first character (besides '+', '-').",
                        signs, SIGNS))
    out.append(emit_set("kSeparatorSet", "Decimal point, fraction bar, ratio (besides '.', '/').",
                        separators, SEPARATORS))
    out.append(emit_set("kPercentSet", "Percent and per-mille signs (besides '%').",
                        percent, PERCENT))
    out.append(emit_set("kUnitSet", "Magnitude units.", units, UNITS))
    return block(TOOL, out)


if __name__ == "__main__":
    main(TOOL, build)
