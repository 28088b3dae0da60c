#!/usr/bin/python3
"""A WebSocket server on wsproto 1.2 for the connection's tests.

  ws_server_peer.py [--subprotocol NAME] [--deflate] STEP...

Listens on 127.0.0.1 (port of the system's choosing, printed as the first line), accepts one
connection, answers its opening handshake with wsproto (accepting permessage-deflate when --deflate is
given and the client offers it) and then runs the steps in order:

  text:HEX            a whole text message (the bytes must be UTF-8)
  binary:HEX          a whole binary message
  frag:KIND:HEX,HEX   one message (KIND text or binary) in fragments, a ping between each two
  ping:HEX            a ping
  close:CODE:HEX      wsproto's close with that code and reason (the reason's bytes as UTF-8)
  raw:HEX             bytes written as they are (frames a normal server never sends)
  deflated:BYTE:HEX   one frame with the first byte BYTE (hex) whose payload is HEX deflated
                      (RFC 7692: raw deflate, sync flush, the final 00 00 FF FF removed)
  bomb:SIZE           one compressed binary message that inflates to SIZE zero bytes
  wait:KIND           reads until an event of that kind (text, binary, ping, pong, close) arrives
  serve               echoes every message, answers pings and the close, until the client ends
  ignore              reads and reports everything but answers nothing, until the client ends

Every event read from the client is reported on stdout, one line each:
  "text HEX", "binary HEX", "ping HEX", "pong HEX", "close CODE HEX", "end" (TCP closed by the client).
The peer gives up after 20 seconds.
"""
import socket
import struct
import sys
import zlib

from wsproto import ConnectionType, WSConnection
from wsproto.connection import ConnectionState
from wsproto.extensions import PerMessageDeflate
from wsproto.events import (AcceptConnection, BytesMessage, CloseConnection, Message, Ping, Pong,
                            Request, TextMessage)
from wsproto.frame_protocol import CloseReason


