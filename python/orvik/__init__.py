"""Python access to the Orvik search service through the OrvikAgentAPI library.

    >>> import orvik
    >>> client = orvik.Client("127.0.0.1:5000,127.0.0.1:5001", timeout=2.0)
    >>> client.search("great wall")
    '<result><total>1</total><start>0</start><count>1</count><doc>...'
    >>> client.command("VER")
    >>> orvik.search("127.0.0.1", 5000, "great wall", timeout=2.0)

search() wraps words in the request envelope and refuses words that the
server would read as a maintenance command or that hold the envelope's tags
(ArgumentError, nothing sent); command() sends a maintenance command
("VER", "RELOAD"...); query() sends a request text as it is. Each returns
the server's reply text: for a search of search_server,
"<result><total>T</total>..." with one "<doc>" per hit. Every failure raises
OrvikError, whose subclass says what kind (ConnectError, OrvikTimeoutError,
which is also a TimeoutError, DamagedReplyError, CancelledError,
ArgumentError), whose .code is the library's E_* code and whose .message
says where and why.

A call drives the library's request engine from the calling thread; no
thread is started. Ctrl-C (KeyboardInterrupt) ends a waiting call on the
main thread at once, whatever its time-out: the request is cancelled and its
connection closed. A call on any thread can be cancelled from another one
through a Cancel handle passed as cancel=. orvik.aio has the same client for
asyncio.

The library is found by this rule, first match wins:

1. the path in the environment variable ORVIK_LIBRARY;
2. libOrvikAgentAPI.so.1 (or .so) next to this package's files, as the
   wheel carries it;
3. the system's loader: libOrvikAgentAPI.so.1, then ctypes.util.find_library.
"""

from __future__ import annotations

import ctypes
import math
import os
import socket
import sys
from typing import Optional, Sequence, Union, overload

from ._native import (E_ARGUMENT, E_CANCELLED, E_CONNECT, E_DAMAGED, E_NOMEM, E_RECEIVE,
                      E_RESOLVE, E_SEND, E_SOCKET, E_TIMEOUT, E_TLS, OK, ArgumentError,
                      CancelledError, ConnectError, DamagedReplyError, OrvikError,
                      OrvikTimeoutError, Options, Request, TlsError, load_library, run)
from ._version import __version__

if sys.version_info >= (3, 8):
    from typing import Literal
else:  # pragma: no cover
    Literal = None

__all__ = ["Client", "Cancel", "TLS", "query", "search", "command", "request_text",
           "OrvikError", "ConnectError", "OrvikTimeoutError", "DamagedReplyError",
           "CancelledError", "TlsError", "ArgumentError", "load_library", "set_log_dir",
           "__version__", "OK", "E_ARGUMENT", "E_RESOLVE", "E_SOCKET", "E_CONNECT", "E_SEND",
           "E_RECEIVE", "E_TIMEOUT", "E_DAMAGED", "E_NOMEM", "E_CANCELLED", "E_TLS", "E_DECODE"]

# This package's own: the reply arrived but does not decode with the
# encoding asked for (OrvikError.raw holds its bytes).
E_DECODE = -100

_INT_MIN = -(2 ** 31)
_INT_MAX = 2 ** 31 - 1

Text = Union[str, bytes, bytearray, memoryview]
Hosts = Union[str, bytes, Sequence[Union[str, bytes]]]


# ---- Arguments, checked before anything is sent ----

