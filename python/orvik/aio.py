"""The Orvik client for asyncio: the library's request engine driven by the
event loop, with no thread per call.

    import asyncio, orvik.aio

    async def main():
        client = orvik.aio.Client("127.0.0.1:5000,127.0.0.1:5001", timeout=2.0)
        print(await client.search("great wall"))

    asyncio.run(main())

The client takes the arguments of orvik.Client and raises the same errors.
A request waits on its descriptor through the loop's add_reader /
add_writer and on its time-outs through call_later. Cancelling the task
(asyncio.wait_for, TaskGroup, task.cancel()) cancels the request and closes
its connection; the task then ends with asyncio.CancelledError as usual.
"""

from __future__ import annotations

import asyncio
from typing import Optional, Union

from . import _SAME, Client as _BlockingClient, Text, _command_bytes, _decode, _search_bytes, \
    _text_bytes, load_library
from ._native import PENDING, WAIT_READ, Request

__all__ = ["Client"]


async def _run(request: Request) -> bytes:
    loop = asyncio.get_running_loop()
    try:
        while request.step() == PENDING:
            fd, events, timeout = request.wait()
            ready = loop.create_future()

            def wake(future: asyncio.Future = ready) -> None:
                if not future.done():
                    future.set_result(None)

            timer = loop.call_later(timeout, wake) if timeout is not None else None
            watching = fd >= 0
            if watching:
                if events == WAIT_READ:
                    loop.add_reader(fd, wake)
                else:
                    loop.add_writer(fd, wake)
            try:
                await ready
            finally:
                if watching:
                    if events == WAIT_READ:
                        loop.remove_reader(fd)
                    else:
                        loop.remove_writer(fd)
                if timer is not None:
                    timer.cancel()
        return request.take()
    finally:
        request.close()  # cancelled or done: the connection is closed


class Client(_BlockingClient):
    """orvik.Client whose calls are coroutines."""

    async def _acall(self, text: bytes, start: int, page_count: int, timeout: object,
                     encoding: object) -> Union[str, bytes]:
        request = self._start(text, start, page_count, timeout)
        data = await _run(request)
        return _decode(data, self.encoding if encoding is _SAME else encoding)

    async def query(self, text: Text, *, start: int = 0, page_count: int = 30,  # type: ignore[override]
                    timeout: object = _SAME, encoding: object = _SAME) -> Union[str, bytes]:
        """Sends text as it is and returns the reply."""
        enc = self.encoding if encoding is _SAME else encoding
        return await self._acall(_text_bytes(text, "text", enc or "utf-8"), start, page_count,
                                 timeout, encoding)

    async def search(self, words: Text, *, start: int = 0, page_count: int = 30,  # type: ignore[override]
                     timeout: object = _SAME, encoding: object = _SAME) -> Union[str, bytes]:
        """Searches the client's index for words (see orvik.Client.search)."""
        enc = self.encoding if encoding is _SAME else encoding
        text = _search_bytes(load_library(), words, self.index, enc)
        return await self._acall(text, start, page_count, timeout, encoding)

    async def command(self, command: Text, *, timeout: object = _SAME,  # type: ignore[override]
                      encoding: object = _SAME) -> Union[str, bytes]:
        """Sends a maintenance command (see orvik.Client.command)."""
        enc = self.encoding if encoding is _SAME else encoding
        return await self._acall(_command_bytes(command, enc), 0, 30, timeout, encoding)
