#!/usr/bin/env python3
"""Generates the GB2312 tables of Src/Utility/Chinese/Sentence.cpp.

    tools/gen_sentence_tables.py                 print the C++ table block
    tools/gen_sentence_tables.py --check FILE    verify the block in FILE

Checked here: the bytes of every character against its fixed GB2312 code,
the order of the sets, and that CC_Find finds every sentence mark at its own
position (no member hidden by the first-occurrence rule).
"""
from gbtables import block, esc, main
from gbtables import gb as gb_any

TOOL = "tools/gen_sentence_tables.py"

# Chinese sentence marks, in this order.
SENTENCE_MARKS = "。！？；"
SENTENCE_MARKS_FIXED = ["A1 A3", "A3 A1", "A3 BF", "A3 BB"]

# ASCII marks and their full-width dictionary forms, paired by position.
# The full stop maps to the ideographic full stop of row A1.
DICT_MARKS = ".,;:?!%(){+}[]/="
DICT_FORMS = "。，；：？！％（）｛＋｝［］／＝"
DICT_FORMS_FIXED = ["A1 A3", "A3 AC", "A3 BB", "A3 BA", "A3 BF", "A3 A1", "A3 A5", "A3 A8",
                    "A3 A9", "A3 FB", "A3 AB", "A3 FD", "A3 DB", "A3 DD", "A3 AF", "A3 BD"]


def gb(ch):
    """Every mark here is plain GB2312."""
    return gb_any(ch, allow_gbk=False)


def check_fixed(text, fixed):
    assert len(text) == len(fixed), (text, len(fixed))
    for ch, code in zip(text, fixed):
        assert gb(ch).hex().upper() == code.replace(" ", ""), (ch, gb(ch).hex())


def build():
    check_fixed(SENTENCE_MARKS, SENTENCE_MARKS_FIXED)
    check_fixed(DICT_FORMS, DICT_FORMS_FIXED)
    assert len(DICT_MARKS) == 16 and len(set(DICT_MARKS)) == 16
    marks = b"".join(gb(c) for c in SENTENCE_MARKS)
    for i, c in enumerate(SENTENCE_MARKS):
        assert marks.find(gb(c)) == 2 * i, (c, "hidden by an earlier pair")

    out = []
    out.append("// Chinese sentence marks, a character set: %s" % SENTENCE_MARKS)
    out.append('const char kChineseSentenceMarks[] = "%s";' % esc(marks))
    out.append("")
    out.append("// ASCII marks and, at the same position, their full-width dictionary forms.")
    out.append('const char kDictMarks[] = "%s";' % DICT_MARKS)
    out.append("const char kDictForms[16][3] = {")
    for k in range(0, 16, 4):
        cells = ", ".join('"%s"' % esc(gb(c)) for c in DICT_FORMS[k:k + 4])
        out.append("    %s,  // %s" % (cells, " ".join(DICT_FORMS[k:k + 4])))
    out.append("};")
    return block(TOOL, out)


if __name__ == "__main__":
    main(TOOL, build)
