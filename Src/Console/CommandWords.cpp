/*
 * Recognises the console's command words and offers Tab completions for them. Both paths share one
 * table whose entries carry how many leading characters decide a match, and both compare with an
 * ASCII-only case fold. IsCommandWord tests an argument's start against every entry.
 * CompleteCommandWord offers the prefix itself for the first word, or the table's words after the
 * prefix.
 */
#include "CommandWords.h"

namespace {

struct CommandWord {
  const char *sWord;
  size_t nCompared;
};

// nCompared is how much of an argument must agree: "where-d" (7 characters) matches where-del but
// not where-update.
const CommandWord kCommandWords[] = {
    {"QUIT", 4},    {"RESET", 5},     {"RELOAD", 6},       {"VER", 3},
    {"MERGE", 5},   {"Backup", 6},    {"Index", 5},        {"Restore", 7},
    {"del", 3},     {"where-del", 7}, {"where-update", 7}, {"blacklist", 7},
    {"expand", 5},
};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the first n characters of s and sWord agree, ASCII case ignored
// (the locale plays no part: a Turkish one must not change the words).
bool SameStart(const char *s, const char *sWord, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(s[i]) != FoldAscii(sWord[i])) return false;
    // Equal bytes that are zero mean both texts ended together, so nothing past either terminator
    // is read.
    if (sWord[i] == '\0') return true;
  }
  return true;
}

tstring TrimBlanks(const tstring &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == tstring::npos) return tstring();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

bool IsCommandWord(const char *sArg) {
  if (sArg == nullptr) return false;
  for (const CommandWord &w : kCommandWords)
    if (SameStart(sArg, w.sWord, w.nCompared)) return true;
  return false;
}

std::vector<tstring> CompleteCommandWord(const tstring &sBefore, const tstring &sWord) {
  std::vector<tstring> vsMatches;
  const tstring sPrefix = TrimBlanks(AGENT_COMMAND_PREFIX);
  const tstring sLead = TrimBlanks(sBefore);
  if (sLead.empty()) {
    // compare looks at most at sPrefix's length, so the size test refuses a longer word that
    // merely begins with the whole prefix, such as "[CMD]x".
    if (sPrefix.compare(0, sWord.size(), sWord) == 0 && sWord.size() <= sPrefix.size())
      vsMatches.push_back(sPrefix);
  } else if (sLead == sPrefix && sBefore.size() > sBefore.find(sPrefix) + sPrefix.size()) {
    // Reached only when the prefix is followed by at least one blank, so the cursor right after
    // "[CMD]" completes no word.
    for (const CommandWord &w : kCommandWords) {
      const tstring sFull = w.sWord;
      // The typed word is compared over its own length, not nCompared, so "where-" offers both
      // where-del and where-update.
      if (sWord.size() <= sFull.size() && SameStart(sWord.c_str(), w.sWord, sWord.size()))
        vsMatches.push_back(sFull);
    }
  }
  return vsMatches;
}
