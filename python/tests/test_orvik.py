"""orvik against a real search_server on 127.0.0.1 (a port the system chooses).

Needs ORVIK_LIBRARY (the built libOrvikAgentAPI.so) and ORVIK_SEARCH_SERVER
(the built search_server); ctest sets both."""

import json
import os
import pickle
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(HERE)
CORPUS = os.path.join(PACKAGE_DIR, "..", "samples", "corpus")
VECTORS = os.path.join(PACKAGE_DIR, "..", "tests", "vectors", "quicklz")
sys.path.insert(0, PACKAGE_DIR)

import orvik  # noqa: E402


def vector(name, ext):
    with open(os.path.join(VECTORS, name + ext), "rb") as f:
        return f.read()


class ScriptedServer:
    """Accepts connections on 127.0.0.1, records each request body, and
    answers with a fixed payload (a QuickLZ block), or not at all."""

    def __init__(self, payload=None):
        self.payload = payload
        self.bodies = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            size = struct.unpack(">I", self._read(conn, 4))[0]
            self.bodies.append(self._read(conn, size))
            if self.payload is None:
                self.held.append(conn)  # never answers
                continue
            conn.sendall(struct.pack(">i", len(self.payload)) + self.payload)
            conn.close()

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                break
            data += part
        return data

    def close(self):
        self.listener.close()
        for conn in self.held:
            conn.close()


@pytest.fixture
def scripted():
    servers = []

    def make(payload=None):
        servers.append(ScriptedServer(payload))
        return servers[-1]
    yield make
    for server in servers:
        server.close()


HELLO = vector("len5_hello", ".in").decode()


def text_of(body):
    """The request text of a request body (start, page count, length, text)."""
    start, count, length = struct.unpack(">iii", body[:12])
    return start, count, body[12:12 + length]


def envelope(words):
    return "<index><no>1</no><cmd>" + words + "</cmd></index>"


