// Arbitrary bytes as a request to search_server: the frame reader (fed whole
// and in two pieces), then the envelope, the encoding rule and the query
// tokenizer on whatever text came through. No index, no socket.
#include <stdio.h>

#include <algorithm>
#include <string>

#include "SearchIndex.h"
#include "ServerFrames.h"
#include "ServerProtocol.h"
#include "TextEncoding.h"
#include "Tokenizer.h"

namespace {

const size_t kMaxBody = 1 << 16;

void Fail(const char *fault) {
  fprintf(stderr, "search_request_fuzz: %s\n", fault);
  __builtin_trap();
}

void CheckQuery(const std::string &sQuery) {
  using namespace search_server;
  const std::string sUtf8 = ToUtf8(sQuery);
  const QueryTerms terms = SplitQuery(sUtf8, kMaxQueryTokens);
  if (terms.nTokens > kMaxQueryTokens + 1) Fail("token count past the cap");
  if (terms.bTooMany != (terms.nTokens > kMaxQueryTokens)) Fail("cap flag disagrees");
  for (const QueryPhrase &p : terms.phrases) {
    if (p.sRaw.empty()) Fail("empty phrase");
    if (p.sQuoted.size() < p.sRaw.size() + 2 || p.sQuoted.front() != '"' ||
        p.sQuoted.back() != '"')
      Fail("phrase not quoted");
    // The quoted text holds no quote but doubled ones: it stays one string.
    const std::string inner = p.sQuoted.substr(1, p.sQuoted.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i)
      if (inner[i] == '"' && (i + 1 >= inner.size() || inner[++i] != '"'))
        Fail("lone quote inside a phrase");
  }
  if (terms.phrases.empty() != BuildMatchExpression(terms).empty())
    Fail("expression and phrases disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using search_server::RequestReader;
  const char *p = reinterpret_cast<const char *>(data);
  RequestReader whole(kMaxBody), split(kMaxBody);
  const RequestReader::State state = whole.Feed(p, size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  split.Feed(p, cut);
  split.Feed(p + cut, size - cut);
  if (split.state() != state || split.error() != whole.error())
    Fail("pieces and whole disagree");
  if (state == RequestReader::State::kDone) {
    const search_server::RequestBody &body = whole.request();
    if (body.sText != split.request().sText || body.sText.size() + 16 > size)
      Fail("request text wrong");
    std::string sQuery;
    if (search_server::ExtractQuery(body.sText, sQuery)) {
      if (sQuery.size() > body.sText.size()) Fail("query longer than the text");
      CheckQuery(sQuery);
    }
  }
  // The reader's text is any bytes: run the query rules on the input itself.
  CheckQuery(std::string(p, std::min(size, kMaxBody)));
  return 0;
}
