#include "ReplyView.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A reader over [p, end): every step checks the limit first.
struct CCursor {
  const char *p;
  const char *end;

  void SkipBlanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  }
  bool Take(const char *sLiteral) {
    const size_t n = strlen(sLiteral);
    if (static_cast<size_t>(end - p) < n || memcmp(p, sLiteral, n) != 0) return false;
    p += n;
    return true;
  }
  bool AtTag(const char *sLiteral) const {
    const size_t n = strlen(sLiteral);
    return static_cast<size_t>(end - p) >= n && memcmp(p, sLiteral, n) == 0;
  }
  // "<name>" at p: its name, the cursor after ">". Names are letters only.
  bool OpenTag(tstring &sName) {
    const char *q = p;
    if (q >= end || *q != '<') return false;
    ++q;
    const char *sStart = q;
    while (q < end && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z'))) ++q;
    if (q == sStart || q >= end || *q != '>') return false;
    sName.assign(sStart, q);
    p = q + 1;
    return true;
  }
  // The text up to "</name>", the cursor after it. The text holds no "<".
  bool TextUntilClose(const tstring &sName, tstring &sText) {
    const char *q = static_cast<const char *>(memchr(p, '<', static_cast<size_t>(end - p)));
    if (q == nullptr) return false;
    sText.assign(p, q);
    p = q;
    return Take("</") && Take(sName.c_str()) && Take(">");
  }
};

// The five XML entities decoded; any other "&" text is kept as it came.
// Control bytes (a terminal would obey them: escape sequences, line breaks)
// become blanks.
tstring DecodeEntities(const tstring &s) {
  static const struct {
    const char *sEntity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  tstring sOut;
  for (size_t i = 0; i < s.size();) {
    bool bDone = false;
    if (s[i] == '&') {
      for (const auto &e : kEntities) {
        if (s.compare(i, strlen(e.sEntity), e.sEntity) == 0) {
          sOut += e.c;
          i += strlen(e.sEntity);
          bDone = true;
          break;
        }
      }
    }
    if (!bDone) sOut += s[i++];
  }
  for (char &ch : sOut)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  return sOut;
}

bool ParseCount(const tstring &s, long &n) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  n = strtol(s.c_str(), nullptr, 10);
  return true;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether sWord stands at s[at]: ASCII case ignored, and a word that begins
// or ends with an ASCII letter or digit only where no such character is next
// to it (the server matches whole words; Chinese matches inside runs of
// characters).
bool MatchesAt(const tstring &s, size_t at, const tstring &sWord) {
  if (sWord.empty() || s.size() - at < sWord.size()) return false;
  for (size_t k = 0; k < sWord.size(); ++k)
    if (FoldAscii(s[at + k]) != FoldAscii(sWord[k])) return false;
  if (IsAsciiLetterOrDigit(sWord.front()) && at > 0 && IsAsciiLetterOrDigit(s[at - 1]))
    return false;
  const size_t nEnd = at + sWord.size();
  if (IsAsciiLetterOrDigit(sWord.back()) && nEnd < s.size() && IsAsciiLetterOrDigit(s[nEnd]))
    return false;
  return true;
}

// s with every occurrence of a word between the marks (the longest word
// first where two start at one place).
tstring Highlight(const tstring &s, const std::vector<tstring> &vsWords) {
  tstring sOut;
  for (size_t i = 0; i < s.size();) {
    size_t nBest = 0;
    for (const tstring &w : vsWords)
      if (w.size() > nBest && MatchesAt(s, i, w)) nBest = w.size();
    if (nBest == 0) {
      sOut += s[i++];
      continue;
    }
    sOut += REPLY_VIEW_MARK_ON;
    sOut.append(s, i, nBest);
    sOut += REPLY_VIEW_MARK_OFF;
    i += nBest;
  }
  return sOut;
}

struct CDoc {
  tstring sId, sTitle, sSnippet;
};

}  // namespace

std::vector<tstring> QueryWords(const tstring &sRequestText) {
  tstring s = sRequestText;
  const size_t nCmd = s.find("<cmd>");
  if (s.find("<index>") != tstring::npos && nCmd != tstring::npos) {
    s.erase(0, nCmd + 5);
    const size_t nEnd = s.find("</cmd>");
    if (nEnd != tstring::npos) s.erase(nEnd);
  }
  std::vector<tstring> vsWords;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t nStart = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > nStart) vsWords.push_back(s.substr(nStart, i - nStart));
  }
  return vsWords;
}

bool FormatResultList(const char *pReply, size_t nReply, const std::vector<tstring> &vsWords,
                      double dSeconds, bool bMarks, tstring &sOut) {
  sOut.clear();
  if (pReply == nullptr) return false;
  CCursor c{pReply, pReply + nReply};
  tstring sTotal, sStart, sCount;
  long nTotal = 0, nStart = 0, nCount = 0;
  c.SkipBlanks();
  if (!c.Take("<result>")) return false;
  const tstring kHead[] = {"total", "start", "count"};
  tstring *psHead[] = {&sTotal, &sStart, &sCount};
  for (int k = 0; k < 3; ++k) {
    tstring sName;
    c.SkipBlanks();
    if (!c.OpenTag(sName) || sName != kHead[k] || !c.TextUntilClose(sName, *psHead[k]))
      return false;
  }
  if (!ParseCount(sTotal, nTotal) || !ParseCount(sStart, nStart) || !ParseCount(sCount, nCount))
    return false;

  std::vector<CDoc> docs;
  for (;;) {
    c.SkipBlanks();
    if (c.Take("</result>")) break;
    if (!c.Take("<doc>")) return false;
    CDoc doc;
    for (;;) {
      c.SkipBlanks();
      if (c.Take("</doc>")) break;
      tstring sName, sText;
      if (!c.OpenTag(sName) || !c.TextUntilClose(sName, sText)) return false;
      if (sName == "id") doc.sId = DecodeEntities(sText);
      else if (sName == "title") doc.sTitle = DecodeEntities(sText);
      else if (sName == "snippet") doc.sSnippet = DecodeEntities(sText);
      else return false;  // a field the view would drop
    }
    docs.push_back(doc);
  }
  c.SkipBlanks();
  if (c.p != c.end || static_cast<long>(docs.size()) != nCount) return false;

  char sLine[128];
  if (nTotal == 0)
    snprintf(sLine, sizeof sLine, "No documents (%.3f s)\n", dSeconds);
  else
    snprintf(sLine, sizeof sLine, "%ld document%s (%.3f s)\n", nTotal, nTotal == 1 ? "" : "s",
             dSeconds);
  sOut = sLine;
  long nNumber = nStart;
  for (const CDoc &doc : docs) {
    snprintf(sLine, sizeof sLine, "\n%3ld. ", ++nNumber);
    sOut += sLine;
    sOut += doc.sTitle.empty() ? tstring("(no title)") : doc.sTitle;
    sOut += "\n     " + doc.sId + "\n";
    if (!doc.sSnippet.empty())
      sOut += "     " + (bMarks ? Highlight(doc.sSnippet, vsWords) : doc.sSnippet) + "\n";
  }
  if (nStart + nCount < nTotal) {
    snprintf(sLine, sizeof sLine, "\nShown: %ld-%ld of %ld; more pages exist.\n",
             nCount == 0 ? nStart : nStart + 1, nStart + nCount, nTotal);
    sOut += sLine;
  }
  return true;
}
