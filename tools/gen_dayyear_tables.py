#!/usr/bin/env python3
"""Generates the GB2312 character sets of Src/Utility/Chinese/DayYear.cpp.

    tools/gen_dayyear_tables.py                 print the C++ table block
    tools/gen_dayyear_tables.py --check FILE    verify the block in FILE

Every set is checked here: member count, the bytes of the characters whose
codes are fixed (zeros, thousands), and that no member is hidden by CC_Find's
first-occurrence rule. The year sets hold the ideographic zero, GBK A9 96.
"""
from gbtables import block, emit_set, encode_set, main

TOOL = "tools/gen_dayyear_tables.py"

DAY = "零一二三四五六七八九十壹贰叁肆伍陆柒捌玖０１２３４５６７８９"
YEAR = "零○〇０一二三四五六七八九壹贰叁肆伍陆柒捌玖"
ZEROS_FIXED = {"零": "C1 E3", "○": "A1 F0", "〇": "A9 96", "０": "A3 B0"}
YEAR_LEAD = "５６７８９"
THOUSAND_ZERO = "千仟零〇○"
THOUSAND_FIXED = {"千": "C7 A7", "仟": "C7 AA"}
THOUSAND = "千仟"


def build():
    day = encode_set("day numerals", DAY, 30, {"０": "A3 B0", "９": "A3 B9"})
    year = encode_set("year numerals", YEAR, 22, ZEROS_FIXED)
    assert "十" not in YEAR
    year_lead = encode_set("year lead digits", YEAR_LEAD, 5, {"５": "A3 B5", "９": "A3 B9"})
    fixed = dict(ZEROS_FIXED)
    fixed.update(THOUSAND_FIXED)
    del fixed["０"]
    thousand_zero = encode_set("thousand and zero", THOUSAND_ZERO, 5, fixed)
    thousand = encode_set("thousand", THOUSAND, 2, THOUSAND_FIXED)

    out = []
    out.append(emit_set("kDayNumerals", "Numerals of a day of the month.", day, DAY))
    out.append('const char kAsciiDigits[] = "0123456789";\n')
    out.append(emit_set("kYearNumerals", "Numerals of a year written digit by digit "
                        "(ideographic zero is GBK A9 96).", year, YEAR))
    out.append(emit_set("kYearLeadDigits", "Leading full-width digits of a two-digit year.",
                        year_lead, YEAR_LEAD))
    out.append(emit_set("kThousandZero", "Thousand and zero characters.",
                        thousand_zero, THOUSAND_ZERO))
    out.append(emit_set("kThousand", "Thousand characters.", thousand, THOUSAND))
    return block(TOOL, out)


if __name__ == "__main__":
    main(TOOL, build)