class Peer:
    def __init__(self, sock, subprotocol, deflate):
        self.sock = sock
        self.ws = WSConnection(ConnectionType.SERVER)
        self.subprotocol = subprotocol
        self.deflate = deflate
        self.pending = []  # events read but not yet consumed by a step
        self.ended = False
        self.parts = {}  # message kind -> bytes collected

    def out(self, *fields):
        print(*fields, flush=True)

    def send(self, event):
        self.sock.sendall(self.ws.send(event))

    def handshake(self):
        while True:
            for event in self.pull():
                if isinstance(event, Request):
                    protocol = self.subprotocol if self.subprotocol in event.subprotocols else None
                    extensions = [PerMessageDeflate()] if self.deflate else []
                    self.send(AcceptConnection(subprotocol=protocol, extensions=extensions))
                    return

    def pull(self):
        """Reads once from the socket and returns the events wsproto made of it."""
        data = self.sock.recv(65536)
        if not data:
            self.ended = True
            self.out("end")
            self.ws.receive_data(None)
            return []
        self.ws.receive_data(data)
        return list(self.ws.events())

    def report(self, event):
        """Reports one event; returns the kind of a completed report (None while a message is in parts)."""
        if isinstance(event, Message):
            kind = "text" if isinstance(event, TextMessage) else "binary"
            data = event.data.encode() if kind == "text" else bytes(event.data)
            self.parts[kind] = self.parts.get(kind, b"") + data
            if not event.message_finished:
                return None
            whole = self.parts.pop(kind)
            self.out(kind, whole.hex())
            return kind, whole
        if isinstance(event, Ping):
            self.out("ping", bytes(event.payload).hex())
            return "ping", bytes(event.payload)
        if isinstance(event, Pong):
            self.out("pong", bytes(event.payload).hex())
            return "pong", bytes(event.payload)
        if isinstance(event, CloseConnection):
            self.out("close", int(event.code), event.reason.encode().hex() if event.reason else "")
            return "close", event
        return None

    def run(self, answer):
        """Reads until the client ends; answer says whether to echo, pong and answer the close."""
        while not self.ended:
            for event in self.pull():
                done = self.report(event)
                if not answer or done is None:
                    continue
                kind, value = done
                if kind in ("text", "binary") and self.ws.state == ConnectionState.OPEN:
                    self.send(Message(data=value.decode() if kind == "text" else value))
                elif kind == "ping" and self.ws.state == ConnectionState.OPEN:
                    self.send(event.response())
                elif kind == "close" and self.ws.state == ConnectionState.REMOTE_CLOSING:
                    self.send(value.response())

    def wait(self, wanted):
        while not self.ended:
            for event in self.pull():
                done = self.report(event)
                if done is not None and done[0] == wanted:
                    if wanted == "close" and self.ws.state == ConnectionState.REMOTE_CLOSING:
                        self.send(done[1].response())
                    return

    def step(self, text):
        kind, _, rest = text.partition(":")
        if kind == "text":
            self.send(TextMessage(data=bytes.fromhex(rest).decode()))
        elif kind == "binary":
            self.send(BytesMessage(data=bytes.fromhex(rest)))
        elif kind == "frag":
            message_kind, _, parts = rest.partition(":")
            pieces = [bytes.fromhex(p) for p in parts.split(",")]
            for i, piece in enumerate(pieces):
                last = i == len(pieces) - 1
                if message_kind == "text":
                    self.send(TextMessage(data=piece.decode(), message_finished=last))
                else:
                    self.send(BytesMessage(data=piece, message_finished=last))
                if not last:
                    self.send(Ping(payload=b"between %d" % i))
        elif kind == "ping":
            self.send(Ping(payload=bytes.fromhex(rest)))
        elif kind == "close":
            code, _, reason = rest.partition(":")
            self.send(CloseConnection(code=int(code), reason=bytes.fromhex(reason).decode()))
        elif kind == "raw":
            self.sock.sendall(bytes.fromhex(rest))
        elif kind == "deflated":
            first, _, data = rest.partition(":")
            compressor = zlib.compressobj(wbits=-15)
            payload = compressor.compress(bytes.fromhex(data)) + compressor.flush(zlib.Z_SYNC_FLUSH)
            self.sock.sendall(server_frame(int(first, 16), payload[:-4]))
        elif kind == "bomb":
            # After a full flush the compressor starts afresh, so every 1 MiB of zeros compresses
            # to the same bytes: a gigabyte is made by repeating them, in milliseconds.
            compressor = zlib.compressobj(level=9, wbits=-15)
            block = compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
            payload = block * (int(rest) >> 20)
            self.sock.sendall(server_frame(0xC2, payload[:-4]))
        elif kind == "wait":
            self.wait(rest)
        elif kind == "serve":
            self.run(True)
        elif kind == "ignore":
            self.run(False)
        else:
            raise SystemExit("unknown step " + text)


def server_frame(first, payload):
    """An unmasked frame with the shortest length form (RFC 6455 §5.2)."""
    n = len(payload)
    if n < 126:
        header = struct.pack("!BB", first, n)
    elif n < 65536:
        header = struct.pack("!BBH", first, 126, n)
    else:
        header = struct.pack("!BBQ", first, 127, n)
    return header + payload


def main():
    args = sys.argv[1:]
    subprotocol = None
    if args[:1] == ["--subprotocol"]:
        subprotocol, args = args[1], args[2:]
    deflate = args[:1] == ["--deflate"]
    if deflate:
        args = args[1:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.settimeout(20)
    peer = Peer(sock, subprotocol, deflate)
    peer.handshake()
    try:
        for step in args:
            if peer.ended:
                break
            peer.step(step)
    except (socket.timeout, ConnectionError):
        peer.out("timeout")
    sock.close()


if __name__ == "__main__":
    main()
