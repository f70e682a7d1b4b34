// What a request's text means, as the search server reads it. One rule for
// every side: the library decides by it whether a text is a command (never
// sent twice) and whether words may go out as a search, the console and the
// C++ and Python faces build the envelope with it, and search_server obeys
// it.
//
// The envelope: a text that holds "<index>" carries its query between the
// first "<cmd>" and the last "</cmd>" after it (a text with "<index>" but no
// such pair is malformed); any other text is the query itself. The search
// envelope for words is "<index><no>INDEX</no><cmd>WORDS</cmd></index>",
// except that words already holding "<index>" are sent unchanged.
//
// A maintenance command is a query that begins with "[CMD] " (the space
// included): "[CMD] VER", "[CMD] RELOAD". Pure text work, thread-safe.
#ifndef ORVIK_PROTOCOL_REQUESTTEXT_H
#define ORVIK_PROTOCOL_REQUESTTEXT_H

#include <stddef.h>

#include <string>

// The command prefix the server obeys.
constexpr char kCommandPrefix[] = "[CMD] ";
constexpr size_t kCommandPrefixLength = sizeof kCommandPrefix - 1;

// Where the query of the n bytes at p lies: [*pBegin, *pEnd). False for an
// envelope without "<cmd>...</cmd>".
bool FindQueryText(const char *p, size_t n, size_t *pBegin, size_t *pEnd);

// True when the server reads the text as a maintenance command.
bool IsCommandText(const char *p, size_t n);
inline bool IsCommandText(const std::string &s) { return IsCommandText(s.data(), s.size()); }

// The request text for a search of words in index (index: decimal digits).
std::string SearchEnvelope(const std::string &sIndex, const std::string &sWords);

// Why words cannot go out as a search (null: they can): they would be read
// as a command (they begin with "[CMD]", after blanks), or they hold one of
// the envelope's tags ("<index>", "</index>", "<no>", "</no>", "<cmd>",
// "</cmd>"). A caller that means a command sends it as one.
const char *SearchWordsProblem(const char *p, size_t n);

#endif  // ORVIK_PROTOCOL_REQUESTTEXT_H
