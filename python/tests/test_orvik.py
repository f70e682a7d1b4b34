"""orvik against a real search_server on 127.0.0.1 (a port the system chooses).

Needs ORVIK_LIBRARY (the built libOrvikAgentAPI.so) and ORVIK_SEARCH_SERVER
(the built search_server); ctest sets both."""

import os
import socket
import subprocess
import sys
import tempfile
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(HERE)
CORPUS = os.path.join(PACKAGE_DIR, "..", "samples", "corpus")
sys.path.insert(0, PACKAGE_DIR)

import orvik  # noqa: E402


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
    (dict(port=70000), orvik.OrvikError),
    (dict(text=42), TypeError),
    (dict(timeout=0), ValueError),
])
def test_bad_arguments(kwargs, error):
    args = dict(host="127.0.0.1", port=1, text="x")
    args.update(kwargs)
    with pytest.raises(error) as info:
        orvik.query(**args)
    if error is orvik.OrvikError:
        assert info.value.code == orvik.E_ARGUMENT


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
