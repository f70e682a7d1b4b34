// What a request's text means; see RequestText.h.
#include "RequestText.h"

#include <string.h>

namespace {

// The first place of the m bytes of needle in the n bytes at p, or n.
size_t Find(const char *p, size_t n, const char *needle, size_t m, size_t from = 0) {
  // A needle longer than the text cannot occur in it; the result n always means "not found", so
  // callers compare with n.
  if (m > n) return n;
  for (size_t i = from; i + m <= n; ++i)
    if (p[i] == needle[0] && memcmp(p + i, needle, m) == 0) return i;
  return n;
}

// The last place of needle in [from, n), or n.
size_t FindLast(const char *p, size_t n, const char *needle, size_t m, size_t from) {
  // m <= n is tested first, so n - m cannot wrap.
  if (m > n || from > n - m) return n;
  // Counts down from n - m to from. Testing i-- before the body lets the loop reach from itself
  // without the unsigned index wrapping below zero: for n = 10, m = 3 and from = 2 it checks 7, 6,
  // ..., 2.
  for (size_t i = n - m + 1; i-- > from;)
    if (p[i] == needle[0] && memcmp(p + i, needle, m) == 0) return i;
  return n;
}

const char kIndexTag[] = "<index>";
const char kCmdOpen[] = "<cmd>";
const char kCmdClose[] = "</cmd>";

}  // namespace

bool FindQueryText(const char *p, size_t n, size_t *pBegin, size_t *pEnd) {
  // A text without "<index>" is a bare query and counts whole.
  if (Find(p, n, kIndexTag, sizeof kIndexTag - 1) == n) {
    *pBegin = 0;
    *pEnd = n;
    return true;
  }
  const size_t open = Find(p, n, kCmdOpen, sizeof kCmdOpen - 1);
  if (open == n) return false;
  // For "<index><no>1</no><cmd>foo</cmd></index>", "<cmd>" is at 17, so begin is 22 and the last
  // "</cmd>" is at 25, giving [22, 25) = "foo".
  const size_t begin = open + sizeof kCmdOpen - 1;
  // Taking the last "</cmd>" keeps any earlier "</cmd>" inside the query.
  const size_t close = FindLast(p, n, kCmdClose, sizeof kCmdClose - 1, begin);
  if (close == n) return false;
  *pBegin = begin;
  *pEnd = close;
  return true;
}

bool IsCommandText(const char *p, size_t n) {
  size_t b = 0, e = 0;
  // A malformed envelope is never a command, and the length test runs before memcmp so it reads
  // only inside the query.
  return FindQueryText(p, n, &b, &e) && e - b >= kCommandPrefixLength &&
         memcmp(p + b, kCommandPrefix, kCommandPrefixLength) == 0;
}

std::string SearchEnvelope(const std::string &sIndex, const std::string &sWords) {
  if (sWords.find(kIndexTag) != std::string::npos) return sWords;
  return "<index><no>" + sIndex + "</no><cmd>" + sWords + "</cmd></index>";
}

const char *SearchWordsProblem(const char *p, size_t n) {
  size_t b = 0;
  while (b < n && (p[b] == ' ' || p[b] == '\t' || p[b] == '\r' || p[b] == '\n')) ++b;
  // Leading blanks are skipped first. "[CMD]" is matched without its space, so "[CMD]VER" is
  // refused too, although the server would not obey it.
  if (n - b >= 5 && memcmp(p + b, "[CMD]", 5) == 0)
    return "the words would be read as a maintenance command; send commands as commands";
  // Any one of these tags, anywhere in the words, refuses them.
  static const char *const kTags[] = {"<index>", "</index>", "<no>", "</no>", "<cmd>", "</cmd>"};
  for (const char *sTag : kTags)
    if (Find(p, n, sTag, strlen(sTag)) != n)
      return "the words hold a tag of the request envelope";
  return nullptr;
}
