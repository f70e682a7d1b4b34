// One exchange with a search server over one connection, driven without
// blocking: connect, send the request frame, receive the reply frame and
// decode it as it arrives. The caller waits on Socket() for Events() and
// calls Step; it also keeps the clock (a time-out is the caller's to
// declare, through FailTimedOut). Internal to the library.
//
// Not thread-safe: an exchange belongs to one request.
#ifndef ORVIK_AGENTAPI_EXCHANGE_H
#define ORVIK_AGENTAPI_EXCHANGE_H

#include <stddef.h>

#include <memory>
#include <string>

#include "ReplyDecoder.h"
#include "Resolver.h"
#include "SocketPlatform.h"

struct TlsSettings;
class CTlsConnection;

// Step's result while the exchange waits for its socket.
constexpr int kExchangePending = 1;

// Why an exchange (or the look-up before it) failed.
struct QueryFailure {
  int nCode = 0;           // an ORVIK_E_* code
  const char *sStep = "";  // "socket", "resolve", "connect", "send", ...
  std::string sReason;     // the system's or the check's words
  int nSystemCode = 0;     // errno, or the resolver's EAI_* code for "resolve"
  bool bRequestSent = false;  // the whole request frame went out: the server
                              // may have acted on it
};

// Records a failure and returns its code.
int SetFailure(QueryFailure *pFailure, int nCode, const char *sStep, std::string sReason,
               int nSystemCode = 0);

class CExchange {
 public:
  enum class Phase { kIdle, kConnecting, kHandshake, kSending, kLength, kPayload, kDone };

  CExchange() = default;
  ~CExchange();
  CExchange(const CExchange &) = delete;
  CExchange &operator=(const CExchange &) = delete;

  // Speaks TLS on the next connection (pSettings null: plain), checking the
  // server's certificate against sHost and keeping sessions under sKey.
  // *pSettings must outlive the exchange.
  void UseTls(const TlsSettings *pSettings, const std::string &sHost, const std::string &sKey);

  // Opens a non-blocking socket and starts connecting to address, whose port
  // is set. *pFrame is the whole request frame; it must outlive the
  // exchange. kExchangePending, or a failure (the socket then closed).
  int Start(const ResolvedAddress &address, const std::string *pFrame, QueryFailure *pFailure);

  // What the exchange waits for: its socket and POLLOUT (connecting,
  // sending) or POLLIN (receiving); with TLS, what TLS asks for.
  SOCKET Socket() const { return m_hSocket; }
  short Events() const;
  Phase GetPhase() const { return m_phase; }
  bool RequestSent() const { return m_phase >= Phase::kLength; }

  // Moves on as far as the socket allows without blocking.
  // kExchangePending: wait again. ORVIK_OK: the reply is complete (see
  // TakeReply). Otherwise a failure code with *pFailure filled in, the
  // socket closed.
  int Step(QueryFailure *pFailure);

  // Ends the exchange because sLimit ("deadline of 500 ms") ran out, with
  // the words that say how far it got. Returns ORVIK_E_TIMEOUT.
  int FailTimedOut(const std::string &sLimit, QueryFailure *pFailure);
  // Ends it because the caller cancelled. Returns ORVIK_E_CANCELLED.
  int FailCancelled(QueryFailure *pFailure);

  // After Step gave ORVIK_OK: the reply text (from AllocReplyMemory, with a
  // NUL after it), now the caller's.
  void TakeReply(char **ppText, size_t *pnText);

  // Closes the socket (harmless when closed); a reply not yet taken stays.
  void Close();

 private:
  int Connected(QueryFailure *pFailure);
  int ConnectOutcome(QueryFailure *pFailure);
  int Handshake(QueryFailure *pFailure);
  long Send(const char *p, size_t n, int *pErr, QueryFailure *pFailure);
  long Recv(char *p, size_t n, int *pErr, QueryFailure *pFailure);
  int SendSome(QueryFailure *pFailure);
  int ReceiveSome(char *p, size_t n, size_t *pnGot, QueryFailure *pFailure);
  int ReceiveLength(QueryFailure *pFailure);
  bool GrowPayload(QueryFailure *pFailure);
  int ReceivePayload(QueryFailure *pFailure);
  int FailIo(QueryFailure *pFailure, int nCode, const char *sStep, int nErr);
  std::string Progress() const;

  SOCKET m_hSocket = INVALID_SOCKET;
  Phase m_phase = Phase::kIdle;
  const TlsSettings *m_pTlsSettings = nullptr;
  std::string m_sTlsHost, m_sTlsKey;
  std::unique_ptr<CTlsConnection> m_pTls;
  const std::string *m_pFrame = nullptr;
  size_t m_nSent = 0;
  unsigned char m_length[4] = {0, 0, 0, 0};
  size_t m_nLengthGot = 0;
  size_t m_nPayload = 0;
  size_t m_nPayloadGot = 0;
  size_t m_nPayloadRoom = 0;
  std::unique_ptr<char[]> m_pPayload;
  std::unique_ptr<CReplyDecoder> m_pDecoder;
  char *m_pText = nullptr;
  size_t m_nText = 0;
};

#endif  // ORVIK_AGENTAPI_EXCHANGE_H
