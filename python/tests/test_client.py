"""orvik.Client, orvik.aio.Client and the errors by kind, against a real
search_server and small scripted servers on 127.0.0.1."""

import asyncio
import concurrent.futures
import os
import socket
import struct
import sys
import threading
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import orvik  # noqa: E402
import orvik.aio  # noqa: E402
from test_orvik import (HELLO, ScriptedServer, closed_port, scripted, server, text_of,  # noqa: E402,F401
                        vector)


def test_a_client_fails_over_searches_and_sends_commands(server):
    client = orvik.Client([f"127.0.0.1:{closed_port()}", f"127.0.0.1:{server}"], timeout=5)
    for _ in range(3):  # whichever entry a call starts at
        assert "<id>en04_tea.txt</id>" in client.search("tea")
    assert client.command("VER").startswith("search_server ")
    assert client.command("[CMD] VER") == client.command("VER")
    assert "<id>en04_tea.txt</id>" in client.query("<index><no>1</no><cmd>tea</cmd></index>")
    assert isinstance(client.search("tea", encoding=None), bytes)


@pytest.mark.parametrize("words", ["[CMD] QUIT", "  [CMD]QUIT", "tea</cmd><cmd>[CMD] QUIT",
                                   "<index><no>1</no><cmd>[CMD] QUIT</cmd></index>", "a <no>"])
