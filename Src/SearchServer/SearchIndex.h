// Full-text index of a folder of plain-text documents, kept in an in-memory
// SQLite FTS5 database.
//
// Documents are read by CorpusReader.h (which files, their title and body as
// UTF-8). Text is split into tokens by the rule of Tokenizer.h, for
// documents and queries alike.
//
// Each load builds a new database aside, with its own pool of read-only
// connections, and swaps it in whole; searches in flight finish on the one
// they started with, which is released after the last of them.
//
// Thread-safe: any number of threads may search at once (as many in parallel
// as the index has readers; more wait for one), and a load may run meanwhile.
#ifndef ORVIK_SEARCHSERVER_SEARCHINDEX_H
#define ORVIK_SEARCHSERVER_SEARCHINDEX_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace search_server {

// Most tokens (words, CJK bigrams) one query may look up.
const size_t kMaxQueryTokens = 64;
// The parts of a search's cost in EstimateCost, whose unit is ranking one
// matching document (about 2 us): a snippet of the reply, a term's look-up,
// and the share of one entry of a term's document list (the lists of all the
// terms are walked, but an entry costs far less than ranking a match).
const long long kSnippetCost = 25;
const long long kTermCost = 8;
const long long kListEntriesPerCost = 16;

struct SearchHit {
  std::string sName;     // file name within the folder
  std::string sTitle;    // UTF-8
  std::string sSnippet;  // UTF-8, a short piece of the body around the match
};

struct SearchResult {
  long long nTotal = 0;  // documents matching, whatever the page
  std::vector<SearchHit> hits;
};

enum class SearchStatus {
  kOk,
  kTooManyTerms,  // more than kMaxQueryTokens tokens
  kTimedOut,      // over the time budget, or the index was interrupted
  kCancelled,     // the caller's cancel flag was set
  kFailed,        // an SQLite error
};

// What a load did besides indexing.
struct LoadReport {
  size_t nDocs = 0;
  std::vector<std::string> skipped;  // one line per file left out, and why
};

class IndexSnapshot;

class SearchIndex {
 public:
  // nReaders: searches that can run in parallel (at least 1).
  explicit SearchIndex(size_t nReaders = 1);
  ~SearchIndex();
  SearchIndex(const SearchIndex &) = delete;
  SearchIndex &operator=(const SearchIndex &) = delete;

  // (Re)builds the index from the folder. On success returns true and fills
  // report; on failure returns false with a message in sError, and the
  // previous index stays in use. Files that cannot be read, and links that
  // lead outside the folder, are left out and listed in report.skipped. A
  // load stops early (failing) once Interrupt() has been called.
  bool Load(const std::string &sFolder, LoadReport &report, std::string &sError);

  // Documents matching the UTF-8 query, best first, skipping nStart and
  // returning at most nLimit (negative values count as 0). A query without
  // searchable tokens matches nothing. The search gives up after the time
  // budget, or soon after *pbCancelled (when given) becomes true. sError
  // describes any status but kOk.
  SearchStatus Search(const std::string &sQueryUtf8, int nStart, int nLimit,
                      SearchResult &result, std::string &sError,
                      const std::atomic<bool> *pbCancelled = nullptr);

  // What a search for the UTF-8 query with a page of nLimit would cost,
  // before running it. Every term must match, so at most the documents of
  // its rarest term match and are ranked: those, kSnippetCost for each
  // snippet of the page (at most one per match), kTermCost for each term,
  // and the entries of all the terms' document lists, kListEntriesPerCost
  // to a unit. (The documents' counts are taken from the index when it is
  // loaded, so an estimate costs a hash look-up per term.) Thread-safe. 0
  // for a query without tokens or refused for its length.
  long long EstimateCost(const std::string &sQueryUtf8, int nLimit);

  // Time one search may take inside SQLite (default 2 s).
  void SetSearchBudget(std::chrono::milliseconds budget) { m_budgetMs.store(budget.count()); }

  // Makes searches in progress, and later ones, and loads give up at once.
  // For shutting down. Async-signal-safe.
  void Interrupt() { m_bInterrupted.store(true); }

  size_t DocumentCount();

 private:
  std::shared_ptr<IndexSnapshot> Current();

  const size_t m_nReaders;
  std::atomic<long long> m_budgetMs{2000};
  std::atomic<bool> m_bInterrupted{false};
  std::mutex m_mutex;  // guards m_current
  std::shared_ptr<IndexSnapshot> m_current;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SEARCHINDEX_H
