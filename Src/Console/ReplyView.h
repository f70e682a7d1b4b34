// The terminal view of a search reply: the server's result list
//
//   <result><total>T</total><start>S</start><count>C</count>
//   <doc><id>..</id><title>..</title><snippet>..</snippet></doc>...</result>
//
// shown for people. Pure functions over the reply's bytes: they never read
// past the length given and print nothing themselves.
#ifndef ORVIK_CONSOLE_REPLYVIEW_H
#define ORVIK_CONSOLE_REPLYVIEW_H

#include <cstddef>
#include <vector>

#include "UtilityTypes.h"

// Marks put around a query word in a snippet: bold at a terminal.
#define REPLY_VIEW_MARK_ON "\x1b[1m"
#define REPLY_VIEW_MARK_OFF "\x1b[0m"

// Words of a request text to highlight: its blank-separated words, without
// the envelope ("<index>...<cmd>" and "</cmd></index>") when there is one.
std::vector<tstring> QueryWords(const tstring &sRequestText);

// Formats the reply pReply[0 .. nReply) when it is a whole result list:
//
//   4 documents (0.012 s)
//
//    1. TITLE
//       ID
//       SNIPPET, every query word between the marks (ASCII case ignored;
//       a Latin word only as a whole word, a Chinese one anywhere)
//   ...
//   Shown: 1-30 of 120; more pages exist.      (only when start + count < total)
//
// "1 document", "No documents" for none. The five XML entities are decoded
// and control bytes (escape sequences, line breaks) shown as blanks; every
// other byte is kept as it came (UTF-8 and GB2312 alike). With
// bMarks false no marks are inserted. Returns false, leaving sOut empty,
// when the reply is anything else (a command's reply, an error text, a
// result list cut short or with text the view would drop): the caller then
// prints it as it came.
bool FormatResultList(const char *pReply, size_t nReply, const std::vector<tstring> &vsWords,
                      double dSeconds, bool bMarks, tstring &sOut);

#endif  // ORVIK_CONSOLE_REPLYVIEW_H
