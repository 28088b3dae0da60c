#!/usr/bin/python3
"""WebSocket servers for the client's tests, on 127.0.0.1 with a port of the system's choosing,
printed as the first line. Each serves one connection, then prints a report line by line and ends.

  ws_client_peer.py wsproto [PMD-PARAM...]   wsproto 1.2 with the sub-protocol "WIXO/1.1" and, when
                                              offered, permessage-deflate with the given wishes
                                              (server_no_context_takeover, client_max_window_bits=10).
                                              Sends "hello" right behind the 101 answer and pings with
                                              "p1"; answers each binary message with the text
                                              "rsv1=<0|1> len=<n>" and the message itself; closes
                                              the handshake the client starts.
  ws_client_peer.py websockets deflate|plain [SUBPROTOCOL]
                                              websockets 10.4 echo server
  ws_client_peer.py answer TEXT               reads the request, answers TEXT (with {accept} replaced
                                              by the right Sec-WebSocket-Accept, "\r\n" by CR LF) and
                                              ends its side of the connection
  ws_client_peer.py bomb SIZE                 accepts permessage-deflate and sends one compressed
                                              binary message that inflates to SIZE zero bytes, then
                                              reports the client's close code
  ws_client_peer.py sender COUNT SIZE deflate|plain
                                              websockets 10.4: sends COUNT binary messages of SIZE
                                              bytes, then closes
"""
import asyncio
import base64
import hashlib
import socket
import struct
import sys
import zlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def listen():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(30)
    print(server.getsockname()[1], flush=True)
    connection, _ = server.accept()
    connection.settimeout(30)
    server.close()
    return connection


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            raise SystemExit("request cut short")
        data += chunk
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    headers = {}
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return head, headers


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def serve_wsproto(*wishes):
    from wsproto import ConnectionType, WSConnection
    from wsproto.events import (AcceptConnection, BytesMessage, CloseConnection, Ping, Pong, Request,
                                TextMessage)
    from wsproto.extensions import PerMessageDeflate

    class Recording(PerMessageDeflate):
        """wsproto's extension, noting RSV1 of each message's first frame."""
        def frame_inbound_header(self, proto, opcode, rsv, payload_length):
            if opcode.value in (1, 2):
                report.append("frame rsv1=%d" % int(rsv.rsv1))
            return super().frame_inbound_header(proto, opcode, rsv, payload_length)

    params = {}
    for w in wishes:
        name, _, value = w.partition("=")
        params[name] = int(value) if value else True
    report = []
    connection = listen()
    ws = WSConnection(ConnectionType.SERVER)
    pending = bytearray()
    pending_text = ""
    done = False
    while not done:
        data = connection.recv(65536)
        if not data:
            break
        ws.receive_data(data)
        for event in ws.events():
            if isinstance(event, Request):
                report.append("subprotocols " + ",".join(event.subprotocols))
                report.append("extensions " + ",".join(str(e) for e in event.extensions))
                extension = Recording(**params)
                out = ws.send(AcceptConnection(subprotocol="WIXO/1.1", extensions=[extension]))
                # A first message in the same segment as the answer.
                out += ws.send(TextMessage(data="hello"))
                out += ws.send(Ping(payload=b"p1"))
                connection.sendall(out)
            elif isinstance(event, BytesMessage):
                # wsproto hands out a message in pieces as they arrive.
                pending += event.data
                if not event.message_finished:
                    continue
                flag = report.pop() if report and report[-1].startswith("frame rsv1=") else "frame rsv1=?"
                text = "%s len=%d" % (flag.split(" ", 1)[1], len(pending))
                report.append("binary " + text)
                connection.sendall(ws.send(TextMessage(data=text)) + ws.send(BytesMessage(data=bytes(pending))))
                pending = bytearray()
            elif isinstance(event, TextMessage):
                pending_text += event.data
                if not event.message_finished:
                    continue
                if report and report[-1].startswith("frame rsv1="):
                    report.pop()
                report.append("text " + pending_text)
                pending_text = ""
            elif isinstance(event, Pong):
                report.append("pong " + bytes(event.payload).hex())
            elif isinstance(event, Ping):
                connection.sendall(ws.send(event.response()))
            elif isinstance(event, CloseConnection):
                report.append("close %d %s" % (event.code, event.reason or ""))
                connection.sendall(ws.send(event.response()))
                done = True
    # The client closes TCP first after the close handshake (RFC 6455 §7.1.1 leaves it to us).
    connection.settimeout(5)
    try:
        report.append("eof" if connection.recv(1) == b"" else "more")
    except OSError:
        report.append("no eof")
    connection.close()
    print("\n".join(report))


