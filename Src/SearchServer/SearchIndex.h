// Full-text index of a folder of plain-text documents, kept in an in-memory
// SQLite FTS5 table.
//
// Documents: every regular file of the folder whose name does not begin with
// a dot; the first line is the title, the rest the body. Each file is read as
// UTF-8 when it is valid UTF-8 and as GB2312 otherwise; the index holds UTF-8.
// Latin words are matched by FTS5's unicode61 tokenizer (case folded). Chinese
// is matched through hidden columns: the overlapping bigrams of every CJK run
// (so a two-character word matches every document that contains it, and a
// longer one matches as a phrase of bigrams), and the single characters (for
// one-character queries).
//
// Thread-safe: searches and reloads are serialised by the index's mutex.
#ifndef ORVIK_SEARCHSERVER_SEARCHINDEX_H
#define ORVIK_SEARCHSERVER_SEARCHINDEX_H

#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace search_server {

struct SearchHit {
  std::string sName;     // file name within the folder
  std::string sTitle;    // UTF-8
  std::string sSnippet;  // UTF-8, a short piece of the body around the match
};

struct SearchResult {
  long long nTotal = 0;  // documents matching, whatever the page
  std::vector<SearchHit> hits;
};

// The FTS5 MATCH expression for a UTF-8 user query: every Latin word and every
// CJK run becomes a quoted term, all terms must match. User text never becomes
// FTS5 syntax. Empty when the query holds no searchable term.
std::string BuildMatchExpression(const std::string &sQueryUtf8);

class SearchIndex {
 public:
  SearchIndex();
  ~SearchIndex();
  SearchIndex(const SearchIndex &) = delete;
  SearchIndex &operator=(const SearchIndex &) = delete;

  // (Re)builds the index from the folder. On success returns true and stores
  // the number of documents; on failure returns false with a message in
  // sError, and the previous index stays in use.
  bool Load(const std::string &sFolder, size_t *pnDocs, std::string &sError);

  // Documents matching the UTF-8 query, best first, skipping nStart and
  // returning at most nLimit (negative values count as 0). A query without
  // searchable terms matches nothing. False with sError on an SQLite error.
  bool Search(const std::string &sQueryUtf8, int nStart, int nLimit,
              SearchResult &result, std::string &sError);

  size_t DocumentCount();

 private:
  std::mutex m_mutex;
  sqlite3 *m_db = nullptr;
  size_t m_nDocs = 0;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SEARCHINDEX_H