def test_a_search_never_carries_a_command(words, scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    for call in (lambda: orvik.search("127.0.0.1", server.port, words, timeout=5),
                 lambda: orvik.Client("127.0.0.1", server.port).search(words)):
        with pytest.raises(orvik.ArgumentError) as info:
            call()
        assert info.value.code == orvik.E_ARGUMENT
        assert isinstance(info.value, ValueError)
    # Nothing went out: the next request is the first the server reads.
    assert orvik.query("127.0.0.1", server.port, "after", timeout=5) == HELLO
    assert [text_of(b)[2] for b in server.bodies] == [b"after"]


def test_request_text_builds_what_the_library_builds(scripted):
    server = scripted(vector("len5_hello", ".qlz"))
    for words in ["tea", "北京", "", "a [CMD] b", "x y"]:
        orvik.search("127.0.0.1", server.port, words, index=4, timeout=5)
        assert text_of(server.bodies[-1])[2] == orvik.request_text(words, 4)


def test_each_kind_of_failure_has_its_class(scripted):
    silent = scripted(None)
    damaged = scripted(b"\x00" * 12)
    cases = [
        (lambda: orvik.query("127.0.0.1", closed_port(), "x", timeout=5), orvik.ConnectError,
         orvik.E_CONNECT),
        (lambda: orvik.query("127.0.0.1", silent.port, "x", timeout=0.2), orvik.OrvikTimeoutError,
         orvik.E_TIMEOUT),
        (lambda: orvik.query("127.0.0.1", damaged.port, "x", timeout=5), orvik.DamagedReplyError,
         orvik.E_DAMAGED),
        (lambda: orvik.query("a:1,,b", 0, "x"), orvik.ArgumentError, orvik.E_ARGUMENT),
    ]
    for call, kind, code in cases:
        with pytest.raises(kind) as info:
            call()
        assert isinstance(info.value, orvik.OrvikError)
        assert info.value.code == code
    with pytest.raises(TimeoutError):
        orvik.query("127.0.0.1", silent.port, "x", timeout=0.2)
    for name in ("OK", "E_TIMEOUT", "E_CANCELLED", "E_DECODE", "ConnectError", "Client"):
        assert name in orvik.__all__


def test_calls_on_other_threads_end_through_their_cancel_handle(scripted):
    silent = scripted(None)  # reads each request and never answers
    client = orvik.Client("127.0.0.1", silent.port, timeout=None)
    with orvik.Cancel() as cancel, concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = [pool.submit(client.search, "tea", cancel=cancel) for _ in range(4)]
        deadline = time.monotonic() + 10
        while len(silent.bodies) < 4 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert len(silent.bodies) == 4, "the calls never sent their requests"
        t0 = time.monotonic()
        cancel.cancel()
        for f in futures:
            with pytest.raises(orvik.CancelledError) as info:
                f.result(timeout=10)
            assert "cancelled by the caller" in info.value.message
        assert time.monotonic() - t0 < 5
        assert cancel.cancelled
        # Cancelled for good: a later call with it ends at once.
        with pytest.raises(orvik.CancelledError):
            client.search("tea", cancel=cancel)


class CountingServer(ScriptedServer):
    """Notes how many threads this process runs while it reads each request,
    while the client's call waits for the reply."""

    def __init__(self, payload):
        self.counts = []
        super().__init__(payload)

    def _read(self, conn, n):
        self.counts.append(threading.active_count())
        return ScriptedServer._read(conn, n)


def test_a_call_starts_no_thread():
    server = CountingServer(vector("len5_hello", ".qlz"))
    try:
        before = threading.active_count()  # this thread and the server's
        assert orvik.query("127.0.0.1", server.port, "x", timeout=5) == HELLO
        assert server.counts and set(server.counts) == {before}
    finally:
        server.close()


def test_asyncio_runs_many_searches_on_one_loop(server):
    async def main():
        client = orvik.aio.Client(f"127.0.0.1:{server}", timeout=20)
        replies = await asyncio.gather(*(client.search("tea") for _ in range(300)))
        assert all("<id>en04_tea.txt</id>" in r for r in replies)
        assert (await client.command("VER")).startswith("search_server ")
        with pytest.raises(orvik.ArgumentError):
            await client.search("[CMD] QUIT")
        with pytest.raises(orvik.ConnectError):
            await orvik.aio.Client("127.0.0.1", closed_port(), timeout=5).search("tea")
    asyncio.run(main())


def test_cancelling_a_task_closes_its_connection(scripted):
    silent = scripted(None)

    async def main():
        client = orvik.aio.Client("127.0.0.1", silent.port)
        task = asyncio.ensure_future(client.search("tea"))
        while not silent.bodies:
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        with pytest.raises(orvik.OrvikTimeoutError):
            await client.search("tea", timeout=0.2)
    asyncio.run(main())
    # The server's end of the cancelled connection reads end of file.
    conn = silent.held[0]
    conn.settimeout(5)
    assert conn.recv(1) == b""


def test_the_asyncio_example_runs_a_thousand_searches(server):
    example = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples",
                           "orvik_asyncio_example.py")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    import subprocess
    done = subprocess.run([sys.executable, example, "127.0.0.1", str(server), "tea", "1000"],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == "1000 ok, 0 failed\n"


class TlsServer(ScriptedServer):
    """ScriptedServer behind TLS, with the certificate it is given."""

    def __init__(self, payload, cert, key):
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        super().__init__(payload)

    def _serve(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            try:
                conn = self.context.wrap_socket(raw, server_side=True)
            except OSError:
                raw.close()
                continue
            size = struct.unpack(">I", self._read(conn, 4))[0]
            self.bodies.append(self._read(conn, size))
            conn.sendall(struct.pack(">i", len(self.payload)) + self.payload)
            conn.close()


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    import subprocess
    folder = tmp_path_factory.mktemp("certs")
    script = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "support",
                          "make_test_certs.sh")
    if subprocess.run([script, str(folder)], capture_output=True).returncode != 0:
        pytest.skip("the openssl command could not make the test certificates")
    return folder


def test_tls_is_verified_and_fails_with_its_own_class(certs):
    server = TlsServer(vector("len5_hello", ".qlz"), str(certs / "server.pem"),
                       str(certs / "server.key"))
    try:
        trusting = orvik.Client("localhost", server.port, timeout=5,
                                tls=orvik.TLS(ca_file=certs / "ca.pem"))
        assert trusting.query("x") == HELLO
        with pytest.raises(orvik.TlsError) as info:
            orvik.Client("localhost", server.port, timeout=5, tls=True).query("x")
        assert info.value.code == orvik.E_TLS
        assert "failed at tls: untrusted issuer" in info.value.message
        with pytest.raises(TypeError):
            orvik.Client("localhost", server.port, tls="yes")
    finally:
        server.close()
