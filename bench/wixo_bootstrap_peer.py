#!/usr/bin/python3
"""The baseline of the WIXO client benchmark: the same bootstrap done by h11 and wsproto.

  wixo_bootstrap_peer.py HOST PORT COUNT

Each of COUNT bootstraps opens one TCP connection, POSTs a client information document to
"/WIXO/ClientInfo/", GETs every image and font the manifest names (no conditional requests, no
decoding) and upgrades to the manifest's WebSocket path with "WIXO/1.1" and permessage-deflate,
then closes. Prints one line per bootstrap: "<wall seconds> <cpu seconds>".
"""
import json
import resource
import socket
import sys
import time
import urllib.parse

import h11
from wsproto import ConnectionType, WSConnection
from wsproto.events import AcceptConnection, Request
from wsproto.extensions import PerMessageDeflate

INFO = json.dumps({"StationID": 1, "IpAddress": "", "ProtocolName": "WIXO/1.1"}).encode()


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def exchange(sock, conn, request, body=b""):
    data = conn.send(request) + (conn.send(h11.Data(data=body)) if body else b"") + conn.send(h11.EndOfMessage())
    sock.sendall(data)
    content = bytearray()
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA:
            conn.receive_data(sock.recv(65536))
        elif isinstance(event, h11.Data):
            content += event.data
        elif isinstance(event, h11.EndOfMessage):
            conn.start_next_cycle()
            return bytes(content)


def bootstrap(host, port):
    sock = socket.create_connection((host, port))
    conn = h11.Connection(h11.CLIENT)
    headers = [("Host", ""), ("Content-Type", "application/json"), ("Content-Length", str(len(INFO)))]
    manifest = json.loads(exchange(sock, conn, h11.Request(method="POST", target="/WIXO/ClientInfo/",
                                                           headers=headers), INFO))
    targets = ["/WIXO/Images" + name for name in sorted(manifest["Images"])]
    targets += ["/WIXO/Fonts" + name for name in sorted(manifest["Fonts"])]
    for target in targets:
        exchange(sock, conn, h11.Request(method="GET", target=urllib.parse.quote(target),
                                         headers=[("Host", ""), ("Accept-Encoding", "deflate")]))
    ws = WSConnection(ConnectionType.CLIENT)
    sock.sendall(ws.send(Request(host="", target=manifest["WebSocketUri"], subprotocols=["WIXO/1.1"],
                                 extensions=[PerMessageDeflate()])))
    while not any(isinstance(e, AcceptConnection) for e in ws.events()):
        ws.receive_data(sock.recv(65536))
    sock.close()


def main():
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for _ in range(count):
        wall, used = time.monotonic(), cpu()
        bootstrap(host, port)
        print("%.6f %.6f" % (time.monotonic() - wall, cpu() - used), flush=True)


if __name__ == "__main__":
    main()
