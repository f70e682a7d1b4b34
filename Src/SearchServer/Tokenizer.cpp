/*
 * Implements the character rule (range tables, case folding, a class table for the first plane),
 * splits queries into quoted FTS5 phrases, and connects the Tokenize template to FTS5 as a
 * tokenizer. kBmpCharClasses is filled once from ClassByRule when the program starts, and ClassOf
 * reads it afterwards. SplitQuery collects phrases through the Tokenize callback, then quotes
 * them, and BuildMatchExpression joins them with AND. RegisterTokenizer fetches the fts5_api from
 * the database and installs the create, delete and tokenize callbacks.
 */
#include "Tokenizer.h"

#include <sqlite3.h>

#include <cctype>
#include <vector>

namespace search_server {

const char kTokenizerName[] = "orvik";

namespace {

struct Range {
  char32_t first, last;
};

// Bounds are inclusive and the search is linear, which is acceptable because the class table is
// built once.
bool InRanges(char32_t cp, const Range *ranges, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (cp >= ranges[i].first && cp <= ranges[i].last) return true;
  return false;
}

const Range kCombiningMarks[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};

// Punctuation, symbols, private use and emoji: never part of a word.
const Range kSeparators[] = {
    {0x0080, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
    {0x2000, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3000, 0x303F},
    {0xD800, 0xF8FF}, {0xFE00, 0xFE6F}, {0xFF00, 0xFF0F},
    {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
    {0xFFE0, 0xFFFF}, {0x1F000, 0x1FAFF}, {0xE0000, 0xE007F}};

}  // namespace

bool IsCjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

bool IsCombiningMark(char32_t cp) {
  return InRanges(cp, kCombiningMarks, sizeof kCombiningMarks / sizeof *kCombiningMarks);
}

namespace {

// ClassByRule reaches this only for cp >= 0x80, so kSeparators begins at 0x80 and needs no ASCII
// entries.
bool IsWordCharByRanges(char32_t cp) {
  return !IsCjk(cp) && !IsCombiningMark(cp) &&
         !InRanges(cp, kSeparators, sizeof kSeparators / sizeof *kSeparators);
}

}  // namespace

bool IsWordChar(char32_t cp) { return ClassOf(cp) == CharClass::kWord; }

char32_t FoldCase(char32_t cp) {
  // In Latin Extended-A, capital and small letters are adjacent code points: even capitals in some
  // ranges (0x100 gives 0x101), odd ones in others (0x139 gives 0x13A).
  const bool bEven = cp % 2 == 0;
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // 0xD7 is skipped because it lies between the capitals and is a separator.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp >= 0x100 && cp <= 0x137 && cp != 0x130 && cp != 0x131 && bEven) return cp + 1;
  if (cp >= 0x139 && cp <= 0x148 && !bEven) return cp + 1;
  if (cp >= 0x14A && cp <= 0x177 && bEven) return cp + 1;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x179 && cp <= 0x17E && !bEven) return cp + 1;
  // 0x3A2 has no capital to fold, so it is left as it is.
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  // For example, 0x400 folds to 0x450, while 0x410 on the line before folds by 32 to 0x430.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  return cp;
}

CharClass ClassByRule(char32_t cp) {
  if (IsCjk(cp)) return CharClass::kIdeograph;
  if (cp >= 0x80 && IsCombiningMark(cp)) return CharClass::kCombiningMark;
  const bool bWord = cp < 0x80 ? std::isalnum(static_cast<int>(cp)) != 0
                                : IsWordCharByRanges(cp);
  return bWord ? CharClass::kWord : CharClass::kSeparator;
}

// The lambda runs once during static initialization and classifies all 65536 code points of the
// first plane.
const std::array<CharClass, 0x10000> kBmpCharClasses = [] {
  std::array<CharClass, 0x10000> classes{};
  for (char32_t cp = 0; cp < 0x10000; ++cp) classes[cp] = ClassByRule(cp);
  return classes;
}();

QueryTerms SplitQuery(const std::string &sQueryUtf8, size_t nMaxTokens) {
  QueryTerms terms;
  size_t nPhraseStart = 0;
  terms.bTooMany = !Tokenize(
      sQueryUtf8.data(), sQueryUtf8.size(), TokenMode::kQuery,
      [&](const Token &t) {
        // The count rises before the check: with nMaxTokens 2, the third token makes nTokens 3 and
        // stops Tokenize, which sets bTooMany.
        if (++terms.nTokens > nMaxTokens) return false;
        // Word tokens never have bSameRun set, so each word opens its own phrase, while the tokens
        // of one ideograph run share a single phrase.
        if (!t.bSameRun) {
          terms.phrases.emplace_back();
          nPhraseStart = t.nStart;
        }
        QueryPhrase &phrase = terms.phrases.back();
        // The source text of the phrase, quoted: the tokenizer, reading the
        // literal back, gives the same tokens (of a long word, the part its
        // token holds).
        phrase.sRaw = sQueryUtf8.substr(nPhraseStart, t.nKeptEnd - nPhraseStart);
        return true;
      });
  for (QueryPhrase &phrase : terms.phrases) {
    phrase.sQuoted = "\"";
    for (char c : phrase.sRaw) {
      // A quote is doubled inside the literal: the text a"b becomes "a""b".
      if (c == '"') phrase.sQuoted += '"';
      phrase.sQuoted += c;
    }
    phrase.sQuoted += '"';
  }
  return terms;
}

std::string BuildMatchExpression(const QueryTerms &terms) {
  std::string expr;
  for (const QueryPhrase &phrase : terms.phrases) {
    if (!expr.empty()) expr += " AND ";
    expr += phrase.sQuoted;
  }
  return expr;
}

namespace {

// The FTS5 side: the tokenizer has no state, so any non-null handle will do.
Fts5Tokenizer *const kStatelessHandle = reinterpret_cast<Fts5Tokenizer *>(1);

int CreateTokenizer(void *, const char **, int nArg, Fts5Tokenizer **ppOut) {
  // Tokenizer arguments in the table definition are refused.
  if (nArg != 0) return SQLITE_ERROR;
  *ppOut = kStatelessHandle;
  return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer *) {}

int RunTokenizer(Fts5Tokenizer *, void *pCtx, int flags, const char *pText,
                 int nText,
                 int (*xToken)(void *, int, const char *, int, int, int)) {
  const TokenMode mode =
      (flags & FTS5_TOKENIZE_QUERY) ? TokenMode::kQuery : TokenMode::kDocument;
  int rc = SQLITE_OK;
  // A negative length is read as no text.
  Tokenize(pText, nText > 0 ? static_cast<size_t>(nText) : 0, mode,
           [&](const Token &t) {
             rc = xToken(pCtx, t.bColocated ? FTS5_TOKEN_COLOCATED : 0,
                         t.sText.data(), static_cast<int>(t.sText.size()),
                         static_cast<int>(t.nStart), static_cast<int>(t.nEnd));
             // The first error from xToken stops tokenizing, and that code is what FTS5 receives.
             return rc == SQLITE_OK;
           });
  return rc;
}

fts5_api *Fts5Api(sqlite3 *db) {
  fts5_api *api = nullptr;
  sqlite3_stmt *stmt = nullptr;
  // fts5() writes the API's address through the pointer bound with the type "fts5_api_ptr"; when
  // FTS5 is absent, the prepare fails and api stays null.
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  // Finalizing a null statement does nothing, so this runs on both paths.
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

bool RegisterTokenizer(sqlite3 *db) {
  fts5_api *api = Fts5Api(db);
  if (api == nullptr) return false;
  fts5_tokenizer tokenizer = {CreateTokenizer, DeleteTokenizer, RunTokenizer};
  // The tokenizer has no user data and no destroy callback.
  return api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer,
                               nullptr) == SQLITE_OK;
}

}  // namespace search_server
