"""Python calls through the orvik package against a canned loopback server:
a blocking call from the main thread beside the same call from another
thread, and many searches at once on one asyncio loop.

    ORVIK_LIBRARY=build/release/libOrvikAgentAPI.so python3 bench/python_calls_bench.py [ROUNDS]

Prints the median of ROUNDS (default 7) rounds of each figure, and the ratio
of the main thread's time per call to the other thread's."""

import asyncio
import os
import socket
import statistics
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import orvik  # noqa: E402
import orvik.aio  # noqa: E402

# A QuickLZ level-1 block holding "Hello".
HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "tests", "vectors", "quicklz", "len5_hello.qlz"), "rb") as f:
    BLOCK = f.read()
FRAME = struct.pack(">i", len(BLOCK)) + BLOCK


class CannedServer:
    """Answers every request frame with FRAME; a thread per connection."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4096)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _serve(conn):
        with conn:
            head = b""
            while len(head) < 4:
                part = conn.recv(4 - len(head))
                if not part:
                    return
                head += part
            need = struct.unpack(">I", head)[0]
            while need > 0:
                part = conn.recv(min(need, 65536))
                if not part:
                    return
                need -= len(part)
            conn.sendall(FRAME)


def per_call_us(client, calls):
    t0 = time.perf_counter()
    for _ in range(calls):
        client.query("x")
    return (time.perf_counter() - t0) / calls * 1e6


def on_other_thread(fn, *args):
    out = []
    t = threading.Thread(target=lambda: out.append(fn(*args)))
    t.start()
    t.join()
    return out[0]


async def many_at_once(port, count):
    client = orvik.aio.Client("127.0.0.1", port, timeout=30)
    t0 = time.perf_counter()
    replies = await asyncio.gather(*(client.query("x") for _ in range(count)))
    elapsed = time.perf_counter() - t0
    assert all(r == replies[0] for r in replies) and replies[0] == "Hello", replies[0]
    return elapsed


def serve_forever():
    """The server in a process of its own (so that it takes no time from the
    measured process's interpreter): prints its port, serves until killed."""
    server = CannedServer()
    print(server.port, flush=True)
    threading.Event().wait()


def main():
    if sys.argv[1:2] == ["--serve"]:
        serve_forever()
        return
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    import subprocess
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"],
                             stdout=subprocess.PIPE, text=True)
    try:
        measure(rounds, int(child.stdout.readline()))
    finally:
        child.kill()
        child.wait()


def measure(rounds, port):
    class Server:
        pass
    server = Server()
    server.port = port
    client = orvik.Client("127.0.0.1", server.port, timeout=10)
    per_call_us(client, 200)  # warm up
    main_us, other_us, ratios, loop_s = [], [], [], []
    for _ in range(rounds):
        m = per_call_us(client, 500)
        o = on_other_thread(per_call_us, client, 500)
        main_us.append(m)
        other_us.append(o)
        ratios.append(m / o)
        loop_s.append(asyncio.run(many_at_once(server.port, 1000)))
    print(f"main thread:  {statistics.median(main_us):8.1f} us per call (median of {rounds})")
    print(f"other thread: {statistics.median(other_us):8.1f} us per call")
    print(f"ratio main/other: {statistics.median(ratios):.2f} (median of the rounds' ratios)")
    print(f"asyncio, 1000 searches at once: {statistics.median(loop_s) * 1000:.0f} ms "
          f"({1000 / statistics.median(loop_s):.0f} per second)")


if __name__ == "__main__":
    main()
