"""Python access to the Orvik search service through the OrvikAgentAPI library.

    >>> import orvik
    >>> orvik.query("127.0.0.1", 5000, "<index><no>1</no><cmd>tea</cmd></index>", timeout=2.0)

The library is found by this rule, first match wins:

1. the path in the environment variable ORVIK_LIBRARY;
2. libOrvikAgentAPI.so (or .so.1) next to this package's files;
3. the system's loader: libOrvikAgentAPI.so.1, then ctypes.util.find_library.
"""

import ctypes
import ctypes.util
import os

__all__ = ["query", "OrvikError", "load_library", "set_log_dir"]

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


class OrvikError(Exception):
    """A failed query: code is one of the E_* values, message says where and why."""

    def __init__(self, code, message):
        super().__init__(f"{message} [{code}]")
        self.code = code
        self.message = message


_lib = None


def _candidates():
    env = os.environ.get("ORVIK_LIBRARY")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("libOrvikAgentAPI.so", "libOrvikAgentAPI.so.1"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            yield path
    yield "libOrvikAgentAPI.so.1"
    found = ctypes.util.find_library("OrvikAgentAPI")
    if found:
        yield found


def load_library():
    """The loaded library (loaded once, by the rule in the module's text)."""
    global _lib
    if _lib is not None:
        return _lib
    tried = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path}: {e}")
            continue
        lib.orvik_query.argtypes = [
            ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
            ctypes.c_int, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
        lib.orvik_query.restype = ctypes.c_int
        lib.orvik_free.argtypes = [ctypes.c_void_p]
        lib.orvik_free.restype = None
        lib.orvik_strerror.argtypes = [ctypes.c_int]
        lib.orvik_strerror.restype = ctypes.c_char_p
        lib.orvik_last_error.argtypes = []
        lib.orvik_last_error.restype = ctypes.c_char_p
        lib.orvik_set_log_dir.argtypes = [ctypes.c_char_p]
        lib.orvik_set_log_dir.restype = None
        _lib = lib
        return lib
    raise OSError("OrvikAgentAPI library not found (set ORVIK_LIBRARY): " + "; ".join(tried))


def _bytes(value, name, encoding):
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode(encoding)
    raise TypeError(f"{name} must be str or bytes, not {type(value).__name__}")


def query(host, port, text, start=0, page_count=30, timeout=None, encoding="utf-8"):
    """Sends text to the search server at host:port and returns its reply.

    text may be str (encoded with encoding) or bytes (sent as they are, e.g.
    GB2312). The reply is str decoded with encoding, or bytes when
    encoding is None. timeout, in seconds, bounds the whole call (None: no
    limit). Raises OrvikError (with .code and .message) on any failure.
    """
    lib = load_library()
    if timeout is None:
        timeout_ms = 0
    else:
        if timeout <= 0:
            raise ValueError("timeout must be positive or None")
        timeout_ms = max(1, min(int(round(timeout * 1000)), 0x7FFFFFFF))
    reply = ctypes.c_void_p()
    length = ctypes.c_size_t()
    rc = lib.orvik_query(_bytes(host, "host", "ascii"), int(port),
                         _bytes(text, "text", encoding or "latin-1"), int(start),
                         int(page_count), timeout_ms, ctypes.byref(reply), ctypes.byref(length))
    if rc != OK:
        message = lib.orvik_last_error().decode("utf-8", "replace")
        raise OrvikError(rc, message or lib.orvik_strerror(rc).decode())
    try:
        data = ctypes.string_at(reply.value, length.value)
    finally:
        lib.orvik_free(reply)
    return data if encoding is None else data.decode(encoding)


def set_log_dir(path):
    """Folder for the library's day log files (None: the working directory)."""
    load_library().orvik_set_log_dir(None if path is None else os.fsencode(path))