def _int_arg(value: object, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be between {low} and {high}, not {value}")
    return value


def _timeout_ms(timeout: Optional[float]) -> int:
    if timeout is None:
        return 0
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if math.isnan(timeout) or math.isinf(timeout) or timeout <= 0:
        raise ValueError(f"timeout must be a finite number of seconds above 0, or None; not {timeout}")
    return max(1, min(int(round(timeout * 1000)), _INT_MAX))


def _text_bytes(value: object, name: str, encoding: Optional[str]) -> bytes:
    if isinstance(value, str):
        data = value.encode(encoding or "utf-8")
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    elif isinstance(value, memoryview):
        data = value.tobytes()
    else:
        raise TypeError(f"{name} must be str, bytes, bytearray or memoryview, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{name} holds a NUL byte, which the request cannot carry")
    return data


def _host_bytes(host: object) -> bytes:
    if isinstance(host, (list, tuple)):
        if not host:
            raise ValueError("host list is empty")
        return b",".join(_text_bytes(h, "host", "ascii") for h in host)
    return _text_bytes(host, "host", "ascii")


def request_text(words: Text, index: Union[int, str] = 1, encoding: str = "utf-8") -> bytes:
    """The request search() sends for words: the words unchanged when they
    already hold "<index>", else "<index><no>INDEX</no><cmd>WORDS</cmd></index>"
    (the console's rule). index is an int of 0 or more, or its decimal text."""
    body = _text_bytes(words, "words", encoding)
    if isinstance(index, bool) or not isinstance(index, (int, str)):
        raise TypeError(f"index must be an int or a decimal string, not {type(index).__name__}")
    number = str(index)
    if not number.isascii() or not number.isdigit():
        raise ValueError(f"index must be a number of 0 or more, not {index!r}")
    if b"<index>" in body:
        return body
    return b"<index><no>" + number.encode() + b"</no><cmd>" + body + b"</cmd></index>"


def _budget_ms(value: Optional[float], name: str) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds or None, not {type(value).__name__}")
    if math.isnan(value) or math.isinf(value) or value <= 0:
        raise ValueError(f"{name} must be a finite number of seconds above 0, or None; not {value}")
    return max(1, min(int(round(value * 1000)), _INT_MAX))


def _index_number(index: object) -> int:
    if isinstance(index, bool) or not isinstance(index, (int, str)):
        raise TypeError(f"index must be an int or a decimal string, not {type(index).__name__}")
    number = str(index)
    if not number.isascii() or not number.isdigit() or int(number) > _INT_MAX:
        raise ValueError(f"index must be a number of 0 or more, not {index!r}")
    return int(number)


def _decode(data: bytes, encoding: Optional[str]) -> Union[str, bytes]:
    if encoding is None:
        return data
    try:
        return data.decode(encoding)
    except UnicodeDecodeError as e:
        raise OrvikError(E_DECODE, f"reply of {len(data)} bytes does not decode as {encoding}: {e}",
                         data) from e


def _search_bytes(lib: ctypes.CDLL, words: Text, index: object, encoding: Optional[str]) -> bytes:
    """The request for a search of words: the library's envelope, which
    refuses words that would be read as a command (ArgumentError)."""
    body = _text_bytes(words, "words", encoding or "utf-8")
    text = ctypes.c_void_p()
    rc = lib.orvik_search_text(body, _index_number(index), ctypes.byref(text))
    if rc != OK:
        from ._native import last_error, raise_error
        raise_error(rc, last_error(lib, rc))
    try:
        return ctypes.string_at(text.value)
    finally:
        lib.orvik_free(text)


def _command_bytes(command: Text, encoding: Optional[str]) -> bytes:
    body = _text_bytes(command, "command", encoding or "utf-8").strip()
    if body.startswith(b"[CMD]"):
        body = body[5:].lstrip()
    if not body:
        raise ValueError("command is empty")
    return b"[CMD] " + body


class _Same:
    """The default of a per-call setting: the client's own."""

    def __repr__(self) -> str:
        return "<the client's>"


_SAME: object = _Same()


class Cancel:
    """A handle that cancels blocking calls from another thread.

        cancel = orvik.Cancel()
        threading.Thread(target=lambda: client.search("tea", cancel=cancel)).start()
        cancel.cancel()   # the call raises CancelledError, its connection closed

    Once cancelled it stays so: every call given it ends at once. close()
    (or a with block) frees its two sockets."""

    def __init__(self) -> None:
        self._wake, self._watch = socket.socketpair()
        self._watch.setblocking(False)

    def cancel(self) -> None:
        try:
            self._wake.send(b"x")
        except OSError:
            pass

    @property
    def cancelled(self) -> bool:
        try:
            return bool(self._watch.recv(1, socket.MSG_PEEK))
        except (BlockingIOError, OSError):
            return False

    def fileno(self) -> int:
        return self._watch.fileno()

    def close(self) -> None:
        self._wake.close()
        self._watch.close()

    def __enter__(self) -> "Cancel":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class TLS:
    """TLS settings of a Client (tls=TLS(...); tls=True is TLS()).

    The server's certificate must lead to a trusted CA (the system's store,
    or ca_file / ca_path) and name the host of the entry (its DNS name, or
    the IP address a numeric entry gives). cert_file and key_file give a
    client certificate for servers that ask for one (key_file None: the key
    is in cert_file). insecure_no_verify=True accepts any certificate:
    anyone on the path can then read and change the traffic (tests only).
    Never a fall-back to plain text."""

    def __init__(self, *, ca_file: Optional[Union[str, os.PathLike]] = None,
                 ca_path: Optional[Union[str, os.PathLike]] = None,
                 cert_file: Optional[Union[str, os.PathLike]] = None,
                 key_file: Optional[Union[str, os.PathLike]] = None,
                 insecure_no_verify: bool = False) -> None:
        def path(value, name):
            if value is None:
                return None
            data = os.fsencode(value)
            if b"\0" in data:
                raise ValueError(f"{name} holds a NUL byte")
            return data
        self.ca_file = path(ca_file, "ca_file")
        self.ca_path = path(ca_path, "ca_path")
        self.cert_file = path(cert_file, "cert_file")
        self.key_file = path(key_file, "key_file")
        self.insecure_no_verify = bool(insecure_no_verify)


class Client:
    """A server, or a list of servers that calls fail over between, with the
    limits every call takes.

    hosts: a name or address, "host:port", "[IPv6]:port", or a list of them
    (or one comma-separated text); entries without a port take port.
    timeout: seconds for each whole call (None: no limit). connect_budget,
    attempt_budget: seconds for connecting to one entry and for one attempt
    while entries remain (None: the library's defaults). index: the index
    number searches go to. encoding: how texts are encoded and replies
    decoded (None: replies as bytes). tls: None or False (plain), True, or
    a TLS(...) with the CA, a client certificate...

    Thread-safe: one client may serve many threads at once."""

    def __init__(self, hosts: Hosts, port: int = 0, *, index: Union[int, str] = 1,
                 timeout: Optional[float] = None, connect_budget: Optional[float] = None,
                 attempt_budget: Optional[float] = None,
                 encoding: Optional[str] = "utf-8",
                 tls: Union[None, bool, "TLS"] = None) -> None:
        self.hosts = _host_bytes(hosts)
        self.port = _int_arg(port, "port", 0, 0xFFFF)
        self.index = _index_number(index)
        self.timeout = timeout
        self.encoding = encoding
        self._options = Options()
        self._options.size = ctypes.sizeof(Options)
        self._options.timeout_ms = _timeout_ms(timeout)
        self._options.connect_budget_ms = _budget_ms(connect_budget, "connect_budget")
        self._options.attempt_budget_ms = _budget_ms(attempt_budget, "attempt_budget")
        self._options.cancel_fd = -1
        if tls is True:
            tls = TLS()
        if tls not in (None, False) and not isinstance(tls, TLS):
            raise TypeError(f"tls must be None, a bool or orvik.TLS, not {type(tls).__name__}")
        self.tls = tls or None
        if self.tls is not None:  # the Client keeps the paths' bytes alive
            self._options.tls = 1
            self._options.tls_ca_file = self.tls.ca_file
            self._options.tls_ca_path = self.tls.ca_path
            self._options.tls_cert_file = self.tls.cert_file
            self._options.tls_key_file = self.tls.key_file
            self._options.tls_insecure_no_verify = int(self.tls.insecure_no_verify)

    def _options_for(self, timeout: object) -> Options:
        if timeout is _SAME:
            return self._options
        options = Options.from_buffer_copy(self._options)
        options.timeout_ms = _timeout_ms(timeout)
        return options

    def _start(self, text: bytes, start: int, page_count: int, timeout: object) -> Request:
        return Request(load_library(), self.hosts, self.port, text,
                       _int_arg(start, "start", _INT_MIN, _INT_MAX),
                       _int_arg(page_count, "page_count", _INT_MIN, _INT_MAX),
                       self._options_for(timeout))

    def _call(self, text: bytes, start: int, page_count: int, timeout: object,
              cancel: Optional[Cancel], encoding: object) -> Union[str, bytes]:
        request = self._start(text, start, page_count, timeout)
        data = run(request, None if cancel is None else cancel.fileno())
        return _decode(data, self.encoding if encoding is _SAME else encoding)

    def query(self, text: Text, *, start: int = 0, page_count: int = 30,
              timeout: object = _SAME, cancel: Optional[Cancel] = None,
              encoding: object = _SAME) -> Union[str, bytes]:
        """Sends text as it is and returns the reply. timeout and encoding
        default to the client's; timeout=None means no limit for this call."""
        enc = self.encoding if encoding is _SAME else encoding
        return self._call(_text_bytes(text, "text", enc or "utf-8"), start, page_count, timeout,
                          cancel, encoding)

    def search(self, words: Text, *, start: int = 0, page_count: int = 30,
               timeout: object = _SAME, cancel: Optional[Cancel] = None,
               encoding: object = _SAME) -> Union[str, bytes]:
        """Searches the client's index for words. Words that would be read as
        a maintenance command, or that hold a tag of the request envelope,
        raise ArgumentError and nothing is sent."""
        enc = self.encoding if encoding is _SAME else encoding
        text = _search_bytes(load_library(), words, self.index, enc)
        return self._call(text, start, page_count, timeout, cancel, encoding)

    def command(self, command: Text, *, timeout: object = _SAME,
                cancel: Optional[Cancel] = None, encoding: object = _SAME) -> Union[str, bytes]:
        """Sends a maintenance command ("VER", "RELOAD", "QUIT"...; a leading
        "[CMD]" is optional) and returns the server's answer. A command is
        never sent to a second server of a list."""
        enc = self.encoding if encoding is _SAME else encoding
        return self._call(_command_bytes(command, enc), 0, 30, timeout, cancel, encoding)


@overload
def query(host: Hosts, port: int, text: Text, start: int = ..., page_count: int = ...,
          timeout: Optional[float] = ..., *, encoding: None,
          cancel: Optional[Cancel] = ...) -> bytes: ...
@overload
def query(host: Hosts, port: int, text: Text, start: int = ..., page_count: int = ...,
          timeout: Optional[float] = ..., encoding: str = ...,
          cancel: Optional[Cancel] = ...) -> str: ...
def query(host: Hosts, port: int, text: Text, start: int = 0, page_count: int = 30,
          timeout: Optional[float] = None, encoding: Optional[str] = "utf-8",
          cancel: Optional[Cancel] = None) -> Union[str, bytes]:
    """Sends text, as it is, to the search server at host:port and returns its reply.

    host: a name or address, or a list of them (passed on as one
    comma-separated list). port: 0 to 65535. text: str (encoded with
    encoding) or bytes, bytearray, memoryview (sent as they are, e.g.
    GB2312); no NUL byte. start, page_count: C ints. timeout: seconds for the
    whole call, finite and above 0, or None for no limit. cancel: a Cancel
    handle that ends the call from another thread.

    The reply is str decoded with encoding, or bytes when encoding is None.
    Raises TypeError or ValueError for bad arguments (before anything is
    sent), OrvikError for a failed call (a reply that does not decode gives
    code E_DECODE and keeps its bytes in .raw). A KeyboardInterrupt during
    the call cancels it and closes its connection.
    """
    client = Client(host, port, timeout=timeout, encoding=encoding)
    return client._call(_text_bytes(text, "text", encoding), start, page_count, _SAME, cancel,
                        _SAME)


@overload
def search(host: Hosts, port: int, words: Text, index: Union[int, str] = ..., start: int = ...,
           page_count: int = ..., timeout: Optional[float] = ..., *, encoding: None,
           cancel: Optional[Cancel] = ...) -> bytes: ...
@overload
def search(host: Hosts, port: int, words: Text, index: Union[int, str] = ..., start: int = ...,
           page_count: int = ..., timeout: Optional[float] = ..., encoding: str = ...,
           cancel: Optional[Cancel] = ...) -> str: ...
def search(host: Hosts, port: int, words: Text, index: Union[int, str] = 1, start: int = 0,
           page_count: int = 30, timeout: Optional[float] = None,
           encoding: Optional[str] = "utf-8",
           cancel: Optional[Cancel] = None) -> Union[str, bytes]:
    """Searches index for words, as the search_agent console sends a line.

    words are wrapped in the request envelope and sent with query(); the
    reply and the failures are query()'s. Words that the server would read
    as a maintenance command ("[CMD] QUIT") or that hold a tag of the
    envelope raise ArgumentError and nothing is sent: use command(). A query
    in GB2312 (bytes) gets its reply in GB2312: pass encoding="gb2312" or
    None.
    """
    client = Client(host, port, index=index, timeout=timeout, encoding=encoding)
    return client.search(words, start=start, page_count=page_count, cancel=cancel)


def command(host: Hosts, port: int, command: Text, timeout: Optional[float] = None,
            encoding: Optional[str] = "utf-8",
            cancel: Optional[Cancel] = None) -> Union[str, bytes]:
    """Sends a maintenance command ("VER", "RELOAD"...) and returns the
    server's answer (see Client.command)."""
    client = Client(host, port, timeout=timeout, encoding=encoding)
    return client.command(command, cancel=cancel)


def set_log_dir(path: Optional[Union[str, bytes, os.PathLike]]) -> None:
    """Folder for the library's day log files (None: the working directory)."""
    load_library().orvik_set_log_dir(None if path is None else os.fsencode(path))
