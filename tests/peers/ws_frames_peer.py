#!/usr/bin/python3
"""WebSocket framing by wsproto 1.2 (sans-I/O), for the frame codec's tests.

  ws_frames_peer.py decode < client-frames   prints one line per frame a server reads:
                                              "<message opcode> <message finished 0|1> <payload hex>"
  ws_frames_peer.py encode < lines            reads lines "<text|binary|ping|pong|close> <fin 0|1> <hex>"
                                              and writes the frames a server sends
"""
import sys

from wsproto.frame_protocol import FrameProtocol, Opcode


def decode():
    proto = FrameProtocol(client=False, extensions=[])
    proto.receive_bytes(sys.stdin.buffer.read())
    for frame in proto.received_frames():
        payload = frame.payload
        if frame.opcode == Opcode.CLOSE:
            code, reason = payload
            payload = int(code).to_bytes(2, "big") + reason.encode() if code is not None else b""
        elif isinstance(payload, str):
            payload = payload.encode()
        print(int(frame.opcode), int(frame.message_finished), payload.hex())


def encode():
    proto = FrameProtocol(client=False, extensions=[])
    out = bytearray()
    for line in sys.stdin.read().splitlines():
        kind, fin, data = (line.split(" ") + [""])[:3]
        payload = bytes.fromhex(data)
        if kind == "text":
            out += proto.send_data(payload.decode(), fin == "1")
        elif kind == "binary":
            out += proto.send_data(payload, fin == "1")
        elif kind == "ping":
            out += proto.ping(payload)
        elif kind == "pong":
            out += proto.pong(payload)
        elif kind == "close":
            out += proto.close(int.from_bytes(payload[:2], "big"), payload[2:].decode())
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    {"decode": decode, "encode": encode}[sys.argv[1]]()
