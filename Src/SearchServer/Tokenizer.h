// The one rule that splits text into search tokens, used for the indexed
// documents (as the FTS5 tokenizer "orvik") and for queries alike, so a
// character is either searchable in both or ignored in both.
//
// The rule, over UTF-8 text (a malformed byte counts as U+FFFD):
// - CJK ideographs (U+4E00-U+9FFF, U+3400-U+4DBF, U+F900-U+FAFF) form runs.
//   In a document a run of n characters gives, at positions 0..n-2, the
//   bigram of characters i and i+1 together with character i alone, and at
//   position n-1 the last character alone. In a query a run of one character
//   gives that character, a longer run its n-1 bigrams as one phrase. So a
//   one-character query matches the character anywhere and a longer one
//   matches the run.
// - A word is a maximal run of word characters: ASCII letters and digits, and
//   every code point from U+00C0 up except the ideographs above, the
//   punctuation and symbol ranges (U+2000-U+2BFF, U+2E00-U+2E7F,
//   U+3000-U+303F, U+FE00-U+FE6F but the combining half marks, U+FF00-U+FF0F,
//   U+FF1A-U+FF20, U+FF3B-U+FF40, U+FF5B-U+FF65, U+FFE0-U+FFFF), private use
//   (U+E000-U+F8FF) and the emoji and symbol planes (U+1F000-U+1FAFF,
//   U+E0000-U+E007F). A combining mark (U+0300-U+036F, U+1AB0-U+1AFF,
//   U+1DC0-U+1DFF, U+20D0-U+20FF, U+FE20-U+FE2F) belongs to the word it
//   follows and is ignored elsewhere. Words are case folded (ASCII, Latin-1,
//   Latin Extended-A, Greek and Cyrillic capitals to small letters). A word
//   is stored and looked up by its first kMaxWordBytes bytes (folded, whole
//   characters): two longer words alike that far are the same token. So a
//   query of one endless word costs a scan, not a lookup of its length.
// - Everything else (spaces, controls, punctuation, symbols such as "€", "™",
//   "©", "°", emoji) separates tokens and is dropped.
//
// Thread-safe: pure functions.
#ifndef ORVIK_SEARCHSERVER_TOKENIZER_H
#define ORVIK_SEARCHSERVER_TOKENIZER_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "TextEncoding.h"

struct sqlite3;

namespace search_server {

// Name of the FTS5 tokenizer that RegisterTokenizer installs.
extern const char kTokenizerName[];

// Longest word token, in bytes of folded UTF-8.
const size_t kMaxWordBytes = 256;

enum class TokenMode { kDocument, kQuery };

struct Token {
  std::string sText;     // the token as stored and looked up (folded)
  size_t nStart = 0;     // byte range of the source text it comes from
  size_t nEnd = 0;
  size_t nKeptEnd = 0;   // end of the part of it that sText holds (before
                         // nEnd for a word longer than kMaxWordBytes)
  bool bCjk = false;     // part of an ideograph run
  bool bColocated = false;  // same position as the token before (documents)
  bool bSameRun = false;    // continues the ideograph run of the token before
};

// Calls sink(const Token &) for every token of the nText bytes at pText, in
// order; stops early, returning false, when sink returns false.
// REQUIRES: pText points to nText readable bytes.
template <typename Sink>
bool Tokenize(const char *pText, size_t nText, TokenMode mode, Sink &&sink);

// A query split into its phrases: each Latin word is a phrase of one token,
// each ideograph run a phrase of its tokens. sRaw is the source text of the
// phrase (for locating it in a document), sQuoted its FTS5 string literal.
struct QueryPhrase {
  std::string sRaw;
  std::string sQuoted;
};

struct QueryTerms {
  std::vector<QueryPhrase> phrases;
  size_t nTokens = 0;       // tokens looked up in all
  bool bTooMany = false;    // more than nMaxTokens: phrases are incomplete
};

// Splits a UTF-8 query by the rule above. Stops as soon as more than
// nMaxTokens tokens are seen (bTooMany), so the cost is linear in the bytes
// looked at whatever the query's length.
QueryTerms SplitQuery(const std::string &sQueryUtf8, size_t nMaxTokens);

// The FTS5 MATCH expression for the phrases: every phrase quoted, all of them
// required. User text never becomes FTS5 syntax. Empty for no phrases.
std::string BuildMatchExpression(const QueryTerms &terms);

// Registers the tokenizer with FTS5 on db. False when FTS5 is unavailable.
bool RegisterTokenizer(sqlite3 *db);

// --- the character rule, exposed for the tokenizer template and tests ----

bool IsCjk(char32_t cp);
bool IsCombiningMark(char32_t cp);
bool IsWordChar(char32_t cp);
char32_t FoldCase(char32_t cp);

// What a code point is to the rule, in order of precedence.
enum class CharClass : unsigned char { kSeparator, kIdeograph, kCombiningMark, kWord };

// The class of every code point of the Basic Multilingual Plane, built once
// from the functions above, so that a character costs one look-up.
extern const std::array<CharClass, 0x10000> kBmpCharClasses;
// The class from the functions above: what the table holds, and the answer
// for code points beyond it.
CharClass ClassByRule(char32_t cp);

// Beyond the first plane the rule has two ranges of separators (the emoji
// and symbol planes, and the tags); every other code point there is a word
// character. The same answer as ClassByRule, in two comparisons.
inline CharClass ClassBeyondBmp(char32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0xE0000 && cp <= 0xE007F)
             ? CharClass::kSeparator
             : CharClass::kWord;
}
inline CharClass ClassOf(char32_t cp) {
  return cp < 0x10000 ? kBmpCharClasses[cp] : ClassBeyondBmp(cp);
}

