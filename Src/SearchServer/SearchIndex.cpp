#include "SearchIndex.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "TextEncoding.h"

namespace search_server {

namespace {

const size_t kSnippetBefore = 20;  // code points shown before the match
const size_t kSnippetLength = 80;  // code points shown in all

bool IsPunctuation(char32_t cp) {
  return (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
         (cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||
         (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65) ||
         cp == 0xFFFD || cp == 0x00A0 || (cp >= 0x00A1 && cp <= 0x00BF);
}

bool IsWordChar(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
  return !IsCjk(cp) && !IsPunctuation(cp);
}

// Splits a UTF-8 query into Latin words and CJK runs, in order.
struct QueryTerms {
  std::vector<std::string> words;
  std::vector<std::string> cjkRuns;
};

QueryTerms SplitQuery(const std::string &q) {
  QueryTerms terms;
  std::string word, run;
  auto flushWord = [&]() {
    if (!word.empty()) terms.words.push_back(word);
    word.clear();
  };
  auto flushRun = [&]() {
    if (!run.empty()) terms.cjkRuns.push_back(run);
    run.clear();
  };
  size_t pos = 0;
  while (pos < q.size()) {
    const size_t start = pos;
    const char32_t cp = NextCodePoint(q, &pos);
    if (IsCjk(cp)) {
      flushWord();
      run.append(q, start, pos - start);
    } else if (IsWordChar(cp)) {
      flushRun();
      word.append(q, start, pos - start);
    } else {
      flushWord();
      flushRun();
    }
  }
  flushWord();
  flushRun();
  return terms;
}

std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

size_t CodePointCount(const std::string &s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) NextCodePoint(s, &pos), ++n;
  return n;
}

// Byte offset of the first ASCII-case-insensitive occurrence of needle.
size_t FindFolded(const std::string &hay, const std::string &needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it == hay.end() ? std::string::npos
                         : static_cast<size_t>(it - hay.begin());
}

std::string MakeSnippet(const std::string &body, const QueryTerms &terms) {
  size_t hit = std::string::npos;
  for (const auto &t : terms.cjkRuns) hit = std::min(hit, body.find(t));
  for (const auto &t : terms.words) hit = std::min(hit, FindFolded(body, t));
  if (hit == std::string::npos) hit = 0;
  // Code point boundaries: walk from the start.
  std::vector<size_t> starts;
  size_t pos = 0;
  size_t hitIndex = 0;
  while (pos < body.size()) {
    if (pos <= hit) hitIndex = starts.size();
    starts.push_back(pos);
    NextCodePoint(body, &pos);
  }
  const size_t first = hitIndex > kSnippetBefore ? hitIndex - kSnippetBefore : 0;
  const size_t last = std::min(starts.size(), first + kSnippetLength);
  if (first >= last) return std::string();
  const size_t from = starts[first];
  const size_t to = last < starts.size() ? starts[last] : body.size();
  std::string s = body.substr(from, to - from);
  for (char &c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (first > 0) s = "..." + s;
  if (last < starts.size()) s += "...";
  return s;
}

struct Statement {
  sqlite3_stmt *p = nullptr;
  ~Statement() { sqlite3_finalize(p); }
};

std::string ReadWholeFile(const std::string &path, bool *pOk) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  *pOk = !in.bad();
  return ss.str();
}

}  // namespace

std::string BuildMatchExpression(const std::string &sQueryUtf8) {
  const QueryTerms terms = SplitQuery(sQueryUtf8);
  std::string expr;
  auto add = [&expr](const std::string &part) {
    if (!expr.empty()) expr += " AND ";
    expr += part;
  };
  for (const auto &w : terms.words) add("{title body} : " + Quote(w));
  for (const auto &r : terms.cjkRuns) {
    if (CodePointCount(r) == 1)
      add("cjk1 : " + Quote(r));
    else
      add("cjk2 : " + Quote(CjkBigrams(r)));
  }
  return expr;
}

SearchIndex::SearchIndex() = default;

SearchIndex::~SearchIndex() { sqlite3_close(m_db); }

bool SearchIndex::Load(const std::string &sFolder, size_t *pnDocs,
                       std::string &sError) {
  std::vector<std::string> names;
  DIR *dir = opendir(sFolder.c_str());
  if (dir == nullptr) {
    sError = "cannot open corpus folder " + sFolder;
    return false;
  }
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    const std::string path = sFolder + "/" + e->d_name;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  sqlite3 *db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    sError = "cannot open SQLite database";
    sqlite3_close(db);
    return false;
  }
  auto fail = [&](const std::string &what) {
    sError = what + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  };
  if (sqlite3_exec(db,
                   "CREATE VIRTUAL TABLE docs USING fts5(name UNINDEXED, "
                   "title, body, cjk2, cjk1, tokenize='unicode61');"
                   "BEGIN;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot create the index");
  {
    Statement ins;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO docs(name,title,body,cjk2,cjk1) "
                           "VALUES(?1,?2,?3,?4,?5)",
                           -1, &ins.p, nullptr) != SQLITE_OK)
      return fail("cannot prepare insert");
    for (const std::string &name : names) {
      bool ok = false;
      std::string text = ToUtf8(ReadWholeFile(sFolder + "/" + name, &ok));
      if (!ok) {
        sError = "cannot read " + name;
        sqlite3_close(db);
        return false;
      }
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      const size_t eol = text.find('\n');
      std::string title = text.substr(0, eol);
      std::string body = eol == std::string::npos ? "" : text.substr(eol + 1);
      if (!title.empty() && title.back() == '\r') title.pop_back();
      const std::string all = title + "\n" + body;
      const std::string cjk2 = CjkBigrams(all), cjk1 = CjkUnigrams(all);
      sqlite3_bind_text(ins.p, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins.p, 2, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins.p, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins.p, 4, cjk2.data(), static_cast<int>(cjk2.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins.p, 5, cjk1.data(), static_cast<int>(cjk1.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(ins.p) != SQLITE_DONE) return fail("cannot index " + name);
      sqlite3_reset(ins.p);
    }
  }
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot commit the index");

  std::lock_guard<std::mutex> lock(m_mutex);
  sqlite3_close(m_db);
  m_db = db;
  m_nDocs = names.size();
  if (pnDocs != nullptr) *pnDocs = m_nDocs;
  return true;
}

size_t SearchIndex::DocumentCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nDocs;
}

bool SearchIndex::Search(const std::string &sQueryUtf8, int nStart,
                         int nLimit, SearchResult &result,
                         std::string &sError) {
  result = SearchResult();
  const std::string expr = BuildMatchExpression(sQueryUtf8);
  if (expr.empty()) return true;
  const QueryTerms terms = SplitQuery(sQueryUtf8);

  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_db == nullptr) return true;
  Statement count, page;
  if (sqlite3_prepare_v2(m_db, "SELECT count(*) FROM docs WHERE docs MATCH ?1",
                         -1, &count.p, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(m_db,
                         "SELECT name, title, body FROM docs WHERE docs MATCH "
                         "?1 ORDER BY rank, rowid LIMIT ?2 OFFSET ?3",
                         -1, &page.p, nullptr) != SQLITE_OK) {
    sError = sqlite3_errmsg(m_db);
    return false;
  }
  sqlite3_bind_text(count.p, 1, expr.data(), static_cast<int>(expr.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(count.p) != SQLITE_ROW) {
    sError = sqlite3_errmsg(m_db);
    return false;
  }
  result.nTotal = sqlite3_column_int64(count.p, 0);

  sqlite3_bind_text(page.p, 1, expr.data(), static_cast<int>(expr.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(page.p, 2, std::max(nLimit, 0));
  sqlite3_bind_int(page.p, 3, std::max(nStart, 0));
  int rc;
  while ((rc = sqlite3_step(page.p)) == SQLITE_ROW) {
    auto col = [&page](int i) {
      const unsigned char *t = sqlite3_column_text(page.p, i);
      return t ? std::string(reinterpret_cast<const char *>(t),
                             static_cast<size_t>(sqlite3_column_bytes(page.p, i)))
               : std::string();
    };
    SearchHit hit;
    hit.sName = col(0);
    hit.sTitle = col(1);
    hit.sSnippet = MakeSnippet(col(2), terms);
    result.hits.push_back(std::move(hit));
  }
  if (rc != SQLITE_DONE) {
    sError = sqlite3_errmsg(m_db);
    return false;
  }
  return true;
}

}  // namespace search_server
