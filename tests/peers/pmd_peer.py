#!/usr/bin/python3
"""permessage-deflate (RFC 7692) by wsproto 1.2 and Python's zlib, for the extension's tests.
The peer plays the server; payloads are hex lines on stdin and stdout.

  pmd_peer.py accept OFFER [PARAM...]   prints wsproto's answer (hex) to the client's offer, PARAMs
                                         (client_no_context_takeover, server_max_window_bits=10, ...)
                                         being the server's own wishes
  pmd_peer.py send ANSWER               compresses each message as wsproto's server does under ANSWER
  pmd_peer.py receive ANSWER            inflates each client payload as wsproto's server does
  pmd_peer.py send-final BITS TAKEOVER  each message a whole raw deflate stream ending in a final
                                         block (RFC 7692 §7.2.3.3); with TAKEOVER=1 primed with the
                                         window of the messages before
"""
import sys
import zlib

from wsproto.extensions import PerMessageDeflate
from wsproto.frame_protocol import Opcode, RsvBits


class Server:
    client = False


def extension(answer):
    ext = PerMessageDeflate()
    ext.finalize(answer)
    return ext


def lines():
    for line in sys.stdin.read().splitlines():
        yield bytes.fromhex(line)


def accept(offer, *params):
    wishes = {}
    for p in params:
        name, _, value = p.partition("=")
        wishes[name] = int(value) if value else True
    print(PerMessageDeflate(**wishes).accept(offer).encode().hex())


def send(answer):
    ext = extension(answer)
    for message in lines():
        _, data = ext.frame_outbound(Server(), Opcode.BINARY, RsvBits(False, False, False), message, True)
        print(data.hex())


def receive(answer):
    ext = extension(answer)
    for payload in lines():
        ext.frame_inbound_header(Server(), Opcode.BINARY, RsvBits(True, False, False), len(payload))
        data = ext.frame_inbound_payload_data(Server(), payload)
        data += ext.frame_inbound_complete(Server(), True)
        print(data.hex())


def send_final(bits, takeover):
    bits = int(bits)
    history = b""
    for message in lines():
        window = history[-(1 << bits):]
        if takeover == "1" and window:
            compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -bits, zdict=window)
        else:
            compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -bits)
        print((compressor.compress(message) + compressor.flush(zlib.Z_FINISH)).hex())
        history += message


if __name__ == "__main__":
    {"accept": accept, "send": send, "receive": receive, "send-final": send_final}[sys.argv[1]](*sys.argv[2:])
