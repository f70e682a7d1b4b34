// One turn of reading a request frame from a non-blocking socket into a
// RequestReader (ServerFrames.h): everything that has arrived, up to the end
// of the frame, or of its length field alone when asked, and never more of
// the text than the turn's window (the memory charged for it).
//
// A turn touches nothing but the descriptor (and its TLS object, when the
// connection speaks TLS) and the reader, so a worker thread may run it while
// the event loop leaves that connection alone.
// Thread-compatible: one turn per connection at a time.
#ifndef ORVIK_SEARCHSERVER_REQUESTREAD_H
#define ORVIK_SEARCHSERVER_REQUESTREAD_H

#include "ServerFrames.h"
#include "TlsServer.h"

namespace search_server {

// How far one turn of reading a request got.
enum class ReadOutcome {
  kHeadRead,    // the length field is whole (the turn stops there when asked)
  kDone,        // the frame is whole
  kBad,         // the frame cannot be well formed (the reader says why)
  kWouldBlock,  // everything that has arrived is read
  kWindowFull,  // the text has reached the window: more must be charged first
  kClosed,      // the client closed before the frame was whole
  kFailed,      // recv failed (errno in nErrno)
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kWouldBlock;
  int nErrno = 0;
};

// Reads what has arrived on fd into reader: up to the end of the length
// field alone when bHeadOnly, else up to the end of the frame but at most
// nTextWindow bytes of its text in all. EINTR is resumed; nothing past the
// frame is read. With ssl, the bytes are read through it (TlsReceive); a TLS
// failure is kFailed with EPROTO.
ReadResult ReadRequest(int fd, RequestReader &reader, bool bHeadOnly, size_t nTextWindow,
                       SSL *ssl = nullptr);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_REQUESTREAD_H
