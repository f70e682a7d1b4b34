#include "ServerProtocol.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "SearchIndex.h"
#include "TextEncoding.h"
#include "OrvikVersion.h"
#include "RequestText.h"

namespace search_server {

namespace {


// The command word of the "[CMD] " arguments, upper-cased in *psUpper.
std::string CommandWord(const char *p, size_t n, std::string *psUpper) {
  size_t b = 0;
  while (b < n && p[b] == ' ') ++b;
  size_t e = b;
  while (e < n && p[e] != ' ') ++e;
  std::string word(p + b, e - b);
  *psUpper = word;
  for (char &c : *psUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// Longest part of a refused text that an error reply shows.
const size_t kMaxEcho = 32;

// What an error reply shows of a refused text: at most its first kMaxEcho
// bytes, controls as '?', in UTF-8, and "..." when it was cut.
std::string EchoPrefix(const std::string &s) {
  std::string shown = s.substr(0, kMaxEcho);
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return ToUtf8(shown) + (s.size() > kMaxEcho ? "..." : "");
}

Reply CommandReply(const std::string &sText) {
  Reply reply;
  reply.bCommand = true;
  reply.sText = sText + "\n";
  return reply;
}

Reply RunCommand(SearchIndex &index, const std::string &sCorpus,
                 const std::string &sArgs, const RequestOrigin &origin) {
  std::string upper;
  const std::string word = CommandWord(sArgs.data(), sArgs.size(), &upper);
  if ((upper == "RELOAD" || upper == "QUIT") && !origin.bMaintenanceAllowed) {
    Reply reply = CommandReply("error: not allowed");
    reply.logLines.push_back("refused " + upper + " from " +
                             (origin.sPeer.empty() ? "a client not allowed" : origin.sPeer));
    return reply;
  }
  if (upper == "VER") return CommandReply(VersionText());
  if (upper == "RELOAD") return ReloadIndex(index, sCorpus);
  if (upper == "QUIT") return QuitReply();
  if (word.empty()) return CommandReply("error: empty command");
  return CommandReply("error: unknown command " + EchoPrefix(word));
}

// Where the query lies in a request text: the envelope rule that the client
// library and the console apply too (RequestText.h).
bool FindQuery(const std::string &sText, size_t *pBegin, size_t *pEnd) {
  return FindQueryText(sText.data(), sText.size(), pBegin, pEnd);
}

std::string ResultText(const SearchResult &result, int nStart) {
  std::string t = "<result><total>" + std::to_string(result.nTotal) +
                  "</total><start>" + std::to_string(nStart) + "</start><count>" +
                  std::to_string(result.hits.size()) + "</count>";
  for (const SearchHit &h : result.hits) {
    t += "<doc><id>" + EscapeXml(h.sName) + "</id><title>" +
         EscapeXml(h.sTitle) + "</title><snippet>" + EscapeXml(h.sSnippet) +
         "</snippet></doc>";
  }
  return t + "</result>\n";
}

}  // namespace

bool ExtractQuery(const std::string &sText, std::string &sQuery) {
  sQuery.clear();
  size_t b, e;
  if (!FindQuery(sText, &b, &e)) return false;
  sQuery.assign(sText, b, e - b);
  return true;
}

RequestKind ClassifyRequest(const RequestBody &request, const RequestOrigin &origin) {
  size_t b, e;
  const size_t nPrefix = kCommandPrefixLength;
  if (!FindQuery(request.sText, &b, &e) || e - b < nPrefix ||
      request.sText.compare(b, nPrefix, kCommandPrefix) != 0)
    return RequestKind::kSearch;
  // Only the command word's bytes are copied.
  const char *p = request.sText.data() + b + nPrefix;
  const size_t n = e - b - nPrefix;
  size_t w = 0;
  while (w < n && p[w] == ' ') ++w;
  size_t nWord = 0;
  while (w + nWord < n && p[w + nWord] != ' ' && nWord <= 6) ++nWord;
  std::string upper;
  CommandWord(p + w, nWord, &upper);
  if (upper == "STATS") return RequestKind::kStats;
  if (!origin.bMaintenanceAllowed) return RequestKind::kCommand;
  if (upper == "QUIT") return RequestKind::kQuit;
  if (upper == "RELOAD") return RequestKind::kReload;
  return RequestKind::kCommand;
}

Reply QuitReply() {
  Reply reply = CommandReply("search_server stopping");
  reply.bQuit = true;
  return reply;
}

Reply ReloadInProgressReply() { return CommandReply("reload in progress"); }

Reply ReloadIndex(SearchIndex &index, const std::string &sCorpus) {
  LoadReport report;
  std::string sError;
  const bool bOk = index.Load(sCorpus, report, sError);
  Reply reply = CommandReply(bOk ? "reloaded " + std::to_string(report.nDocs) + " documents"
                                 : "error: reload failed: " + sError);
  for (const std::string &s : report.skipped) reply.logLines.push_back("skipped " + s);
  if (!bOk) reply.logLines.push_back("reload failed: " + sError);
  return reply;
}

std::string EscapeXml(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string VersionText() {
  return std::string("search_server " ORVIK_AGENT_API_VERSION_TEXT " (SQLite ") + sqlite3_libversion() +
         ", FTS5)";
}

long long EstimateSearchCost(SearchIndex &index, const RequestBody &request) {
  size_t b, e;
  if (!FindQuery(request.sText, &b, &e)) return 0;
  const std::string sQuery = request.sText.substr(b, e - b);
  const int nLimit = std::min(std::max(request.nPageCount, 0), kMaxPageCount);
  return index.EstimateCost(IsGb2312Text(sQuery) ? GbToUtf8(sQuery, U' ') : sQuery, nLimit);
}

Reply HandleRequest(SearchIndex &index, const std::string &sCorpus, RequestBody request,
                    const RequestOrigin &origin, const std::atomic<bool> *pbCancelled) {
  Reply reply;
  // The query is cut out of the request text in place, not copied.
  std::string sQuery = std::move(request.sText);
  size_t b, e;
  if (!FindQuery(sQuery, &b, &e)) {
    reply.sText = "error: envelope without <cmd>...</cmd>\n";
    return reply;
  }
  sQuery.erase(e);
  sQuery.erase(0, b);
  if (sQuery.compare(0, kCommandPrefixLength, kCommandPrefix) == 0)
    return RunCommand(index, sCorpus, sQuery.substr(kCommandPrefixLength), origin);

  const bool bGb = IsGb2312Text(sQuery);
  const int nLimit = std::min(std::max(request.nPageCount, 0), kMaxPageCount);
  const int nStart = std::max(request.nStart, 0);
  SearchResult result;
  std::string sError;
  // The query in UTF-8, when it came in GB2312. What is not a character
  // separates words, like U+FFFD, but as a space it takes one byte rather
  // than three, and the tokenizer passes over it faster: a megabyte of
  // malformed bytes costs about what a megabyte of ASCII does.
  std::string sConverted;
  if (bGb) sConverted = GbToUtf8(sQuery, U' ');
  switch (index.Search(bGb ? sConverted : sQuery, nStart, nLimit, result, sError,
                       pbCancelled)) {
    case SearchStatus::kOk:
      reply.sText = ResultText(result, nStart);
      break;
    case SearchStatus::kTooManyTerms:
    case SearchStatus::kTimedOut:
    case SearchStatus::kCancelled:
      reply.sText = "error: " + sError + "\n";
      break;
    case SearchStatus::kFailed:
      reply.sText = "error: search failed: " + sError + "\n";
      break;
  }
  if (bGb) reply.sText = Utf8ToGb(reply.sText);
  return reply;
}

}  // namespace search_server
