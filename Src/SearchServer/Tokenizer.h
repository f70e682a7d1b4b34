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

// A word being gathered: its folded bytes, up to kMaxWordBytes of whole
// characters, and the source range it covers.
class WordBuilder {
 public:
  bool Empty() const { return m_word.sText.empty(); }
  // A character has been stepped over: the rest of the word only extends it.
  bool Full() const { return m_word.nKeptEnd != m_word.nEnd; }

  // The character at source bytes [start, end), as the n folded bytes at p,
  // joins the word unless it is full.
  void Add(size_t start, size_t end, const char *p, size_t n) {
    if (m_word.sText.empty()) m_word.nStart = start;
    if (!Full() && m_word.sText.size() + n <= kMaxWordBytes) {
      m_word.sText.append(p, n);
      m_word.nKeptEnd = end;
    }
    m_word.nEnd = end;
  }
  // The code point at [start, end), already folded when it is to be.
  void AddChar(size_t start, size_t end, char32_t cp) {
    if (Full()) {
      m_word.nEnd = end;  // its characters are stepped over
      return;
    }
    std::string utf8;
    AppendUtf8(cp, utf8);
    Add(start, end, utf8.data(), utf8.size());
  }
  // Gives the word (if any) to sink and starts a new one; sink's answer.
  template <typename Sink>
  bool Flush(Sink &sink) {
    if (m_word.sText.empty()) return true;
    const bool bGo = sink(static_cast<const Token &>(m_word));
    m_word = Token();
    return bGo;
  }

 private:
  Token m_word;
};

// The tokens of an ideograph run, given out as the run goes: character i's
// tokens need characters i+1 and i+2 (or the run's end), so at most three
// wait, and a sink that stops early stops the reading too.
class IdeographRun {
 public:
  explicit IdeographRun(TokenMode mode) : m_mode(mode) {}
  bool Empty() const { return m_nPending == 0; }

  // The ideograph cp at byte offset start continues the run.
  template <typename Sink>
  bool Add(char32_t cp, size_t start, Sink &sink) {
    m_pending[m_nPending++] = {cp, start};
    return m_nPending < 3 || EmitFirst(0, sink);
  }
  // The run ends at byte offset runEnd: the rest of its tokens go out.
  template <typename Sink>
  bool Finish(size_t runEnd, Sink &sink) {
    bool bGo = true;
    while (bGo && m_nPending > 0) bGo = EmitFirst(runEnd, sink);
    m_nPending = 0;
    m_nOut = 0;
    return bGo;
  }

 private:
  struct Pending {
    char32_t cp;
    size_t nStart;  // byte offset
  };
  Token CjkToken(size_t nEnd, bool bBigram) const {
    Token t;
    AppendUtf8(m_pending[0].cp, t.sText);
    if (bBigram) AppendUtf8(m_pending[1].cp, t.sText);
    t.nStart = m_pending[0].nStart;
    t.nEnd = t.nKeptEnd = nEnd;
    t.bCjk = true;
    t.bSameRun = m_nOut > 0;
    return t;
  }
  // The tokens of the first pending character; runEnd is where the run ends
  // (0 while it goes on, when three characters are pending).
  template <typename Sink>
  bool EmitFirst(size_t runEnd, Sink &sink) {
    const bool bLast = m_nPending == 1;
    bool bGo = true;
    if (!bLast)  // the bigram of characters i and i+1
      bGo = sink(static_cast<const Token &>(
          CjkToken(m_nPending > 2 ? m_pending[2].nStart : runEnd, true)));
    if (bGo && (m_mode == TokenMode::kDocument || (bLast && m_nOut == 0))) {
      Token t = CjkToken(bLast ? runEnd : m_pending[1].nStart, false);
      t.bColocated = !bLast;
      bGo = sink(static_cast<const Token &>(t));
    }
    m_pending[0] = m_pending[1];
    m_pending[1] = m_pending[2];
    --m_nPending;
    ++m_nOut;
    return bGo;
  }

  const TokenMode m_mode;
  Pending m_pending[3] = {};
  size_t m_nPending = 0;
  size_t m_nOut = 0;  // characters of the run whose tokens are out
};

template <typename Sink>
bool Tokenize(const char *pText, size_t nText, TokenMode mode, Sink &&sink) {
  WordBuilder word;
  IdeographRun run(mode);
  size_t pos = 0;
  while (pos < nText) {
    const size_t start = pos;
    const unsigned char lead = static_cast<unsigned char>(pText[pos]);
    if (lead < 0x80 && run.Empty()) {  // ASCII outside an ideograph run
      const char folded = AsciiWordByte(lead);
      ++pos;
      if (folded != 0) word.Add(start, pos, &folded, 1);
      else if (!word.Flush(sink)) return false;
      continue;
    }
    const char32_t cp = NextCodePoint(pText, nText, &pos);
    const CharClass cls = ClassOf(cp);
    if (cls == CharClass::kIdeograph) {
      if (!word.Flush(sink) || !run.Add(cp, start, sink)) return false;
      continue;
    }
    if (!run.Finish(start, sink)) return false;
    if (cls == CharClass::kWord) word.AddChar(start, pos, FoldCase(cp));
    else if (cls == CharClass::kCombiningMark && !word.Empty()) word.AddChar(start, pos, cp);
    else if (!word.Flush(sink)) return false;
  }
  return word.Flush(sink) && run.Finish(nText, sink);
}

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_TOKENIZER_H