// ASCII letters and digits, folded to small letters; 0 for other ASCII bytes.
// REQUIRES: b < 0x80.
inline char AsciiWordByte(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ? static_cast<char>(b) : 0;
}

// An ideograph of a run whose tokens are not yet out.
struct RunChar {
  char32_t cp;
  size_t nStart;  // byte offset
};

template <typename Sink>
bool Tokenize(const char *pText, size_t nText, TokenMode mode, Sink &&sink) {
  size_t pos = 0;
  Token word;  // word being gathered (sText empty: none)
  // The ideograph run is tokenized as it goes: character i's tokens need
  // characters i+1 and i+2 (or the run's end), so at most three wait, and a
  // sink that stops early stops the reading too.
  RunChar pending[3];
  size_t nPending = 0;
  size_t nRunOut = 0;  // characters of the run whose tokens are out
  auto flushWord = [&]() {
    if (word.sText.empty()) return true;
    const bool bGo = sink(static_cast<const Token &>(word));
    word = Token();
    return bGo;
  };
  // The tokens of pending[0]; runEnd is the byte offset where the run ends
  // (0 while it goes on, when three characters are pending).
  auto emitFirst = [&](size_t runEnd) {
    const RunChar &c = pending[0];
    const bool bLast = nPending == 1;
    const bool bSameRun = nRunOut > 0;
    bool bGo = true;
    if (!bLast) {  // bigram of characters i and i+1
      Token t;
      AppendUtf8(c.cp, t.sText);
      AppendUtf8(pending[1].cp, t.sText);
      t.nStart = c.nStart;
      t.nEnd = nPending > 2 ? pending[2].nStart : runEnd;
      t.nKeptEnd = t.nEnd;
      t.bCjk = true;
      t.bSameRun = bSameRun;
      bGo = sink(static_cast<const Token &>(t));
    }
    const bool bUnigram = mode == TokenMode::kDocument || (bLast && nRunOut == 0);
    if (bGo && bUnigram) {
      Token t;
      AppendUtf8(c.cp, t.sText);
      t.nStart = c.nStart;
      t.nEnd = bLast ? runEnd : pending[1].nStart;
      t.nKeptEnd = t.nEnd;
      t.bCjk = true;
      t.bColocated = !bLast;
      t.bSameRun = bSameRun;
      bGo = sink(static_cast<const Token &>(t));
    }
    pending[0] = pending[1];
    pending[1] = pending[2];
    --nPending;
    ++nRunOut;
    return bGo;
  };
  auto flushRun = [&](size_t runEnd) {
    bool bGo = true;
    while (bGo && nPending > 0) bGo = emitFirst(runEnd);
    nPending = 0;
    nRunOut = 0;
    return bGo;
  };
  // A word character joins the word unless the word is full (kMaxWordBytes).
  auto addToWord = [&](size_t start, const char *pUtf8, size_t n) {
    if (word.sText.empty()) word.nStart = start;
    if (word.nKeptEnd == word.nEnd && word.sText.size() + n <= kMaxWordBytes) {
      word.sText.append(pUtf8, n);
      word.nKeptEnd = pos;
    }
    word.nEnd = pos;
  };
  while (pos < nText) {
    const size_t start = pos;
    const unsigned char lead = static_cast<unsigned char>(pText[pos]);
    if (lead < 0x80 && nPending == 0) {  // ASCII outside an ideograph run
      const char folded = AsciiWordByte(lead);
      ++pos;
      if (folded != 0) addToWord(start, &folded, 1);
      else if (!flushWord()) return false;
      continue;
    }
    const char32_t cp = NextCodePoint(pText, nText, &pos);
    const CharClass cls = ClassOf(cp);
    if (cls == CharClass::kIdeograph) {
      if (!flushWord()) return false;
      pending[nPending++] = {cp, start};
      if (nPending == 3 && !emitFirst(0)) return false;
      continue;
    }
    if (nPending > 0 && !flushRun(start)) return false;
    const bool bMark = cls == CharClass::kCombiningMark;
    if (cls == CharClass::kWord || (bMark && !word.sText.empty())) {
      if (word.nKeptEnd == word.nEnd) {  // every character so far is kept (or none yet)
        std::string utf8;
        AppendUtf8(bMark ? cp : FoldCase(cp), utf8);
        addToWord(start, utf8.data(), utf8.size());
      } else {
        word.nEnd = pos;  // the word is full: its characters are stepped over
      }
    } else if (!flushWord()) {
      return false;
    }
  }
  return flushWord() && flushRun(nText);
}

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TOKENIZER_H
