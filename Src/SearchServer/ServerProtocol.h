// The meaning of a request text for search_server: a search query or a
// "[CMD] " command, and the reply text it gets.
#ifndef ORVIK_SEARCHSERVER_SERVERPROTOCOL_H
#define ORVIK_SEARCHSERVER_SERVERPROTOCOL_H

#include <atomic>
#include <string>
#include <vector>

#include "ServerFrames.h"

namespace search_server {

class SearchIndex;

// Largest page the server returns, whatever the page count asked for.
const int kMaxPageCount = 1000;

// What the server answers to one request.
struct Reply {
  std::string sText;      // reply text, in the encoding the query used
  bool bCommand = false;  // sent with a negative length
  bool bQuit = false;     // stop the server after sending
  std::vector<std::string> logLines;  // for the server's log
};

// Where a request comes from.
struct RequestOrigin {
  // RELOAD and QUIT are obeyed (otherwise they get "error: not allowed",
  // and a log line naming sPeer).
  bool bMaintenanceAllowed = true;
  std::string sPeer;  // the client's address, for that line
};

// The query of a request text: the text between the first "<cmd>" and the
// last "</cmd>" of an envelope "<index>...<cmd>QUERY</cmd>...</index>", or,
// without "<index>", the text itself. False for an envelope without them.
bool ExtractQuery(const std::string &sText, std::string &sQuery);

// Answers one request. A QUERY beginning with "[CMD] " is a command: VER,
// RELOAD (re-indexes sCorpus), QUIT; anything else gets an error text.
// Otherwise QUERY is a search (GB2312 or UTF-8, told apart by IsGb2312Text;
// the reply comes back in the same encoding) and the reply lists the
// documents from nStart, at most nPageCount of them:
// <result><total>T</total><start>S</start><count>C</count>
// <doc><id>FILE</id><title>..</title><snippet>..</snippet></doc>...</result>
// with < > & escaped in the content, and a line end. A query of more than
// kMaxQueryTokens tokens, or one over the time budget, gets an error text.
// Every reply text ends in a line end. Thread-safe as SearchIndex is.
// A search gives up soon after *pbCancelled (when given) becomes true.
// The request is taken by value: a caller done with it moves it in, and its
// text becomes the query without a copy.
Reply HandleRequest(SearchIndex &index, const std::string &sCorpus, RequestBody request,
                    const RequestOrigin &origin = RequestOrigin(),
                    const std::atomic<bool> *pbCancelled = nullptr);

// What the search of a request would cost (SearchIndex::EstimateCost), read
// the way HandleRequest reads it. 0 for an envelope without a query.
long long EstimateSearchCost(SearchIndex &index, const RequestBody &request);

// The requests that the server obeys outside its queue of searches.
enum class RequestKind {
  kSearch,   // a search (or an envelope without a query: an error text)
  kCommand,  // a command answered at once by HandleRequest (VER, refusals, ...)
  kQuit,     // QUIT, allowed from this origin
  kReload,   // RELOAD, allowed from this origin
  kStats,    // STATS: the server's counts, which the server itself answers
};

// What a request asks for, looked at without copying its text (cheap enough
// for the event loop whatever the request's length).
RequestKind ClassifyRequest(const RequestBody &request, const RequestOrigin &origin);

// The reply to an obeyed QUIT (bQuit set).
Reply QuitReply();

// Does RELOAD: re-indexes sCorpus, and returns its reply.
Reply ReloadIndex(SearchIndex &index, const std::string &sCorpus);

// The reply to a RELOAD that comes while another runs.
Reply ReloadInProgressReply();

// Version text answered to VER.
std::string VersionText();

// s with &, < and > replaced by &amp; &lt; &gt;.
std::string EscapeXml(const std::string &s);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SERVERPROTOCOL_H
