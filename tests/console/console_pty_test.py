"""search_agent at a terminal: a query typed, recalled with the Up arrow and
sent again gives the same reply twice, and the history file keeps it.

Driven through a pseudo-terminal. Needs ORVIK_SEARCH_AGENT and
ORVIK_SEARCH_SERVER (ctest sets both) and the corpus under samples/."""

import os
import pty
import re
import socket
import threading
import select
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "samples", "corpus")
TEA = b"en04_tea.txt"  # the id line of the terminal view


def start_server(scratch):
    port_file = os.path.join(scratch, "port")
    proc = subprocess.Popen([os.environ["ORVIK_SEARCH_SERVER"], "--corpus", CORPUS,
                             "--host", "127.0.0.1", "--port", "0", "--port-file", port_file],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("search_server did not start")
        time.sleep(0.05)
    with open(port_file) as f:
        return proc, int(f.read())


class Terminal:
    def __init__(self, argv, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.seen = b""

    def until(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not predicate(self.seen):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {what} within {timeout} s; the terminal shows:\n{self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:  # the program ended
                    data = b""
                if not data:
                    raise AssertionError(f"terminal closed before {what}:\n{self.seen!r}")
                self.seen += data

    def editing(self):
        """Whether the line editor holds the terminal (it reads keys raw, not
        lines): typing before that would reach the terminal's own line
        discipline, as a person typing ahead of the prompt would."""
        return not termios.tcgetattr(self.fd)[3] & termios.ICANON

    def type(self, keys):
        deadline = time.monotonic() + 20
        while not self.editing():
            if time.monotonic() > deadline:
                raise AssertionError(f"the line editor never took the terminal:\n{self.seen!r}")
            time.sleep(0.01)
        os.write(self.fd, keys)

    def finish(self):
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


LOCALE_DIR_NOTE = "GB2312 typing skipped: localedef could not make zh_CN.GB2312"
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def visible(data):
    """What a person reads: the terminal's bytes without escape sequences."""
    return ANSI.sub(b"", data).replace(b"\r", b"")


def ids(text):
    return sorted(re.findall(rb"<id>([^<]*)</id>", text))


def view_ids(text):
    """The ids of the terminal view: the line under each numbered title."""
    return sorted(re.findall(rb"\n *[0-9]+\. [^\n]*\n +([^\n ]+)\n", visible(text)))


def piped(agent, cwd, env, line):
    """The reply to line sent through a pipe, as scripts see it."""
    out = subprocess.run([agent], input=line + b"\nq\n", cwd=cwd, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60).stdout
    return out


def make_gb2312_locale(scratch):
    """zh_CN.GB2312 in a private folder (for LOCPATH), or None."""
    target = os.path.join(scratch, "locales", "zh_CN.GB2312")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        made = subprocess.run(["localedef", "-f", "GB2312", "-i", "zh_CN", target],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    # localedef warns with status 1 and still writes the locale.
    if made.returncode not in (0, 1) or not os.path.isdir(target):
        return None
    return os.path.dirname(target)


def typing_in(charset_env, query, scratch, agent):
    """Types query at the terminal, then checks the view, the history file and
    the pipe's answer to the same bytes."""
    env = dict(charset_env, HOME=scratch, TERM="xterm")
    history = os.path.join(scratch, ".search_agent_history")
    if os.path.exists(history):
        os.remove(history)
    term = Terminal([agent], scratch, env)
    term.until(lambda s: s.count(b"Please query") >= 1, "first prompt")
    term.type(query + b"\r")
    term.until(lambda s: s.count(b"Please query") >= 2, "the reply to the typed query")
    shown = term.seen
    assert query in shown, f"the typed characters were not echoed: {shown!r}"
    # The line is in the history file while the program still runs.
    with open(history, "rb") as f:
        assert query in f.read(), "the line is not in the history file at once"
    term.type(b"\x04")  # Ctrl-D ends
    assert term.finish() == 0
    from_pipe = piped(agent, scratch, env, query)
    assert ids(from_pipe), f"the piped query found nothing: {from_pipe!r}"
    assert view_ids(shown) == ids(from_pipe), (view_ids(shown), ids(from_pipe))
    assert re.search(rb"\n%d documents \(" % len(ids(from_pipe)), visible(shown)), shown
    return shown


class FrozenServer:
    """Accepts connections on 127.0.0.1, reads each request and never answers."""
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.requests = []  # the request text of each connection, once read whole
        self.arrived = threading.Condition()
        self.conns = []
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
                self.conns.append(conn)
                frame = b""
                while len(frame) < 4 or len(frame) < 4 + int.from_bytes(frame[:4], "big"):
                    data = conn.recv(65536)
                    if not data:
                        break
                    frame += data
            except OSError:
                return
            with self.arrived:
                self.requests.append(frame[16:])
                self.arrived.notify_all()

    def wait_requests(self, n, timeout=20):
        with self.arrived:
            return self.arrived.wait_for(lambda: len(self.requests) >= n, timeout)

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def ctrl_c_and_completion(scratch, agent, port):
    env = dict(os.environ, HOME=scratch, TERM="xterm", LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    history = os.path.join(scratch, ".search_agent_history")
    frozen = FrozenServer()
    try:
        # Ctrl-C while a request waits on a frozen server: back to the prompt.
        term = Terminal([agent, "-h", "127.0.0.1", "-p", str(frozen.port)], scratch, env)
        term.until(lambda s: s.count(b"Please query") >= 1, "first prompt")
        term.type(b"frozen tea\r")
        assert frozen.wait_requests(1), "the request never reached the frozen server"
        with open(history, "rb") as f:
            assert b"frozen\\040tea" in f.read(), "the line is not in the history file at once"
        os.write(term.fd, b"\x03")
        term.until(lambda s: b"search_agent: query cancelled" in s and s.count(b"Please query") >= 2,
                   "the prompt after Ctrl-C")
        # Ctrl-C at the prompt drops the line typed so far; the next line is sent alone.
        term.type(b"[CMD] VER")
        term.until(lambda s: b"[CMD] VER" in s, "the typed line")
        os.write(term.fd, b"\x03")
        term.until(lambda s: b"Ctrl-C again or Ctrl-D to quit" in s and s.count(b"Please query") >= 3,
                   "the prompt after Ctrl-C at the prompt")
        term.type(b"x\r")
        assert frozen.wait_requests(2), "the line after Ctrl-C was not sent"
        assert frozen.requests[1] == b"<index><no>1</no><cmd>x</cmd></index>", frozen.requests
        os.write(term.fd, b"\x03")
        term.until(lambda s: s.count(b"search_agent: query cancelled") >= 2 and
                   s.count(b"Please query") >= 4, "the prompt after the second cancel")
        # Ctrl-C at the prompt, then a second one in a row, ends the program.
        term.type(b"\x03")
        term.until(lambda s: s.count(b"Ctrl-C again or Ctrl-D to quit") >= 2, "the hint again")
        term.type(b"\x03")
        assert term.finish() == 0
        assert len(frozen.requests) == 2, frozen.requests
    finally:
        frozen.close()

    # Tab completes the command prefix and the command word; the view shows
    # results for people, a command's reply as it came, --raw the reply as it came.
    term = Terminal([agent, "-h", "127.0.0.1", "-p", str(port)], scratch, env)
    term.until(lambda s: s.count(b"Please query") >= 1, "first prompt")
    term.type(b"[C\t")
    term.until(lambda s: b"[CMD] " in s, "[CMD] completed")
    term.type(b"ve\t")
    term.until(lambda s: b"VER " in s, "VER completed")
    term.type(b"\r")
    term.until(lambda s: b"search_server 1.0.0" in s and s.count(b"Please query") >= 2, "VER's reply")
    term.type(b"great wall\r")
    term.until(lambda s: s.count(b"Please query") >= 3, "the search's reply")
    term.type(b"q\r")
    assert term.finish() == 0
    shown = visible(term.seen)
    assert re.search(rb"\n1 document \([0-9]+\.[0-9]{3} s\)\n\n  1\. Hiking the Great Wall\n"
                     rb" +en02_great_wall\.txt\n +[^\n]*Great Wall", shown), shown
    assert b"<result>" not in shown
    assert b"\x1b[1m" in term.seen, "the query's words are not highlighted"

    raw = Terminal([agent, "-h", "127.0.0.1", "-p", str(port), "--raw", "great", "wall"], scratch, env)
    raw.until(lambda s: b"</result>" in s, "the raw reply")
    assert raw.finish() == 0
    assert b"<result><total>1</total>" in raw.seen


def main():
    with tempfile.TemporaryDirectory() as scratch:
        server, port = start_server(scratch)
        try:
            with open(os.path.join(scratch, "SearchAgent.xml"), "w") as f:
                f.write(f"<SearchAgent><ServerIP>127.0.0.1</ServerIP><Port>{port}</Port>"
                        "<IndexNo>1</IndexNo></SearchAgent>\n")
            env = dict(os.environ, HOME=scratch, TERM="xterm")
            term = Terminal([os.environ["ORVIK_SEARCH_AGENT"]], scratch, env)
            term.until(lambda s: s.count(b"Please query") >= 1, "first prompt")
            term.type(b"tea\r")
            term.until(lambda s: s.count(TEA) >= 1 and s.count(b"Please query") >= 2, "first reply")
            term.type(b"\x1b[A\r")  # Up: the line comes back; Enter sends it
            term.until(lambda s: s.count(TEA) >= 2 and s.count(b"Please query") >= 3, "second reply")
            term.type(b"q\r")
            code = term.finish()
            assert code == 0, f"search_agent ended with {code}"
            assert b"^[[A" not in term.seen, "the arrow key was printed, not obeyed"
            with open(os.path.join(scratch, ".search_agent_history"), "rb") as f:
                history = f.read()
            assert b"tea" in history, history
            # The same reply both times.
            first, second = (chunk.split(b"Please query")[0] for chunk in term.seen.split(TEA)[1:3])
            assert first == second, (first, second)
        finally:
            server.terminate()
            server.wait(10)
        # Typing Chinese: UTF-8, then GB2312 in a locale made for the test.
        server, port = start_server(scratch)
        try:
            with open(os.path.join(scratch, "SearchAgent.xml"), "w") as f:
                f.write(f"<SearchAgent><ServerIP>127.0.0.1</ServerIP><Port>{port}</Port>"
                        "<IndexNo>1</IndexNo></SearchAgent>\n")
            agent = os.environ["ORVIK_SEARCH_AGENT"]
            utf8 = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
            utf8["LANG"] = "C.UTF-8"
            typing_in(utf8, "北京".encode(), scratch, agent)
            locales = make_gb2312_locale(scratch)
            if locales is None:
                print(LOCALE_DIR_NOTE)
            else:
                gb = dict(utf8, LANG="zh_CN.GB2312", LOCPATH=locales)
                shown = typing_in(gb, "北京".encode("gb2312"), scratch, agent)
                assert "北京的胡同".encode("gb2312") in shown, "no GB2312 title in the view"
            ctrl_c_and_completion(scratch, agent, port)
        finally:
            server.terminate()
            server.wait(10)
    print("console at a terminal: ok")


if __name__ == "__main__":
    sys.exit(main())
