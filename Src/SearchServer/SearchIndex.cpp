/*
 * Builds a full-text index of the corpus in a private in-memory SQLite database and answers
 * searches and cost estimates from it. Load puts every listed document into an FTS5 table in one
 * transaction, records how many documents each vocabulary term is in, and opens the read-only
 * connections. Only then does it swap the new snapshot in under the mutex, so a failed load leaves
 * the old index serving. Search takes the current snapshot, borrows one reader for both of its
 * queries and runs them under a budget checked every kProgressSteps SQLite steps, holding the
 * snapshot alive until it ends.
 */
#include "SearchIndex.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <unordered_map>
#include <cstring>

#include "CorpusReader.h"
#include "Tokenizer.h"

namespace search_server {

namespace {

const size_t kSnippetBefore = 20;  // code points shown before the match
const size_t kSnippetLength = 80;  // code points shown in all
const int kProgressSteps = 1000;   // SQLite steps between budget checks

// Owns one prepared statement and finalizes it on scope exit, including the null one a failed
// prepare leaves; copies are deleted so it is finalized once.
struct Statement {
  sqlite3_stmt *p = nullptr;
  Statement() = default;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { sqlite3_finalize(p); }
};

// Closes a connection whatever statements it may still have.
struct ConnectionCloser {
  void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Byte offset of the first ASCII-case-insensitive occurrence of needle.
size_t FindFolded(const std::string &hay, const std::string &needle) {
  // An empty needle matches at 0 of a non-empty hay; no match, or an empty hay, gives npos.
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
  // The earliest match of any phrase wins; with none the snippet starts at the body's beginning.
  for (const QueryPhrase &p : terms.phrases) hit = std::min(hit, FindFolded(body, p.sRaw));
  if (hit == std::string::npos) hit = 0;
  // Code point boundaries: walk from the start.
  std::vector<size_t> starts;
  size_t pos = 0;
  size_t hitIndex = 0;
  while (pos < body.size()) {
    // hitIndex ends as the last code point starting at or before the hit byte, so a hit inside a
    // multibyte character lands on that character.
    if (pos <= hit) hitIndex = starts.size();
    starts.push_back(pos);
    NextCodePoint(body, &pos);
  }
  // For example a hit at code point 50 of 200 shows code points 30 to 109, with "..." on both
  // ends; a hit at 5 starts at 0.
  const size_t first = hitIndex > kSnippetBefore ? hitIndex - kSnippetBefore : 0;
  const size_t last = std::min(starts.size(), first + kSnippetLength);
  // Only an empty body gets here: otherwise first is at most hitIndex, which is below the count of
  // code points.
  if (first >= last) return std::string();
  const size_t from = starts[first];
  // The end is the first byte of the code point after the snippet, or the body's end when the
  // snippet reaches it.
  const size_t to = last < starts.size() ? starts[last] : body.size();
  std::string s = body.substr(from, to - from);
  // Line breaks and tabs become spaces so a snippet stays on one line; trailing spaces go before
  // any "..." is added.
  for (char &c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (first > 0) s = "..." + s;
  if (last < starts.size()) s += "...";
  return s;
}

void BindText(sqlite3_stmt *stmt, int i, const std::string &s) {
  // The length is clamped to what an int holds; SQLITE_TRANSIENT makes SQLite copy the bytes, so s
  // may change after the call.
  sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(std::min<size_t>(s.size(), INT_MAX)),
                    SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt *stmt, int i) {
  // A NULL column gives an empty string; the byte count is taken after the text so it measures
  // that text, zero bytes inside it included.
  const unsigned char *t = sqlite3_column_text(stmt, i);
  return t ? std::string(reinterpret_cast<const char *>(t),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
           : std::string();
}

// A fresh name for an in-memory database that several connections share.
std::string NewDatabaseUri() {
  // The pid and counter give each load its own database name; a memdb name beginning with a slash
  // is shared by the connections of this process that open it.
  static std::atomic<unsigned> counter{0};
  return "file:/search_server-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "?vfs=memdb";
}

Connection OpenConnection(const std::string &sUri, int flags, std::string &sError) {
  sqlite3 *db = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, so one thread at a time must use a connection,
  // which Borrow and Return arrange for readers.
  const int rc = sqlite3_open_v2(sUri.c_str(), &db,
                                 flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned even when opening failed, so a handle returned with an error is still
  // closed.
  Connection conn(db);
  if (rc != SQLITE_OK) {
    sError = std::string("cannot open the index: ") + (db ? sqlite3_errmsg(db) : "no memory");
    return nullptr;
  }
  if (!RegisterTokenizer(db)) {
    sError = "cannot register the tokenizer with FTS5";
    return nullptr;
  }
  return conn;
}

// Stops a statement once the deadline has passed or a flag is set.
struct Budget {
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool> *pbInterrupted;
  const std::atomic<bool> *pbCancelled;  // may be null
  bool bExpired = false;
  bool bCancelled = false;
};

// A nonzero return interrupts the running statement; a cancel is latched in bCancelled and also
// sets bExpired, so Search can tell a cancel from the other reasons afterwards.
int CheckBudget(void *p) {
  Budget *b = static_cast<Budget *>(p);
  if (b->pbCancelled != nullptr && b->pbCancelled->load()) b->bCancelled = true;
  if (b->bCancelled || b->pbInterrupted->load() ||
      std::chrono::steady_clock::now() > b->deadline)
    b->bExpired = true;
  return b->bExpired ? 1 : 0;
}

}  // namespace

// One built index: the connection that wrote it (which keeps the shared
// in-memory database alive) and the read-only connections searches borrow.
class IndexSnapshot {
 public:
  size_t nDocs = 0;
  Connection writer;
  // The documents each token is found in, for estimating a search's cost
  // without SQLite.
  std::unordered_map<std::string, long long> docsOfToken;

  // Reads the fts5vocab row table, one row per term with the number of documents holding it, into
  // docsOfToken.
  bool CountTokens(std::string &sError) {
    Statement all;
    if (sqlite3_prepare_v2(writer.get(), "SELECT term, doc FROM terms", -1, &all.p, nullptr) !=
        SQLITE_OK) {
      sError = std::string("cannot count the terms: ") + sqlite3_errmsg(writer.get());
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(all.p)) == SQLITE_ROW)
      docsOfToken[ColumnText(all.p, 0)] = sqlite3_column_int64(all.p, 1);
    if (rc == SQLITE_DONE) return true;
    sError = std::string("cannot count the terms: ") + sqlite3_errmsg(writer.get());
    return false;
  }

  // On failure the readers already opened stay in m_idle and close with the snapshot.
  bool OpenReaders(const std::string &sUri, size_t n, std::string &sError) {
    for (size_t i = 0; i < n; ++i) {
      Connection c = OpenConnection(sUri, SQLITE_OPEN_READONLY, sError);
      if (!c) return false;
      m_idle.push_back(std::move(c));
    }
    return true;
  }

  // A reader for the caller's use alone; waits while all are busy.
  Connection Borrow() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // No timeout: with every reader out, a search waits here until one is returned.
    m_returned.wait(lock, [this]() { return !m_idle.empty(); });
    Connection c = std::move(m_idle.back());
    m_idle.pop_back();
    return c;
  }

  void Return(Connection c) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(std::move(c));
    m_returned.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_returned;
  std::vector<Connection> m_idle;
};

// At least one reader, else every Borrow would wait for ever.
SearchIndex::SearchIndex(size_t nReaders) : m_nReaders(std::max<size_t>(nReaders, 1)) {}

SearchIndex::~SearchIndex() = default;

// The copy is taken under the mutex, so it stays valid while Load swaps in a newer snapshot.
std::shared_ptr<IndexSnapshot> SearchIndex::Current() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_current;
}

size_t SearchIndex::DocumentCount() {
  const auto snapshot = Current();
  return snapshot ? snapshot->nDocs : 0;
}

bool SearchIndex::Load(const std::string &sFolder, LoadReport &report,
                       std::string &sError) {
  // Its skipped lines collect both the links ListCorpus leaves out and the documents that cannot
  // be read.
  report = LoadReport();
  CorpusListing listing;
  if (!ListCorpus(sFolder, listing, report.skipped, sError)) return false;

  const std::string sUri = NewDatabaseUri();
  auto snapshot = std::make_shared<IndexSnapshot>();
  snapshot->writer = OpenConnection(
      sUri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sError);
  sqlite3 *db = snapshot->writer.get();
  // OpenConnection has set sError; on this and every later early return the half-built snapshot is
  // freed and the current one stays as it was.
  if (db == nullptr) return false;
  auto fail = [&](const std::string &what) {
    sError = what + ": " + sqlite3_errmsg(db);
    return false;
  };
  // BEGIN opens the transaction that COMMIT closes after the last insert, so the documents go in
  // as one write.
  if (sqlite3_exec(db,
                   "CREATE VIRTUAL TABLE docs USING fts5(name UNINDEXED, "
                   "title, body, tokenize='orvik');"
                   "CREATE VIRTUAL TABLE terms USING fts5vocab(docs, 'row');"
                   "BEGIN;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot create the index");
  {
    Statement ins;
    if (sqlite3_prepare_v2(db, "INSERT INTO docs(name,title,body) VALUES(?1,?2,?3)",
                           -1, &ins.p, nullptr) != SQLITE_OK)
      return fail("cannot prepare insert");
    Document doc;
    std::string sWhy;
    for (const std::string &name : listing.names) {
      // A load stops between documents once interruption is asked for.
      if (m_bInterrupted.load()) {
        sError = "loading interrupted";
        return false;
      }
      // An unreadable document is skipped with a line in the report and does not fail the load;
      // doc and sWhy are reused for each document.
      if (!ReadDocument(listing, name, doc, sWhy)) {
        report.skipped.push_back(name + ": cannot read: " + sWhy);
        continue;
      }
      BindText(ins.p, 1, name);
      BindText(ins.p, 2, doc.sTitle);
      BindText(ins.p, 3, doc.sBody);
      if (sqlite3_step(ins.p) != SQLITE_DONE) return fail("cannot index " + name);
      // The reset lets the same statement run again; the next document's values replace the
      // bindings.
      sqlite3_reset(ins.p);
      ++snapshot->nDocs;
    }
  }
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot commit the index");
  // Both come after COMMIT, so the counts and the readers see the whole index.
  if (!snapshot->CountTokens(sError) || !snapshot->OpenReaders(sUri, m_nReaders, sError))
    return false;

  report.nDocs = snapshot->nDocs;
  // The swap leaves the old snapshot in the local, destroyed after the lock is released; searches
  // still holding it keep it until they end.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_current.swap(snapshot);
  return true;
}

namespace {

// A reader of a snapshot, borrowed for one search under a budget: returned
// to the snapshot, with the budget's check removed, when it goes.
class BorrowedReader {
 public:
  // m_snapshot is declared before m_conn, so it is set before Borrow is called through it;
  // reordering the members would borrow through an empty pointer.
  BorrowedReader(std::shared_ptr<IndexSnapshot> snapshot, Budget *pBudget)
      : m_snapshot(std::move(snapshot)), m_conn(m_snapshot->Borrow()) {
    sqlite3_progress_handler(m_conn.get(), kProgressSteps, CheckBudget, pBudget);
  }
  // The handler is removed before the reader goes back, so the next borrower never runs this
  // search's Budget, which dies with the search.
  ~BorrowedReader() {
    sqlite3_progress_handler(m_conn.get(), 0, nullptr, nullptr);
    m_snapshot->Return(std::move(m_conn));
  }
  BorrowedReader(const BorrowedReader &) = delete;
  BorrowedReader &operator=(const BorrowedReader &) = delete;
  sqlite3 *db() const { return m_conn.get(); }

 private:
  std::shared_ptr<IndexSnapshot> m_snapshot;
  Connection m_conn;
};

// The number of documents matching expr. False when SQLite fails.
bool CountMatches(sqlite3 *db, const std::string &expr, long long *pnTotal) {
  Statement count;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE docs MATCH ?1", -1, &count.p,
                         nullptr) != SQLITE_OK)
    return false;
  BindText(count.p, 1, expr);
  // count(*) always gives one row; no row means an error or the budget's interrupt.
  if (sqlite3_step(count.p) != SQLITE_ROW) return false;
  *pnTotal = sqlite3_column_int64(count.p, 0);
  return true;
}

// The page of documents matching expr, best first. False when SQLite fails.
bool ReadPage(sqlite3 *db, const std::string &expr, const QueryTerms &terms, int nStart,
              int nLimit, std::vector<SearchHit> *pHits) {
  Statement page;
  // Ties in rank are ordered by rowid, so pages taken one after another neither repeat nor skip a
  // tied document.
  if (sqlite3_prepare_v2(db,
                         "SELECT name, title, body FROM docs WHERE docs MATCH "
                         "?1 ORDER BY rank, rowid LIMIT ?2 OFFSET ?3",
                         -1, &page.p, nullptr) != SQLITE_OK)
    return false;
  BindText(page.p, 1, expr);
  // A negative limit or start is taken as 0; a limit of 0 reads no rows.
  sqlite3_bind_int(page.p, 2, std::max(nLimit, 0));
  sqlite3_bind_int(page.p, 3, std::max(nStart, 0));
  int rc;
  while ((rc = sqlite3_step(page.p)) == SQLITE_ROW) {
    SearchHit hit;
    hit.sName = ColumnText(page.p, 0);
    hit.sTitle = ColumnText(page.p, 1);
    hit.sSnippet = MakeSnippet(ColumnText(page.p, 2), terms);
    pHits->push_back(std::move(hit));
  }
  return rc == SQLITE_DONE;
}

}  // namespace

SearchStatus SearchIndex::Search(const std::string &sQueryUtf8, int nStart,
                                 int nLimit, SearchResult &result,
                                 std::string &sError,
                                 const std::atomic<bool> *pbCancelled) {
  result = SearchResult();
  const QueryTerms terms = SplitQuery(sQueryUtf8, kMaxQueryTokens);
  if (terms.bTooMany) {
    sError = "query has more than " + std::to_string(kMaxQueryTokens) + " terms";
    return SearchStatus::kTooManyTerms;
  }
  const std::string expr = BuildMatchExpression(terms);
  std::shared_ptr<IndexSnapshot> snapshot = Current();
  // An empty match expression, or no index loaded yet, is a success with no hits.
  if (expr.empty() || !snapshot) return SearchStatus::kOk;

  // The budget is read once, so the timeout message names the value this search ran under.
  const long long nBudgetMs = m_budgetMs.load();
  // budget is declared before reader, so it outlives the progress handler that points to it.
  Budget budget{std::chrono::steady_clock::now() + std::chrono::milliseconds(nBudgetMs),
                &m_bInterrupted, pbCancelled};
  BorrowedReader reader(std::move(snapshot), &budget);
  // One reader and one budget serve both queries, so the deadline covers the count and the page
  // together.
  if (CountMatches(reader.db(), expr, &result.nTotal) &&
      ReadPage(reader.db(), expr, terms, nStart, nLimit, &result.hits))
    return SearchStatus::kOk;
  result = SearchResult();
  // Cancel is checked first because a cancel also sets bExpired.
  if (budget.bCancelled) {
    sError = "search cancelled";
    return SearchStatus::kCancelled;
  }
  if (budget.bExpired) {
    sError = "search took longer than " + std::to_string(nBudgetMs) + " ms";
    return SearchStatus::kTimedOut;
  }
  // Any other failure reports SQLite's message from the reader, still borrowed here.
  sError = sqlite3_errmsg(reader.db());
  return SearchStatus::kFailed;
}

long long SearchIndex::EstimateCost(const std::string &sQueryUtf8, int nLimit) {
  std::vector<std::string> tokens;
  // Distinct tokens only; the callback returns false once one more than kMaxQueryTokens has been
  // collected.
  Tokenize(sQueryUtf8.data(), sQueryUtf8.size(), TokenMode::kQuery, [&](const Token &t) {
    if (std::find(tokens.begin(), tokens.end(), t.sText) == tokens.end())
      tokens.push_back(t.sText);
    return tokens.size() <= kMaxQueryTokens;
  });
  const std::shared_ptr<IndexSnapshot> snapshot = Current();
  // Refused (too many terms) or without tokens: cheap.
  if (tokens.empty() || tokens.size() > kMaxQueryTokens || !snapshot) return 0;
  long long nDocs = 0, nFewest = -1;
  for (const std::string &token : tokens) {
    const auto found = snapshot->docsOfToken.find(token);
    // A token absent from the index counts as in 0 documents, which makes nFewest 0.
    const long long n = found == snapshot->docsOfToken.end() ? 0 : found->second;
    nDocs += n;
    nFewest = nFewest < 0 ? n : std::min(nFewest, n);
  }
  // For example tokens in 10 and 3 documents with nLimit 20: nFewest 3, nDocs 13, and the cost is
  // 3 + 3 * kSnippetCost + 2 * kTermCost + 13 / kListEntriesPerCost.
  return nFewest + kSnippetCost * std::min<long long>(std::max(nLimit, 0), nFewest) +
         kTermCost * static_cast<long long>(tokens.size()) + nDocs / kListEntriesPerCost;
}

}  // namespace search_server