def serve_websockets(mode, subprotocol=None):
    import websockets

    async def echo(ws):
        async for message in ws:
            await ws.send(message)

    async def main():
        done = asyncio.get_running_loop().create_future()

        async def handler(ws, path=None):
            try:
                print("subprotocol %s" % ws.subprotocol, flush=True)
                print("extensions %s" % ",".join(e.name for e in ws.extensions), flush=True)
                await echo(ws)
                print("closed %s" % ws.close_code, flush=True)
            finally:
                done.set_result(None)

        compression = "deflate" if mode == "deflate" else None
        subprotocols = [subprotocol] if subprotocol else None
        async with websockets.serve(handler, "127.0.0.1", 0, compression=compression,
                                    subprotocols=subprotocols, max_size=None) as server:
            print(server.sockets[0].getsockname()[1], flush=True)
            await asyncio.wait_for(done, 60)

    asyncio.run(main())


def serve_sender(count, size, mode):
    import websockets

    async def main():
        done = asyncio.get_running_loop().create_future()
        message = bytes(range(256)) * (int(size) // 256) + bytes(int(size) % 256)

        async def handler(ws, path=None):
            try:
                for _ in range(int(count)):
                    await ws.send(message)
                await ws.close()
            finally:
                done.set_result(None)

        compression = "deflate" if mode == "deflate" else None
        async with websockets.serve(handler, "127.0.0.1", 0, compression=compression, max_size=None) as server:
            print(server.sockets[0].getsockname()[1], flush=True)
            await asyncio.wait_for(done, 600)

    asyncio.run(main())


def serve_answer(text):
    connection = listen()
    _, headers = read_request(connection)
    answer = text.replace("{accept}", accept_value(headers.get("sec-websocket-key", "")))
    connection.sendall(answer.replace("\\r\\n", "\r\n").encode("latin-1"))
    connection.shutdown(socket.SHUT_WR)
    connection.settimeout(5)
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass
    connection.close()


def read_frame(connection):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = connection.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    first, second = exactly(2)
    length = second & 127
    if length == 126:
        length = struct.unpack("!H", exactly(2))[0]
    elif length == 127:
        length = struct.unpack("!Q", exactly(8))[0]
    key = exactly(4) if second & 128 else b"\0\0\0\0"
    payload = bytes(b ^ key[i % 4] for i, b in enumerate(exactly(length)))
    return first & 15, payload


def serve_bomb(size):
    size = int(size)
    connection = listen()
    _, headers = read_request(connection)
    connection.sendall(("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n"
                        % accept_value(headers["sec-websocket-key"])).encode())
    # After a full flush the compressor starts afresh, so every 1 MiB of zeros compresses to the
    # same bytes: a gigabyte is made by repeating them, in milliseconds (compressed whole, it took
    # seconds, and half a minute on a busy machine, while the client waited).
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    rest = size & ((1 << 20) - 1)
    tail = compressor.compress(bytes(rest)) + compressor.flush(zlib.Z_FULL_FLUSH) if rest else b""
    payload = (block * (size >> 20) + tail)[:-4]
    connection.sendall(bytes([0xC2, 127]) + struct.pack("!Q", len(payload)))
    try:
        connection.sendall(payload)
    except OSError:
        pass  # the client may close as soon as it has seen enough
    code = "none"
    try:
        while True:
            opcode, data = read_frame(connection)
            if opcode == 8:
                code = str(struct.unpack("!H", data[:2])[0]) if len(data) >= 2 else "empty"
                connection.sendall(bytes([0x88, len(data)]) + data)
                break
    except (EOFError, OSError):
        pass
    connection.close()
    print("compressed %d" % len(payload))
    print("close %s" % code)


if __name__ == "__main__":
    modes = {"wsproto": serve_wsproto, "websockets": serve_websockets, "answer": serve_answer,
             "bomb": serve_bomb, "sender": serve_sender}
    modes[sys.argv[1]](*sys.argv[2:])
