"""search_agent at a terminal: a query typed, recalled with the Up arrow and
sent again gives the same reply twice, and the history file keeps it.

Driven through a pseudo-terminal. Needs ORVIK_SEARCH_AGENT and
ORVIK_SEARCH_SERVER (ctest sets both) and the corpus under samples/."""

import os
import pty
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
    print("console at a terminal: ok")


if __name__ == "__main__":
    sys.exit(main())
