// Request texts with what they mean: the query the server reads in each
// and whether it is a maintenance command. The client's view
// (request_text_test) and the server's (search_request_text_test) are both
// held to this one table, so they cannot drift apart.
#ifndef ORVIK_TEST_REQUEST_TEXT_CASES_H
#define ORVIK_TEST_REQUEST_TEXT_CASES_H

namespace orvik_test {

struct RequestTextCase {
  const char *text;
  bool bCommand;
  const char *query;  // null: a malformed envelope
};

// Each text with what the server reads in it.
inline const RequestTextCase kRequestTexts[] = {
    {"[CMD] VER ", true, "[CMD] VER "},
    {"[CMD] QUIT", true, "[CMD] QUIT"},
    {"[CMD]RELOAD", false, "[CMD]RELOAD"},  // the space belongs to the prefix
    {"  [CMD] QUIT", false, "  [CMD] QUIT"},
    {"[cmd] VER", false, "[cmd] VER"},
    {"<index><no>1</no><cmd>[CMD] MERGE </cmd></index>", true, "[CMD] MERGE "},
    {"<index><no>1</no><cmd> [CMD] del 5</cmd></index>", false, " [CMD] del 5"},
    {"<index><no>1</no><cmd>beijing [CMD] </cmd></index>", false, "beijing [CMD] "},
    {"<index><no>[CMD] </no><cmd>beijing</cmd></index>", false, "beijing"},
    {"<index><no>1</no><cmd>a</cmd>b</cmd></index>", false, "a</cmd>b"},
    {"<index><no>1</no></index>", false, nullptr},
    {"<index><cmd>[CMD] VER", false, nullptr},
    {"x</cmd><index><cmd>", false, nullptr},
    {"<index><cmd></cmd>", false, ""},
    {"<index><cmd>[CMD] </cmd>", true, "[CMD] "},
    {"beijing", false, "beijing"},
    {"", false, ""},
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_REQUEST_TEXT_CASES_H
