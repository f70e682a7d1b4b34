"""The OrvikAgentAPI library through ctypes: finding and loading it, binding
its calls, and the request engine driven from Python (no thread per call)."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import select
import threading
from typing import Iterator, Optional, Tuple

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
E_TLS = -11
PENDING = 1
WAIT_READ = 1
WAIT_WRITE = 2


class Options(ctypes.Structure):
    """struct orvik_options."""
    _fields_ = [("size", ctypes.c_size_t), ("timeout_ms", ctypes.c_int),
                ("connect_budget_ms", ctypes.c_int), ("attempt_budget_ms", ctypes.c_int),
                ("cancel_fd", ctypes.c_int), ("tls", ctypes.c_int),
                ("tls_ca_file", ctypes.c_char_p), ("tls_ca_path", ctypes.c_char_p),
                ("tls_cert_file", ctypes.c_char_p), ("tls_key_file", ctypes.c_char_p),
                ("tls_insecure_no_verify", ctypes.c_int)]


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
    p_void = ctypes.c_void_p
    p_int = ctypes.POINTER(ctypes.c_int)
    signatures = {
        "orvik_options_init": (None, [ctypes.POINTER(Options)]),
        "orvik_request_start": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                               ctypes.c_int, ctypes.c_int, ctypes.POINTER(Options),
                                               ctypes.POINTER(p_void)]),
        "orvik_request_step": (ctypes.c_int, [p_void]),
        "orvik_request_wait": (ctypes.c_int, [p_void, p_int, p_int]),
        "orvik_request_take": (ctypes.c_int, [p_void, ctypes.POINTER(p_void),
                                              ctypes.POINTER(ctypes.c_size_t)]),
        "orvik_request_error": (ctypes.c_char_p, [p_void]),
        "orvik_request_cancel": (None, [p_void]),
        "orvik_request_free": (None, [p_void]),
        "orvik_search_text": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(p_void)]),
        "orvik_is_command": (ctypes.c_int, [ctypes.c_char_p]),
        "orvik_free": (None, [p_void]),
        "orvik_strerror": (ctypes.c_char_p, [ctypes.c_int]),
        "orvik_last_error": (ctypes.c_char_p, []),
        "orvik_set_log_dir": (None, [ctypes.c_char_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def load_library() -> ctypes.CDLL:
    """The loaded library (loaded once, by the rule in the package's text).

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


def last_error(lib: ctypes.CDLL, rc: int) -> str:
    return (lib.orvik_last_error() or lib.orvik_strerror(rc)).decode("utf-8", "replace")


class Request:
    """One orvik_request: started at once, freed (and so cancelled, its
    connection closed) by close() or when dropped."""

    __slots__ = ("lib", "handle", "_events", "_timeout")

    def __init__(self, lib: ctypes.CDLL, host: bytes, port: int, text: bytes, start: int,
                 page_count: int, options: Options) -> None:
        self.lib = lib
        self.handle = ctypes.c_void_p()
        self._events = ctypes.c_int()
        self._timeout = ctypes.c_int()
        rc = lib.orvik_request_start(host, port, text, start, page_count, ctypes.byref(options),
                                     ctypes.byref(self.handle))
        if rc != OK:
            self.handle = None
            raise_error(rc, last_error(lib, rc))

    def step(self) -> int:
        return self.lib.orvik_request_step(self.handle)

    def wait(self) -> Tuple[int, int, Optional[float]]:
        """(descriptor or -1, WAIT_READ or WAIT_WRITE, seconds or None)."""
        fd = self.lib.orvik_request_wait(self.handle, ctypes.byref(self._events),
                                         ctypes.byref(self._timeout))
        ms = self._timeout.value
        return fd, self._events.value, None if ms < 0 else ms / 1000.0

    def take(self) -> bytes:
        """The reply's bytes; raises the request's failure."""
        reply = ctypes.c_void_p()
        length = ctypes.c_size_t()
        rc = self.lib.orvik_request_take(self.handle, ctypes.byref(reply), ctypes.byref(length))
        if rc != OK:
            message = (self.lib.orvik_request_error(self.handle) or b"").decode("utf-8", "replace")
            raise_error(rc, message or self.lib.orvik_strerror(rc).decode())
        try:
            return ctypes.string_at(reply.value, length.value) if reply.value else b""
        finally:
            self.lib.orvik_free(reply)

    def close(self) -> None:
        if self.handle:
            self.lib.orvik_request_free(self.handle)
            self.handle = None

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def _wait_ready(fd: int, events: int, cancel_fd: Optional[int], timeout: Optional[float]) -> bool:
    """Waits until fd is ready, the time passes, or cancel_fd is readable
    (True). A signal's exception (KeyboardInterrupt) comes out of here."""
    if hasattr(select, "poll"):
        poller = select.poll()
        if fd >= 0:
            poller.register(fd, select.POLLIN if events == WAIT_READ else select.POLLOUT)
        if cancel_fd is not None:
            poller.register(cancel_fd, select.POLLIN)
        ready = poller.poll(None if timeout is None else timeout * 1000.0)
        return cancel_fd is not None and any(f == cancel_fd for f, _ in ready)
    readers = [cancel_fd] if cancel_fd is not None else []
    writers = []
    if fd >= 0:
        (readers if events == WAIT_READ else writers).append(fd)
    if not readers and not writers:
        import time
        time.sleep(timeout if timeout is not None else 0.01)
        return False
    r, _, _ = select.select(readers, writers, [], timeout)
    return cancel_fd is not None and cancel_fd in r


def run(request: Request, cancel_fd: Optional[int]) -> bytes:
    """Drives request to its end on this thread and returns the reply."""
    try:
        while request.step() == PENDING:
            fd, events, timeout = request.wait()
            if _wait_ready(fd, events, cancel_fd, timeout):
                request.lib.orvik_request_cancel(request.handle)
        return request.take()
    finally:
        request.close()


# ---- Errors by kind ----

class OrvikError(Exception):
    """A failed call.

    code: one of the E_* values; message: where and why ("query to
    127.0.0.1:5000 failed at connect: Connection refused"); raw: the reply's
    bytes when it arrived but could not be decoded (E_DECODE), else None.
    The subclasses tell the kind: ConnectError, OrvikTimeoutError (also a
    TimeoutError), DamagedReplyError, CancelledError, TlsError, ArgumentError
    (also a ValueError)."""

    def __init__(self, code: int, message: str, raw: Optional[bytes] = None) -> None:
        super().__init__(f"{message} [{code}]")
        self.code = code
        self.message = message
        self.raw = raw

    def __reduce__(self):
        return (type(self), (self.code, self.message, self.raw))


class ConnectError(OrvikError):
    """No server could be reached, or a connection failed under the request."""


class OrvikTimeoutError(OrvikError, TimeoutError):
    """The call's deadline (or a budget) passed."""


class DamagedReplyError(OrvikError):
    """The server's reply is not a valid reply frame, or does not decode."""


class CancelledError(OrvikError):
    """The call was cancelled (Cancel.cancel(), or a task cancelled)."""


class TlsError(OrvikError):
    """TLS failed: the server's certificate did not pass a check (untrusted
    issuer, name mismatch, expired), no shared protocol version, the
    handshake was cut, or the server wants a client certificate."""


class ArgumentError(OrvikError, ValueError):
    """The library refused an argument (a malformed host list, words that
    would be read as a command...) before anything was sent."""


_KINDS = {E_RESOLVE: ConnectError, E_SOCKET: ConnectError, E_CONNECT: ConnectError,
          E_SEND: ConnectError, E_RECEIVE: ConnectError, E_TIMEOUT: OrvikTimeoutError,
          E_DAMAGED: DamagedReplyError, E_CANCELLED: CancelledError, E_ARGUMENT: ArgumentError,
          E_TLS: TlsError}


def error_class(code: int) -> type:
    return _KINDS.get(code, OrvikError)


def raise_error(code: int, message: str, raw: Optional[bytes] = None):
    raise error_class(code)(code, message, raw)
