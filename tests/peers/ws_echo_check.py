#!/usr/bin/python3
"""Runs tools/mox-ws-echo once against a websockets 10.4 server on 127.0.0.1: the server sends
text and binary messages, checks that each comes back unchanged, then closes with 4000.

  ws_echo_check.py PATH-OF-MOX-WS-ECHO
"""
import asyncio
import sys

import websockets

MESSAGES = ["hello", "Grüße " * 100, b"\x00\x01\x02" * 50000, b""]


async def main(tool):
    failures = []

    async def handler(ws, path=None):
        for message in MESSAGES:
            await ws.send(message)
            echoed = await asyncio.wait_for(ws.recv(), 20)
            if echoed != message:
                failures.append("message of %d came back as %d" % (len(message), len(echoed)))
        await ws.close(4000, "done")

    async with websockets.serve(handler, "127.0.0.1", 0, compression="deflate", max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        child = await asyncio.create_subprocess_exec(tool, "ws://127.0.0.1:%d/echo" % port,
                                                     stdout=asyncio.subprocess.PIPE)
        out, _ = await asyncio.wait_for(child.communicate(), 60)
    text = out.decode().strip()
    if text != "close 4000 clean" or child.returncode != 0:
        failures.append("tool printed %r and ended with %d" % (text, child.returncode))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1])))
