#include "ServerProtocol.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "SearchIndex.h"
#include "TextEncoding.h"
#include "OrvikVersion.h"

namespace search_server {

namespace {

const char kCommandPrefix[] = "[CMD] ";

Reply RunCommand(SearchIndex &index, const std::string &sCorpus,
                 const std::string &sArgs, const RequestOrigin &origin) {
  Reply reply;
  reply.bCommand = true;
  size_t b = sArgs.find_first_not_of(' ');
  if (b == std::string::npos) b = sArgs.size();
  const size_t e = std::min(sArgs.find(' ', b), sArgs.size());
  std::string word = sArgs.substr(b, e - b);
  std::string upper = word;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if ((upper == "RELOAD" || upper == "QUIT") && !origin.bMaintenanceAllowed) {
    reply.sText = "error: " + upper + " is accepted only from the loopback interface";
    reply.logLines.push_back("refused " + upper + " from a remote client");
  } else if (upper == "VER") {
    reply.sText = VersionText();
  } else if (upper == "RELOAD") {
    LoadReport report;
    std::string sError;
    const bool bOk = index.Load(sCorpus, report, sError);
    for (const std::string &s : report.skipped) reply.logLines.push_back("skipped " + s);
    if (bOk) {
      reply.sText = "reloaded " + std::to_string(report.nDocs) + " documents";
    } else {
      reply.sText = "error: reload failed: " + sError;
      reply.logLines.push_back("reload failed: " + sError);
    }
  } else if (upper == "QUIT") {
    reply.sText = "search_server stopping";
    reply.bQuit = true;
  } else if (word.empty()) {
    reply.sText = "error: empty command";
  } else {
    reply.sText = "error: unknown command " + ToUtf8(word);
  }
  reply.sText += "\n";
  return reply;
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
  if (sText.find("<index>") == std::string::npos) {
    sQuery = sText;
    return true;
  }
  const size_t open = sText.find("<cmd>");
  const size_t close = sText.rfind("</cmd>");
  if (open == std::string::npos || close == std::string::npos || close < open + 5)
    return false;
  sQuery = sText.substr(open + 5, close - open - 5);
  return true;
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

Reply HandleRequest(SearchIndex &index, const std::string &sCorpus,
                    const RequestBody &request, const RequestOrigin &origin) {
  Reply reply;
  std::string sQuery;
  if (!ExtractQuery(request.sText, sQuery)) {
    reply.sText = "error: envelope without <cmd>...</cmd>\n";
    return reply;
  }
  if (sQuery.compare(0, sizeof kCommandPrefix - 1, kCommandPrefix) == 0)
    return RunCommand(index, sCorpus, sQuery.substr(sizeof kCommandPrefix - 1), origin);

  const bool bGb = IsGb2312Text(sQuery);
  const int nLimit = std::min(std::max(request.nPageCount, 0), kMaxPageCount);
  const int nStart = std::max(request.nStart, 0);
  SearchResult result;
  std::string sError;
  switch (index.Search(bGb ? GbToUtf8(sQuery) : sQuery, nStart, nLimit, result, sError)) {
    case SearchStatus::kOk:
      reply.sText = ResultText(result, nStart);
      break;
    case SearchStatus::kTooManyTerms:
    case SearchStatus::kTimedOut:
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
