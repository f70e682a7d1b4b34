// The properties the search request fuzzer checks, shared with the test that
// replays its seed inputs. Arbitrary bytes as a request to search_server: the
// frame reader (fed whole and in two pieces), then the envelope, the
// encoding rule and the query tokenizer on whatever text came through. No
// index, no socket. Each check returns null when the properties hold, or a
// short description of the fault.
#ifndef ORVIK_SEARCH_REQUEST_FUZZ_CHECKS_H
#define ORVIK_SEARCH_REQUEST_FUZZ_CHECKS_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>

#include "SearchIndex.h"
#include "ServerFrames.h"
#include "ServerProtocol.h"
#include "TextEncoding.h"
#include "Tokenizer.h"

namespace search_fuzz {

// Requests above this are refused by the reader (keeps each run fast).
constexpr size_t kMaxBody = 1 << 16;

// A query as the server reads it: the token cap holds and is reported, and
// every phrase is one quoted string with only doubled quotes inside.
inline const char *CheckQuery(const std::string &sQuery) {
  using namespace search_server;
  const std::string sUtf8 = ToUtf8(sQuery);
  const QueryTerms terms = SplitQuery(sUtf8, kMaxQueryTokens);
  if (terms.nTokens > kMaxQueryTokens + 1) return "token count past the cap";
  if (terms.bTooMany != (terms.nTokens > kMaxQueryTokens)) return "cap flag disagrees";
  for (const QueryPhrase &p : terms.phrases) {
    if (p.sRaw.empty()) return "empty phrase";
    if (p.sQuoted.size() < p.sRaw.size() + 2 || p.sQuoted.front() != '"' ||
        p.sQuoted.back() != '"')
      return "phrase not quoted";
    const std::string inner = p.sQuoted.substr(1, p.sQuoted.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i)
      if (inner[i] == '"' && (i + 1 >= inner.size() || inner[++i] != '"'))
        return "lone quote inside a phrase";
  }
  if (terms.phrases.empty() != BuildMatchExpression(terms).empty())
    return "expression and phrases disagree";
  return nullptr;
}

// Arbitrary bytes as a request: the reader gives the same verdict fed whole
// or in two pieces (cut where the first byte says), a read request's text
// lies within the input, and the query rules hold on the query it carries
// and on the input itself (the reader's text is any bytes).
inline const char *CheckSearchRequest(const uint8_t *data, size_t size) {
  using search_server::RequestReader;
  const char *p = reinterpret_cast<const char *>(data);
  RequestReader whole(kMaxBody), split(kMaxBody);
  const RequestReader::State state = whole.Feed(p, size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  split.Feed(p, cut);
  split.Feed(p + cut, size - cut);
  if (split.state() != state || split.error() != whole.error())
    return "pieces and whole disagree";
  if (state == RequestReader::State::kDone) {
    const search_server::RequestBody &body = whole.request();
    if (body.sText != split.request().sText || body.sText.size() + 16 > size)
      return "request text wrong";
    std::string sQuery;
    if (search_server::ExtractQuery(body.sText, sQuery)) {
      if (sQuery.size() > body.sText.size()) return "query longer than the text";
      if (const char *fault = CheckQuery(sQuery)) return fault;
    }
  }
  return CheckQuery(std::string(p, std::min(size, kMaxBody)));
}

}  // namespace search_fuzz

#endif  // ORVIK_SEARCH_REQUEST_FUZZ_CHECKS_H
