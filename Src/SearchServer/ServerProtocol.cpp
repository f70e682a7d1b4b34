#include "ServerProtocol.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "SearchIndex.h"
#include "TextEncoding.h"
#include "quicklz.h"
#include "OrvikVersion.h"

namespace search_server {

namespace {

const char kCommandPrefix[] = "[CMD] ";

void PutBigEndian32(int32_t v, std::string &out) {
  const uint32_t u = static_cast<uint32_t>(v);
  out += static_cast<char>(u >> 24);
  out += static_cast<char>(u >> 16);
  out += static_cast<char>(u >> 8);
  out += static_cast<char>(u);
}

std::string ExtractQuery(const std::string &sText, bool *pOk) {
  *pOk = true;
  if (sText.find("<index>") == std::string::npos) return sText;
  const size_t open = sText.find("<cmd>");
  const size_t close = sText.rfind("</cmd>");
  if (open == std::string::npos || close == std::string::npos ||
      close < open + 5) {
    *pOk = false;
    return std::string();
  }
  return sText.substr(open + 5, close - open - 5);
}

Reply RunCommand(SearchIndex &index, const std::string &sCorpus,
                 const std::string &sArgs) {
  Reply reply;
  reply.bCommand = true;
  size_t b = sArgs.find_first_not_of(' ');
  if (b == std::string::npos) b = sArgs.size();
  const size_t e = std::min(sArgs.find(' ', b), sArgs.size());
  std::string word = sArgs.substr(b, e - b);
  std::string upper = word;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (upper == "VER") {
    reply.sText = VersionText();
  } else if (upper == "RELOAD") {
    size_t n = 0;
    std::string sError;
    if (index.Load(sCorpus, &n, sError))
      reply.sText = "reloaded " + std::to_string(n) + " documents";
    else
      reply.sText = "error: reload failed: " + sError;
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

}  // namespace

int32_t ReadBigEndian32(const unsigned char *p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

bool ParseRequestBody(const char *pBody, size_t nBody, RequestBody &body,
                      std::string &sError) {
  if (nBody < 12) {
    sError = "request body of " + std::to_string(nBody) + " bytes";
    return false;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pBody);
  const int32_t nText = ReadBigEndian32(p + 8);
  if (nText < 0 || static_cast<size_t>(nText) != nBody - 12) {
    sError = "text length " + std::to_string(nText) + " in a body of " +
             std::to_string(nBody) + " bytes";
    return false;
  }
  body.nStart = ReadBigEndian32(p);
  body.nPageCount = ReadBigEndian32(p + 4);
  body.sText.assign(pBody + 12, static_cast<size_t>(nText));
  return true;
}

std::string EncodeReplyFrame(const std::string &sText, bool bCommand) {
  std::string frame;
  if (sText.empty()) {
    PutBigEndian32(0, frame);
    return frame;
  }
  std::vector<char> block(sText.size() + QLZ_WORST_CASE_OVERHEAD);
  qlz_state_compress *state = static_cast<qlz_state_compress *>(
      calloc(1, sizeof(qlz_state_compress)));
  const size_t n = qlz_compress(sText.data(), block.data(), sText.size(), state);
  free(state);
  const int32_t len = static_cast<int32_t>(n);
  PutBigEndian32(bCommand ? -len : len, frame);
  frame.append(block.data(), n);
  return frame;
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
                    const RequestBody &request) {
  bool bOk = false;
  const std::string sQuery = ExtractQuery(request.sText, &bOk);
  if (!bOk) {
    Reply reply;
    reply.sText = "error: envelope without <cmd>...</cmd>\n";
    return reply;
  }
  if (sQuery.compare(0, sizeof kCommandPrefix - 1, kCommandPrefix) == 0)
    return RunCommand(index, sCorpus, sQuery.substr(sizeof kCommandPrefix - 1));

  const bool bGb = !IsValidUtf8(sQuery);
  const std::string sUtf8 = bGb ? GbToUtf8(sQuery) : sQuery;
  const int nLimit = std::min(std::max(request.nPageCount, 0), kMaxPageCount);
  const int nStart = std::max(request.nStart, 0);
  SearchResult result;
  std::string sError;
  Reply reply;
  if (!index.Search(sUtf8, nStart, nLimit, result, sError)) {
    reply.sText = "error: search failed: " + sError + "\n";
    return reply;
  }
  std::string &t = reply.sText;
  t = "<result><total>" + std::to_string(result.nTotal) + "</total><start>" +
      std::to_string(nStart) + "</start><count>" +
      std::to_string(result.hits.size()) + "</count>";
  for (const SearchHit &h : result.hits) {
    t += "<doc><id>" + EscapeXml(h.sName) + "</id><title>" +
         EscapeXml(h.sTitle) + "</title><snippet>" + EscapeXml(h.sSnippet) +
         "</snippet></doc>";
  }
  t += "</result>\n";
  if (bGb) t = Utf8ToGb(t);
  return reply;
}

}  // namespace search_server
