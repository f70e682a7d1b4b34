// The server's view of request texts against the one table the client is
// held to (request_text_cases.h): the query it reads in each text, and
// whether it takes the text for a maintenance command.
#include <gtest/gtest.h>

#include <string>

#include "RequestText.h"
#include "SearchIndex.h"
#include "ServerProtocol.h"
#include "request_text_cases.h"
#include "test_paths.h"

namespace {

using namespace search_server;

TEST(SearchRequestText, TheServerReadsEachTextAsTheClientDoes) {
  orvik_test::TempDir dir;
  orvik_test::WriteBinaryFile(dir.File("tea.txt"), "Tea\nGreen tea.\n");
  SearchIndex index;
  LoadReport report;
  std::string sError;
  ASSERT_TRUE(index.Load(dir.path(), report, sError)) << sError;
  for (const orvik_test::RequestTextCase &c : orvik_test::kRequestTexts) {
    SCOPED_TRACE(c.text);
    std::string sQuery;
    const bool bFound = ExtractQuery(c.text, sQuery);
    EXPECT_EQ(c.query != nullptr, bFound);
    if (bFound && c.query != nullptr) {
      EXPECT_EQ(c.query, sQuery);
    }
    RequestBody body;
    body.nPageCount = 10;
    body.sText = c.text;
    const Reply reply = HandleRequest(index, dir.path(), body, RequestOrigin());
    EXPECT_EQ(c.bCommand, reply.bCommand) << reply.sText;
    EXPECT_EQ(IsCommandText(c.text), reply.bCommand) << reply.sText;
  }
}

}  // namespace
