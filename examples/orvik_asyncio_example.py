"""Runs many searches at once on one asyncio loop, as a web application's
handlers would, through orvik.aio.

    python3 orvik_asyncio_example.py HOSTS PORT WORDS COUNT

Prints "COUNT ok, N failed" (and the first failure's reason); exit status 0
when every search succeeded. Needs the orvik package on the path and the
library (ORVIK_LIBRARY or installed)."""

import asyncio
import sys

import orvik
import orvik.aio


async def main(hosts: str, port: int, words: str, count: int) -> int:
    client = orvik.aio.Client(hosts, port, timeout=20)
    results = await asyncio.gather(*(client.search(words) for _ in range(count)),
                                   return_exceptions=True)
    failures = [r for r in results if isinstance(r, orvik.OrvikError)]
    print(f"{count - len(failures)} ok, {len(failures)} failed")
    if failures:
        print(f"first failure: {failures[0].message}")
    return 0 if not failures else 1


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(f"usage: {sys.argv[0]} HOSTS PORT WORDS COUNT")
    sys.exit(asyncio.run(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))))
