// Server side of the wire format: request bodies in, reply frames out, and
// the meaning of a request text (search query or "[CMD] " command).
//
// Request frame: 4-byte big-endian body length L, then the body: start, page
// count and text length Q (big-endian 32-bit signed each), then Q text bytes;
// L = 12 + Q. Reply frame: 4-byte big-endian signed N, then |N| bytes of one
// QuickLZ level-1 block (none when N is 0); N < 0 marks a command reply.
#ifndef ORVIK_SEARCHSERVER_SERVERPROTOCOL_H
#define ORVIK_SEARCHSERVER_SERVERPROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace search_server {

class SearchIndex;

// Largest page the server returns, whatever the page count asked for.
const int kMaxPageCount = 1000;

struct RequestBody {
  int32_t nStart = 0;
  int32_t nPageCount = 0;
  std::string sText;
};

// Big-endian 32-bit signed integer at p. REQUIRES: 4 readable bytes.
int32_t ReadBigEndian32(const unsigned char *p);

// Parses a request body of nBody bytes. False with a reason in sError when it
// is shorter than 12 bytes or its text length field disagrees with nBody.
bool ParseRequestBody(const char *pBody, size_t nBody, RequestBody &body,
                      std::string &sError);

// The whole reply frame for sText: the length field and the QuickLZ block
// made by qlz_compress. An empty text gives the length 0 and no block. A
// command reply carries the negative length.
std::string EncodeReplyFrame(const std::string &sText, bool bCommand);

// What the server answers to one request.
struct Reply {
  std::string sText;      // reply text, in the encoding the query used
  bool bCommand = false;  // sent with a negative length
  bool bQuit = false;     // stop the server after sending
};

// Answers one request. The text is the envelope
// "<index><no>N</no><cmd>QUERY</cmd></index>" (QUERY between the first
// "<cmd>" and the last "</cmd>"), or, without "<index>", the query itself.
// A QUERY beginning with "[CMD] " is a command: VER, RELOAD (re-indexes
// sCorpus), QUIT; anything else gets an error text. Otherwise QUERY is a
// search (GB2312 or UTF-8; the reply comes back in the same encoding) and the
// reply lists the documents from nStart, at most nPageCount of them:
// <result><total>T</total><start>S</start><count>C</count>
// <doc><id>FILE</id><title>..</title><snippet>..</snippet></doc>...</result>
// with < > & escaped in the content, and a line end. Every reply text ends in
// a line end.
Reply HandleRequest(SearchIndex &index, const std::string &sCorpus,
                    const RequestBody &request);

// Version text answered to VER.
std::string VersionText();

// s with &, < and > replaced by &amp; &lt; &gt;.
std::string EscapeXml(const std::string &s);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SERVERPROTOCOL_H