@pytest.fixture(scope="module")
def server():
    exe = os.environ.get("ORVIK_SEARCH_SERVER")
    if not exe:
        pytest.skip("ORVIK_SEARCH_SERVER is not set")
    with tempfile.TemporaryDirectory() as scratch:
        port_file = os.path.join(scratch, "port")
        proc = subprocess.Popen([exe, "--corpus", CORPUS, "--host", "127.0.0.1", "--port", "0",
                                 "--port-file", port_file],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for _ in range(200):
                if os.path.exists(port_file):
                    break
                if proc.poll() is not None:
                    pytest.fail("search_server stopped: " + proc.stderr.read().decode())
                time.sleep(0.05)
            with open(port_file) as f:
                yield int(f.read())
        finally:
            proc.terminate()
            proc.wait(10)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_query_returns_the_reply_text(server):
    reply = orvik.query("127.0.0.1", server, envelope("great wall"), timeout=5)
    assert isinstance(reply, str)
    assert "<id>en02_great_wall.txt</id>" in reply
    assert "<total>1</total>" in reply


def test_gb2312_bytes_in_and_out(server):
    reply = orvik.query("127.0.0.1", server, envelope("北京").encode("gb2312"), encoding=None)
    assert isinstance(reply, bytes)
    assert "<title>北京的胡同</title>".encode("gb2312") in reply
    assert "<id>zh01_beijing_gb.txt</id>".encode() in reply


@pytest.mark.parametrize("host,port,code,step", [
    ("127.0.0.1", None, orvik.E_CONNECT, "connect"),
    ("", 80, orvik.E_RESOLVE, "resolve"),
])
def test_failures_raise_with_code_and_message(host, port, code, step):
    port = closed_port() if port is None else port
    with pytest.raises(orvik.OrvikError) as info:
        orvik.query(host, port, "x")
    assert info.value.code == code
    assert f"query to {host}:{port} failed at {step}: " in info.value.message


def test_timeout_bounds_the_whole_call():
    with socket.socket() as listener:  # accepts, never answers
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with pytest.raises(orvik.OrvikError) as info:
            orvik.query("127.0.0.1", listener.getsockname()[1], "x", timeout=0.3)
    assert info.value.code == orvik.E_TIMEOUT
    assert "deadline of 300 ms passed" in info.value.message


@pytest.mark.parametrize("kwargs,error", [
    (dict(port=70000), ValueError),
    (dict(port=-1), ValueError),
    (dict(port=2 ** 32 + 80), ValueError),  # never wrapped to port 80
    (dict(port=True), TypeError),
    (dict(port="80"), TypeError),
    (dict(page_count=2 ** 32 + 5), ValueError),
    (dict(start=2 ** 33), ValueError),
    (dict(start=-(2 ** 31) - 1), ValueError),
    (dict(start=1.5), TypeError),
    (dict(text=42), TypeError),
    (dict(text="a\0b"), ValueError),
    (dict(text=b"a\0b"), ValueError),
    (dict(host="127.0.0.1\0evil"), ValueError),
    (dict(host=[]), ValueError),
    (dict(timeout=0), ValueError),
    (dict(timeout=-1), ValueError),
    (dict(timeout=float("inf")), ValueError),
    (dict(timeout=float("nan")), ValueError),
    (dict(timeout="1"), TypeError),
])
def test_bad_arguments_are_refused_before_anything_is_sent(kwargs, error, scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    args = dict(host="127.0.0.1", port=server.port, text="x")
    args.update(kwargs)
    with pytest.raises(error):
        orvik.query(**args)
    # The server reads its connections in turn: a request of the refused call
    # would come before this one.
    assert orvik.query("127.0.0.1", server.port, "after", timeout=5) == HELLO
    assert [text_of(b)[2] for b in server.bodies] == [b"after"]


@pytest.mark.parametrize("text", [b"\xb1\xb1\xbe\xa9", bytearray(b"\xb1\xb1\xbe\xa9"),
                                  memoryview(b"\xb1\xb1\xbe\xa9")])
def test_binary_text_is_sent_as_it_is(text, scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    assert orvik.query("127.0.0.1", server.port, text, start=2 ** 31 - 1, page_count=-(2 ** 31),
                       timeout=5) == HELLO
    assert text_of(server.bodies[0]) == (2 ** 31 - 1, -(2 ** 31), b"\xb1\xb1\xbe\xa9")


def test_huge_timeouts_are_capped_not_refused(scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    assert orvik.query("127.0.0.1", server.port, "x", timeout=1e12) == HELLO


def test_a_reply_that_does_not_decode_keeps_its_bytes(server):
    request = envelope("北京").encode("gb2312")
    with pytest.raises(orvik.OrvikError) as info:
        orvik.query("127.0.0.1", server, request, timeout=5)  # a GB2312 reply read as UTF-8
    assert info.value.code == orvik.E_DECODE
    assert "does not decode as utf-8" in info.value.message
    assert "<title>北京的胡同</title>".encode("gb2312") in info.value.raw
    assert info.value.raw.decode("gb2312") == orvik.query("127.0.0.1", server, request, timeout=5,
                                                          encoding="gb2312")


def test_errors_pickle_with_code_message_and_bytes():
    for error in (orvik.OrvikError(orvik.E_CONNECT, "query to h:1 failed at connect: refused"),
                  orvik.OrvikError(orvik.E_DECODE, "does not decode", b"\xff\xfe")):
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is orvik.OrvikError
        assert (copy.code, copy.message, copy.raw) == (error.code, error.message, error.raw)
        assert str(copy) == str(error)


# ---- search(): the console's envelope ----

@pytest.mark.parametrize("words,index,expected", [
    ("tea", 1, b"<index><no>1</no><cmd>tea</cmd></index>"),
    ("great wall", "7", b"<index><no>7</no><cmd>great wall</cmd></index>"),
    ("北京", 0, "<index><no>0</no><cmd>北京</cmd></index>".encode()),
    ("北京".encode("gb2312"), 2, b"<index><no>2</no><cmd>" + "北京".encode("gb2312") + b"</cmd></index>"),
    ("<index><no>3</no><cmd>x</cmd></index>", 1, b"<index><no>3</no><cmd>x</cmd></index>"),
    ("[CMD] VER", 1, b"<index><no>1</no><cmd>[CMD] VER</cmd></index>"),
])
def test_request_text_follows_the_console_rule(words, index, expected):
    assert orvik.request_text(words, index) == expected


@pytest.mark.parametrize("index,error", [(-1, ValueError), ("1a", ValueError), ("", ValueError),
                                         (1.0, TypeError), (True, TypeError)])
def test_request_text_refuses_bad_index_numbers(index, error):
    with pytest.raises(error):
        orvik.request_text("tea", index)


def test_search_wraps_words_and_returns_the_reply(server):
    reply = orvik.search("127.0.0.1", server, "great wall", timeout=5)
    assert "<id>en02_great_wall.txt</id>" in reply
    gb = orvik.search("127.0.0.1", server, "北京".encode("gb2312"), timeout=5, encoding="gb2312")
    assert "<title>北京的胡同</title>" in gb
    assert reply == orvik.query("127.0.0.1", server, envelope("great wall"), timeout=5)


def test_hosts_may_be_given_as_a_list(scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    assert orvik.query(["127.0.0.1"], server.port, "x", timeout=5) == HELLO
    assert orvik._host_bytes(["a", b"b:1", "[::1]:2"]) == b"a,b:1,[::1]:2"


# ---- Ctrl-C ----

INTERRUPTED_CALL = r"""
import json, os, sys, threading, time
sys.path.insert(0, sys.argv[1])
import orvik
before = sorted(os.listdir("/proc/self/fd"))
sys.stdout.write("ready\n"); sys.stdout.flush()
try:
    orvik.query("127.0.0.1", int(sys.argv[2]), "x", timeout=None if sys.argv[3] == "none" else 60)
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "interrupted"
at = time.monotonic()
print(json.dumps({"outcome": outcome, "at": at, "threads": threading.active_count(),
                  "fds_before": before, "fds_after": sorted(os.listdir("/proc/self/fd"))}))
"""


@pytest.mark.parametrize("timeout", ["none", "60"])
def test_ctrl_c_ends_a_waiting_call_and_leaves_nothing_behind(timeout, scripted):
    server = scripted(None)  # accepts, reads the request, never answers
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CALL, PACKAGE_DIR, str(server.port),
                              timeout], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    deadline = time.monotonic() + 10
    while not server.bodies and time.monotonic() < deadline:
        time.sleep(0.01)  # the call is waiting once its request has arrived
    assert server.bodies, "the call never sent its request"
    time.sleep(0.1)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=20)
    result = json.loads(out)
    assert result["outcome"] == "interrupted"
    assert result["at"] - sent < 0.5, f"KeyboardInterrupt came {result['at'] - sent:.3f} s after SIGINT"
    assert result["threads"] == 1
    assert result["fds_after"] == result["fds_before"]


# ---- The package's face ----

def test_version_type_hints_and_help():
    with open(os.path.join(PACKAGE_DIR, "..", "CMakeLists.txt")) as f:
        project = re.search(r"project\(Orvik VERSION ([0-9.]+)", f.read()).group(1)
    assert orvik.__version__ == project
    assert os.path.exists(os.path.join(os.path.dirname(orvik.__file__), "py.typed"))
    assert orvik.query.__annotations__["return"]
    for name in ("query", "search", "request_text", "OrvikError"):
        assert getattr(orvik, name).__doc__
    import pydoc
    text = pydoc.render_doc(orvik, renderer=pydoc.plaintext)
    assert "search(host" in text and "KeyboardInterrupt" in text



def test_pip_installs_offline_and_the_installed_package_works(server, tmp_path):
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--quiet",
                    "--target", str(target), PACKAGE_DIR], check=True)
    code = ("import orvik; print(orvik.__file__); "
            f"print(orvik.query('127.0.0.1', {server}, {envelope('tea')!r}, timeout=5))")
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True,
                         env=dict(os.environ, PYTHONPATH=str(target)),
                         capture_output=True, text=True).stdout
    assert out.startswith(str(target))  # the installed copy, not the source tree
    assert "<id>en04_tea.txt</id>" in out


def test_the_wheel_carries_the_library_and_works_in_a_fresh_venv(server, tmp_path):
    library = os.environ.get("ORVIK_LIBRARY")
    if not library:
        pytest.skip("ORVIK_LIBRARY is not set")
    sys.path.insert(0, PACKAGE_DIR)
    import orvik_build
    wheel = tmp_path / orvik_build.build_wheel(str(tmp_path), {"library": library})
    assert wheel.name.startswith(f"orvik-{orvik.__version__}-py3-none-")
    assert not wheel.name.endswith("-any.whl")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", str(wheel)], check=True)
    env = {k: v for k, v in os.environ.items() if k not in ("ORVIK_LIBRARY", "PYTHONPATH")}
    code = ("import orvik; print(orvik.__file__); print(orvik.load_library()._name); "
            f"print(orvik.search('127.0.0.1', {server}, 'tea', timeout=5))")
    out = subprocess.run([python, "-c", code], cwd=tmp_path, env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    assert out[0].startswith(str(venv))
    assert out[1].startswith(str(venv)) and out[1].endswith("libOrvikAgentAPI.so.1")
    assert "<id>en04_tea.txt</id>" in out[2]
