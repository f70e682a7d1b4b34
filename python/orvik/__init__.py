"""Python access to the Orvik search service through the OrvikAgentAPI library.

    >>> import orvik
    >>> orvik.search("127.0.0.1", 5000, "great wall", timeout=2.0)
    '<result><total>1</total><start>0</start><count>1</count><doc>...'
    >>> orvik.query("127.0.0.1", 5000, "<index><no>1</no><cmd>tea</cmd></index>")

search() wraps words in the request envelope as the search_agent console
does; query() sends a request text as it is. Both return the server's reply
text: for a search of search_server, "<result><total>T</total>..." with one
"<doc>" per hit; for a maintenance command ("[CMD] VER"), the command's
answer. Every failure raises OrvikError, whose .code says what kind and whose
.message says where and why.

A call waits on a thread of its own while the calling thread watches for
signals, so Ctrl-C (KeyboardInterrupt) ends a waiting call at once, whatever
its time-out: the call is cancelled and its connection closed.

The library is found by this rule, first match wins:

1. the path in the environment variable ORVIK_LIBRARY;
2. libOrvikAgentAPI.so.1 (or .so) next to this package's files, as the
   wheel carries it;
3. the system's loader: libOrvikAgentAPI.so.1, then ctypes.util.find_library.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import math
import os
import socket
import threading
from typing import Iterator, List, Optional, Sequence, Tuple, Union

from ._version import __version__

__all__ = ["query", "search", "request_text", "OrvikError", "load_library", "set_log_dir",
           "__version__"]

# orvik_status codes of OrvikAgentAPI.h.
OK = 0
E_ARGUMENT = -1
E_RESOLVE = -2
E_SOCKET = -3
E_CONNECT = -4
E_SEND = -5
E_RECEIVE = -6
E_TIMEOUT = -7
E_DAMAGED = -8
E_NOMEM = -9
E_CANCELLED = -10
# This package's own: the reply arrived but does not decode with the
# encoding asked for (OrvikError.raw holds its bytes).
E_DECODE = -100

_INT_MIN = -(2 ** 31)
_INT_MAX = 2 ** 31 - 1
# How often the calling thread looks up from a waiting call (for signals).
_WATCH_SECONDS = 0.05

Text = Union[str, bytes, bytearray, memoryview]
Hosts = Union[str, bytes, Sequence[Union[str, bytes]]]


class OrvikError(Exception):
    """A failed call.

    code: one of the E_* values; message: where and why ("query to
    127.0.0.1:5000 failed at connect: Connection refused"); raw: the reply's
    bytes when it arrived but could not be decoded (E_DECODE), else None.
    """

    def __init__(self, code: int, message: str, raw: Optional[bytes] = None) -> None:
        super().__init__(f"{message} [{code}]")
        self.code = code
        self.message = message
        self.raw = raw

    def __reduce__(self):
        return (type(self), (self.code, self.message, self.raw))


_lib = None
_lib_lock = threading.Lock()


def _candidates() -> Iterator[str]:
    env = os.environ.get("ORVIK_LIBRARY")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("libOrvikAgentAPI.so.1", "libOrvikAgentAPI.so"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    yield "libOrvikAgentAPI.so.1"
    found = ctypes.util.find_library("OrvikAgentAPI")
    if found:
        yield found


def _bind(lib: ctypes.CDLL) -> None:
    lib.orvik_query_cancellable.argtypes = [
        ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
        ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
        ctypes.POINTER(ctypes.c_size_t)]
    lib.orvik_query_cancellable.restype = ctypes.c_int
    lib.orvik_free.argtypes = [ctypes.c_void_p]
    lib.orvik_free.restype = None
    lib.orvik_strerror.argtypes = [ctypes.c_int]
    lib.orvik_strerror.restype = ctypes.c_char_p
    lib.orvik_last_error.argtypes = []
    lib.orvik_last_error.restype = ctypes.c_char_p
    lib.orvik_set_log_dir.argtypes = [ctypes.c_char_p]
    lib.orvik_set_log_dir.restype = None


def load_library() -> ctypes.CDLL:
    """The loaded library (loaded once, by the rule in the module's text).

    Raises OSError when no candidate loads."""
    global _lib
    with _lib_lock:
        if _lib is not None:
            return _lib
        tried = []
        for path in _candidates():
            try:
                lib = ctypes.CDLL(path)
                _bind(lib)
            except (OSError, AttributeError) as e:
                tried.append(f"{path}: {e}")
                continue
            _lib = lib
            return lib
    raise OSError("OrvikAgentAPI library not found (set ORVIK_LIBRARY): " + "; ".join(tried))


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


# ---- The call ----

def _run(lib: ctypes.CDLL, args: tuple, cancel: int) -> Tuple[int, int, int, str]:
    """One library call: (code, reply address, reply length, failure text)."""
    reply = ctypes.c_void_p()
    length = ctypes.c_size_t()
    rc = lib.orvik_query_cancellable(*args, cancel, ctypes.byref(reply), ctypes.byref(length))
    message = ""
    if rc != OK:  # the failure text belongs to the thread that made the call
        message = (lib.orvik_last_error() or lib.orvik_strerror(rc)).decode("utf-8", "replace")
    return rc, reply.value or 0, length.value, message


def _call(lib: ctypes.CDLL, args: tuple) -> Tuple[int, int, int, str]:
    if threading.current_thread() is not threading.main_thread():
        return _run(lib, args, -1)  # signals reach only the main thread
    # The call waits on a worker; this thread looks up every few hundredths
    # of a second, so a signal's exception is raised here at once. Then a
    # byte on the cancel socket ends the worker's call, and it is joined.
    wake, cancel = socket.socketpair()
    outcome: List[Tuple[int, int, int, str]] = []
    worker = threading.Thread(target=lambda: outcome.append(_run(lib, args, cancel.fileno())),
                              name="orvik-call", daemon=True)
    try:
        worker.start()
        try:
            while worker.is_alive():
                worker.join(_WATCH_SECONDS)
        except BaseException:
            wake.send(b"x")
            worker.join()
            if outcome and outcome[0][0] == OK:
                lib.orvik_free(outcome[0][1])
            raise
    finally:
        wake.close()
        cancel.close()
    return outcome[0]


def query(host: Hosts, port: int, text: Text, start: int = 0, page_count: int = 30,
          timeout: Optional[float] = None, encoding: Optional[str] = "utf-8") -> Union[str, bytes]:
    """Sends text, as it is, to the search server at host:port and returns its reply.

    host: a name or address, or a list of them (passed on as one
    comma-separated list). port: 0 to 65535. text: str (encoded with
    encoding) or bytes, bytearray, memoryview (sent as they are, e.g.
    GB2312); no NUL byte. start, page_count: C ints. timeout: seconds for the
    whole call, finite and above 0, or None for no limit.

    The reply is str decoded with encoding, or bytes when encoding is None.
    Raises TypeError or ValueError for bad arguments (before anything is
    sent), OrvikError for a failed call (a reply that does not decode gives
    code E_DECODE and keeps its bytes in .raw).
    """
    args = (_host_bytes(host), _int_arg(port, "port", 0, 0xFFFF),
            _text_bytes(text, "text", encoding), _int_arg(start, "start", _INT_MIN, _INT_MAX),
            _int_arg(page_count, "page_count", _INT_MIN, _INT_MAX), _timeout_ms(timeout))
    lib = load_library()
    rc, address, length, message = _call(lib, args)
    if rc != OK:
        raise OrvikError(rc, message)
    try:
        data = ctypes.string_at(address, length)
    finally:
        lib.orvik_free(address)
    if encoding is None:
        return data
    try:
        return data.decode(encoding)
    except UnicodeDecodeError as e:
        raise OrvikError(E_DECODE, f"reply of {len(data)} bytes does not decode as {encoding}: {e}",
                         data) from e


def search(host: Hosts, port: int, words: Text, index: Union[int, str] = 1, start: int = 0,
           page_count: int = 30, timeout: Optional[float] = None,
           encoding: Optional[str] = "utf-8") -> Union[str, bytes]:
    """Searches index for words, as the search_agent console sends a line.

    words are wrapped in the request envelope (see request_text) and sent
    with query(); the reply and the failures are query()'s. A query in GB2312
    (bytes) gets its reply in GB2312: pass encoding="gb2312" or None.
    """
    return query(host, port, request_text(words, index, encoding or "utf-8"), start, page_count,
                 timeout, encoding)


def set_log_dir(path: Optional[Union[str, bytes, os.PathLike]]) -> None:
    """Folder for the library's day log files (None: the working directory)."""
    load_library().orvik_set_log_dir(None if path is None else os.fsencode(path))
