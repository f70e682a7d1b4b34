// One client connection of search_server's event loop, and the states it
// goes through. Loop thread only, but for what a worker's turn of reading
// borrows (below).
//
//   (TLS port) kHandshaking ◀──(wants more)── kHandshakingAside
//                 │  └──(socket ready)──────────────▶┘   └──(done)──▶ kReading
//                 │                           └──(refused, broken)──▶ kDraining
//   kDraining ──(peer's end, or 1 s)──▶ closed
//   kReading ──(long body)──▶ kReadingAside ──(turn back)──▶ kReading
//      │   └──(no room for the next window)──▶ kWaitingForMemory ──(room)──▶ kReading
//      └──(frame whole)──▶ kWorking ──(reply made)──▶ kWriting ──▶ closed
//            └──(its source's places taken)──▶ kWaitingForPlace ──(a place)──▶ kWorking
//                    (commands, QUIT, a RELOAD in progress, busy: straight to kWriting)
//
// Who owns a connection while a long body is read on a worker, or a step of
// its TLS handshake runs on one: from ReadAside() (or PostHandshakeStep())
// until the turn's Completion is taken, the turn may use the descriptor and
// the reader (or the SSL object), and nothing else; the loop touches none of
// them. If
// the loop must close the connection meanwhile and the turn cannot be taken
// back (it has begun), the connection goes to kClosingAside: the loop stops
// watching it, sets its cancel flag, and closes it when the turn comes back.
// The descriptor's number therefore never passes to a new connection under a
// running turn. SearchServer::CloseConnection and TurnBack are the only
// places that apply this rule.
//
// TLS: a connection of the TLS port carries its SSL object (ssl). The loop
// watches the socket through the handshake and keeps its deadline; each step
// of it, once the socket is ready, runs as a turn on the long jobs' threads
// (the key exchange and signature cost a thousand times what reading a
// request does, and the loop must not wait for them), queued by source like
// any job, so that a flood of handshakes from one source holds up neither
// the loop nor the handshakes of others. When that queue has no room the
// connection is closed. After the handshake the loop alone uses the SSL
// object: reads, long bodies included (a TLS connection is never read aside;
// decrypting a window costs about what copying it does), and writes.
// Its text may wait inside the SSL object rather than in the socket, so a
// connection let in after waiting for memory is read at once instead of
// when the socket is next readable. A refused or broken handshake is not
// reset: the server shuts its sending side and reads what still comes
// (kDraining) for at most a second, so the client gets the alert that says
// why.
#ifndef ORVIK_SEARCHSERVER_CONNECTION_H
#define ORVIK_SEARCHSERVER_CONNECTION_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ClientShares.h"
#include "RequestMemory.h"
#include "ServerFrames.h"
#include "TlsServer.h"

namespace search_server {

struct Connection {
  using Clock = std::chrono::steady_clock;
  enum class State {
    kReading,           // the loop reads the request as it arrives
    kReadingAside,      // a long body: a turn of reading it is queued or running
    kClosingAside,      // closed while a turn ran: closed for good when it is back
    kWaitingForMemory,  // the next window of its text waits for room in the budget
    kWorking,           // queued or being answered; watched for a hang-up
    kWaitingForPlace,   // whole, held by the loop until its source has a place in
                        // the queue (or its time in the queue is up); watched
                        // for a hang-up
    kWriting,           // the reply is going out
    kHandshaking,       // TLS: the handshake waits for the socket (TlsServer.h)
    kHandshakingAside,  // TLS: a step of the handshake is queued or running
    kDraining,          // TLS refused: our side is shut; the peer's bytes are dropped
  };

  Connection(int f, unsigned long long i, bool bMaint, std::string source, Share *share,
             size_t nMaxFrame)
      : fd(f), id(i), bMaintenance(bMaint), sSource(std::move(source)), pShare(share),
        reader(nMaxFrame) {}

  // Who its request memory is charged to, for RequestMemory.
  Charger Charging() {
    const bool bMayBeCommand = bMaintenance && reader.TextLength() <= kFirstWindow;
    return {id, reader.BodyLength(), bMayBeCommand, &pShare->nMemory, &nCharged};
  }

  const int fd;
  const unsigned long long id;  // unique for the server's life
  bool bMaintenance;            // RELOAD and QUIT are obeyed from it
  const std::string sSource;    // the source it counts under (ClientShares.h)
  Share *const pShare;          // what that source holds
  State state = State::kReading;
  RequestReader reader;
  Clock::time_point deadline;  // of the whole request, then of the whole reply
  size_t nCharged = 0;         // request memory charged to it
  // Set when the client has gone, for the work or turn it has out
  // (kReadingAside, kClosingAside, kWorking); empty otherwise.
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string sOut;  // the reply frame (kWriting)
  size_t nSent = 0;

  SslPtr ssl;               // TLS port: its TLS (null for the plain port)
  bool bCertified = false;  // TLS: the client showed a verified certificate

  // Its entry in the epoll set: whether it has one (a connection read to
  // its end at once never gets one), and for which events.
  bool bInEpollSet = false;
  uint32_t nEvents = 0;
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_CONNECTION_H
