#!/usr/bin/python3
"""A stand-in WIXO display server for tests and demos, written on h11, wsproto and protobuf.

It serves one station's bootstrap the way a display server does, on one keep-alive connection:
the POST of the client information to "/WIXO/ClientInfo/" is answered with a manifest, the
images, fonts and client installation the manifest names are served from a folder, and the GET
of the manifest's WebSocket path is upgraded (sub-protocol "WIXO/1.1", permessage-deflate) to a
connection that carries WIXO commands. Every byte received is recorded, and the server can be
told to misbehave.

  wixo_display_server.py --listen 127.0.0.1 [--listen 127.0.0.2] [--port P] [--root DIR] ...

Standard output: the first line is "listening <port>", then one JSON object per line for each
event: connect, request (with the exact bytes of the request; logged before the answer goes out),
answered (once the whole answer to a request has been written, with its body's length), ws-open,
ws-binary, ws-text, ws-ping, ws-pong, ws-close, sent, disconnect, listening-closed, echo. "t" is
time.monotonic() (CLOCK_MONOTONIC).

Standard input and --script files take the same lines; they act on the newest open WebSocket
connection, or on connection N with the prefix "@N ":
  send HEX | text TEXT | burst COUNT HEX | ping [HEX] | demo | close CODE [REASON] | drop
  silent on|off          answer no pings and send nothing unasked
  trickle RATE HEX [CUT] send the message at RATE bytes per second (its frame's bytes, paced);
                         with CUT, only its first CUT bytes, after which the connection writes
                         nothing more (the wire holds half a frame). Events: trickle-start, then
                         sent (what "trickle") or trickle-cut.
  trickles COUNT GAP_MS RATE HEX
                         COUNT such messages one after another, GAP_MS between them (the end of
                         one and the start of the next); each writes trickle-start and sent.
  probe MS | probe off   ping every MS ms, timing each pong (per-pong events are not written);
                         off stops, waits (at most 120 s) for the pongs still owed and writes
                         "probe" with count, answered, max_ms, p50_ms, p99_ms and gap_ms (the
                         longest time between two pongs received)
  mute on|off            as silent, and leave a close unanswered too
  wait MS                (scripts only) pause
  set KEY VALUE          change a setting for the requests that follow (see SETTINGS)
  echo TEXT              write an "echo" event with the text: lines are taken in order, so a
                         setting sent before it is in force once the event is out
  quit
The server ends on "quit" or when standard input closes (unless --stay).
Folder layout of --root: Images/ (served as "/WIXO/Images/<path>"), Fonts/ (as
"/WIXO/Fonts/<name>"; Fonts/<name>.json, when present, is the font's manifest entry, else its face
name is the file's stem). The manifest is made from the folder unless one is set.
"""
import argparse
import email.utils
import errno
import http
import select
import json
import os
import queue
import socket
import struct
import sys
import threading
import time
import urllib.parse
import zlib

import h11
from wsproto import ConnectionType, WSConnection
from wsproto.connection import ConnectionState
from wsproto.events import (AcceptConnection, BytesMessage, CloseConnection, Message, Ping, Pong,
                            RejectConnection, RejectData, Request, TextMessage)
from wsproto.extensions import PerMessageDeflate

SUBPROTOCOL = "WIXO/1.1"
# name: (parser, default). Values arrive as text from the command line or a "set" line.
SETTINGS = {
    "post-status": (int, 200),          # status of the answer to the POST
    "post-body": (str, "refused"),      # body of a POST answer other than 200
    "manifest": (bytes.fromhex, None),  # raw manifest bytes (hex) instead of the folder's
    "upgrade-status": (int, 101),       # 101 accepts the upgrade; anything else refuses it
    "upgrade-body": (str, "upgrade refused"),
    "websocket-uri": (str, "/WIXO/WebSocket/"),
    "update-interval": (int, None),     # "ClientInfoUpdateIntervalSeconds"; none when unset
    "install": (str, None),             # a file served as the client installation
    "install-offers": (int, None),      # how many manifests still name it; every one when unset
    "deflate": (int, 0),                # 1: bodies deflate-encoded when the request accepts it
    "not-modified": (int, 1),           # 0: images always answered 200
    "stall": (str, None),               # requests whose target begins with this get no answer
    "drop": (str, None),                # ... are answered by closing the connection
    "drop-count": (int, None),          # how many more requests "drop" answers so; every one when unset
    "pause": (str, None),               # ... get the head and pause-after body bytes, then nothing
    "pause-after": (int, 0),
    "slow": (str, None),                # ... get their body at slow-rate bytes per second
    "slow-rate": (int, 10000),
    "big": (str, None),                 # GETs whose target begins with this get big-size bytes
    "big-size": (int, 0),
    "big-chunked": (int, 0),            # 1: those bodies in the chunked transfer coding
    "cut": (str, None),                 # ... are answered without a length ("Connection: close"),
    "cut-after": (int, 0),              #     the connection closed after cut-after body bytes
    "close-framed": (int, 0),           # 1: every 200 answer (the POST's too) goes whole without a
                                        #     length, framed by the connection's close, as an
                                        #     HTTP/1.0 server answers; 2: and every other answer but
                                        #     the upgrade's says "Connection: close" and closes
    "answer-ends": (str, None),         # every answer but the upgrade's goes with a length and ends
                                        #     its connection: "http10" as an HTTP/1.0 answer without
                                        #     "keep-alive", "close" with "Connection: close"; the server
                                        #     then writes the stray bytes, if any, and closes
    "stray": (bytes.fromhex, None),     # bytes written after each answer that ends its connection
                                        #     (answer-ends): a stray CRLF, a whole stray answer
    "listen-limit": (int, None),        # after this many connections the server listens no more:
                                        #     later connects are refused ("listening-closed")
    "drip": (str, None),                # ... get the head, then one body byte every drip-every ms
    "drip-every": (int, 20000),
    "endless": (str, None),             # GETs whose target begins with this get a chunked body
                                        #     that never ends
    "bomb": (str, None),                # ... get a deflate-encoded body (whatever the request
    "bomb-size": (int, 1 << 30),        #     accepts) that inflates to bomb-size zero bytes
    # The forms servers and proxies in the field write their answers in (RFC 9110, RFC 9112); the
    # upgrade's answer and its refusal included.
    "interim": (str, None),             # interim answers (comma-separated statuses: 100,102,103)
    "interim-target": (str, "/"),       #     before the answer to requests whose target begins so
    "form": (str, None),                # the heads written in these forms (comma-separated):
                                        #     crlf-before  a CR LF before the status line
                                        #     no-blank     "Name:value"
                                        #     wide-blanks  "Name:   value  "
                                        #     no-reason    "HTTP/1.1 200" (no reason phrase)
                                        #     bare-lf      every line of the head ended by LF alone
                                        #     repeat-connection  "Connection: keep-alive" after each
                                        #                  Connection line (two of them without one)
    "crlf-after": (int, None),          # a CR LF this many ms after each answer kept alive
    "drip-head": (str, None),           # ... get their head one byte every drip-every ms
    "think": (str, None),               # ... get their answer at once after think-ms
    "think-ms": (int, 0),
}
INTERIM_REASONS = {100: b"Continue", 102: b"Processing", 103: b"Early Hints"}
PIECE = 64 * 1024                       # bodies are written in pieces of at most this size


def now():
    return time.monotonic()


def reason(status):
    try:
        return http.HTTPStatus(status).phrase.encode()
    except ValueError:
        return b"Unknown"


def in_form(head, forms):
    """A head written canonically ("Name: value", CR LF, a reason phrase; its empty line included)
    rewritten in the given forms."""
    lines = head.split(b"\r\n")[:-2]
    status, fields = lines[0], lines[1:]
    if "no-reason" in forms:
        status = b" ".join(status.split(b" ")[:2])
    if "repeat-connection" in forms:
        repeated = []
        for field in fields:
            repeated.append(field)
            if field.lower().startswith(b"connection:"):
                repeated.append(b"Connection: keep-alive")
        if repeated == fields:
            repeated += [b"Connection: keep-alive", b"Connection: keep-alive"]
        fields = repeated
    written = []
    for field in fields:
        name, _, value = field.partition(b":")
        value = value.strip(b" \t")
        if "wide-blanks" in forms:
            written.append(name + b":   " + value + b"  ")
        elif "no-blank" in forms:
            written.append(name + b":" + value)
        else:
            written.append(name + b": " + value)
    end = b"\n" if "bare-lf" in forms else b"\r\n"
    return (b"\r\n" if "crlf-before" in forms else b"") + end.join([status] + written + [b"", b""])


class Server:
    def __init__(self, options):
        self.options = options
        self.settings = {name: default for name, (_, default) in SETTINGS.items()}
        for item in options.set or []:
            self.set(*item.split("=", 1))
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.connections = {}
        self.count = 0
        self.sockets = []
        self.script = open(options.script).read().splitlines() if options.script else []
        self.quit = threading.Event()
        self.bombs = {}
        self.bomb_lock = threading.Lock()

    # Output

    def emit(self, event, t=None, **fields):
        fields = dict(e=event, t=now() if t is None else t, **fields)
        with self.out_lock:
            sys.stdout.write(json.dumps(fields) + "\n")
            sys.stdout.flush()

    def set(self, name, value):
        parse, _ = SETTINGS[name]
        self.settings[name] = None if value == "-" else parse(value)

    def take_drop(self):
        """Whether a request "drop" names is to be answered by the close: one more of drop-count."""
        with self.lock:
            left = self.settings["drop-count"]
            if left is None:
                return True
            if left <= 0:
                return False
            self.settings["drop-count"] = left - 1
            return True

    # Listening

    def listen(self):
        # The first address takes the given port, or a free one; every further address takes the
        # same port. A port the system picked free on the first address may be taken on another
        # (a connection or listener of some other program there): then all are closed and the
        # system picks again, a bounded number of times.
        for attempt in range(100):
            try:
                port = self.bind_all(self.options.port)
                break
            except OSError as error:
                if self.options.port != 0 or error.errno != errno.EADDRINUSE or attempt == 99:
                    raise
        print("listening %d" % port, flush=True)
        for s in self.sockets:
            threading.Thread(target=self.accept, args=(s,), daemon=True).start()

    def bind_all(self, port):
        sockets = []
        try:
            for address in self.options.listen:
                s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
                sockets.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((address, port))
                s.listen(64)
                port = s.getsockname()[1]  # the same port on every further address
        except OSError:
            for s in sockets:
                s.close()
            raise
        self.sockets = sockets
        return port

    def accept(self, listener):
        while not self.quit.is_set():
            try:
                sock, peer = listener.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
                number = self.count
            conn = Connection(self, number, sock)
            with self.lock:
                self.connections[number] = conn
            self.emit("connect", c=number, local=sock.getsockname()[0], peer="%s:%d" % peer[:2])
            limit = self.settings["listen-limit"]
            if limit is not None and number >= limit:
                self.stop_listening()  # before this connection is served: what follows its answers is refused
            threading.Thread(target=conn.run, daemon=True).start()

    def stop_listening(self):
        """Closes every listening socket: connects that come later are refused."""
        with self.lock:
            sockets, self.sockets = self.sockets, []
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)  # wakes an accept() waiting on another thread
            except OSError:
                pass
            s.close()
        if sockets:
            self.emit("listening-closed")

    # Control lines

    def target(self, number):
        with self.lock:
            if number is not None:
                return self.connections.get(number)
            open_ones = [c for c in self.connections.values() if c.ws is not None and not c.ended]
            return open_ones[-1] if open_ones else None

    def control(self, line, conn=None):
        line = line.strip()
        if not line or line.startswith("#"):
            return
        number = None
        if line.startswith("@"):
            head, line = line.split(" ", 1)
            number = int(head[1:])
        word, _, rest = line.partition(" ")
        if word == "set":
            name, _, value = rest.partition(" ")
            self.set(name, value)
        elif word == "quit":
            self.quit.set()
        elif word == "echo":
            self.emit("echo", text=rest)
        elif word == "wait":
            time.sleep(int(rest) / 1000.0)
        else:
            conn = conn or self.target(number)
            if conn is None:
                self.emit("error", what="no open WebSocket connection for: " + line)
            else:
                conn.act(word, rest)

    def read_stdin(self):
        for line in sys.stdin:
            try:
                self.control(line)
            except Exception as error:  # a bad control line is reported, never fatal
                self.emit("error", what="%s: %r" % (line.strip(), error))
            if self.quit.is_set():
                break
        if not self.options.stay:
            self.quit.set()

    # Content

    def folder(self, name):
        return os.path.join(self.options.root, name) if self.options.root else None

    def manifest(self):
        if self.settings["manifest"] is not None:
            return self.settings["manifest"]
        images, fonts = [], {}
        folder = self.folder("Images")
        if folder and os.path.isdir(folder):
            for base, _, files in os.walk(folder):
                for f in files:
                    images.append("/" + os.path.relpath(os.path.join(base, f), folder).replace(os.sep, "/"))
        folder = self.folder("Fonts")
        if folder and os.path.isdir(folder):
            for f in sorted(os.listdir(folder)):
                if f.endswith(".json"):
                    continue
                entry_file = os.path.join(folder, f + ".json")
                if os.path.exists(entry_file):
                    with open(entry_file) as entry:
                        fonts["/" + f] = json.load(entry)
                else:
                    fonts["/" + f] = {"FaceNames": [os.path.splitext(f)[0]]}
        doc = {"Images": sorted(images), "Fonts": fonts, "WebSocketUri": self.settings["websocket-uri"]}
        offers = self.settings["install-offers"]
        if self.settings["install"] and (offers is None or offers > 0):
            doc["ClientInstall"] = "/WIXO/Install/" + os.path.basename(self.settings["install"])
            if offers is not None:
                self.settings["install-offers"] = offers - 1
        if self.settings["update-interval"] is not None:
            doc["ClientInfoUpdateIntervalSeconds"] = self.settings["update-interval"]
        return json.dumps(doc).encode()

    def bomb(self, size):
        """A zlib-format body that inflates to size zero bytes (about a thousandth of it), made
        once per size, in milliseconds however busy the machine: after a full flush the
        compressor starts afresh, so every MiB of zeros compresses to the same bytes, repeated
        here. (Compressing the whole of a gigabyte took seconds, over 30 on a loaded machine,
        while the client waited for the answer's first byte: it rightly gave the silent server
        up at its idle limit.)"""
        with self.bomb_lock:
            if size not in self.bombs:
                mib, zeros = 1 << 20, bytes(1 << 20)
                whole, rest = divmod(size, mib)
                compressor = zlib.compressobj(9)
                first = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
                head, block = first[:2], first[2:]  # the zlib header comes with the first output
                tail = compressor.compress(zeros[:rest]) + compressor.flush(zlib.Z_FULL_FLUSH) if rest else b""
                # An empty final block (fixed Huffman codes: BFINAL 1, BTYPE 01, end of block), then
                # the Adler-32 of size zeros: A stays 1, B adds it once a byte (RFC 1950 §8.2).
                end = b"\x03\x00" + struct.pack(">I", ((size % 65521) << 16) | 1)
                self.bombs[size] = head + block * whole + tail + end
            return self.bombs[size]

    def file_for(self, target):
        """The file a GET names, or None; never a path outside the folders served."""
        path = urllib.parse.unquote(target.split("?", 1)[0])
        install = self.settings["install"]
        if install and path == "/WIXO/Install/" + os.path.basename(install):
            return install
        for prefix, name in (("/WIXO/Images/", "Images"), ("/WIXO/Fonts/", "Fonts")):
            folder = self.folder(name)
            if folder and path.startswith(prefix):
                parts = path[len(prefix):].split("/")
                if any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
                    return None
                candidate = os.path.join(folder, *parts)
                return candidate if os.path.isfile(candidate) else None
        return None


def demo_batch():
    """A screen to look at: three tabs with the strip at the top. "Orders" holds a banner, a row of
    rounded boxes (an order number and its running timer each) and the picture "/logo.png" (shown
    when --root serves Images/logo.png); "Clock" a large clock; "About" a line of text."""
    from MoxWIXO import Command_pb2 as cmd
    from MoxWIXO import LayoutElement_pb2 as le
    C, L = cmd.Command, le.LayoutElement
    batch = C(type=C.BATCH)
    window = batch.batch.commands.add(type=C.CREATE_WINDOW).create_window
    window.width, window.height = 1024, 768
    strip = window.tab_control_settings
    strip.tab_height, strip.tab_width = 40, 160
    strip.background.style, strip.background.colors[:] = 1, [0x302820]
    for font, color, back in ((strip.active_tab_font, 0xFFFFFF, 0xA06030), (strip.inactive_tab_font, 0xB0B0B0, 0x302820)):
        font.size, font.style, font.color = 16, 1, color
        font.background.style, font.background.colors[:] = 1, [back]
    for number, text in ((1, "Orders"), (2, "Clock"), (3, "About")):
        window.tabs.add(id=number, text=text)

    def compositor(tab):
        comp = batch.batch.commands.add(type=C.CREATE_COMPOSITOR).create_compositor
        comp.tab_id, comp.compositor_id, comp.y, comp.width, comp.height = tab, 1, 40, 1024, 728
        root = comp.root_element
        root.type, root.id, root.box_direction, root.width, root.height = L.BOX, 1, L.COLUMN, 1024, 728
        root.box_align_items = L.BAI_CENTER
        root.background.style, root.background.colors[:] = 3, [0x402010, 0x804020, 0x402010]
        return root

    # Elements carry their sizes: the server measures its texts, the client lays them out.
    def text(parent, number, words, size, color, width, height):
        element = parent.children.add(type=L.TEXT, id=number, text=words, width=width, height=height)
        element.font.size, element.font.color = size, color
        element.horizontal_alignment, element.vertical_alignment = L.CENTER, L.V_CENTER
        return element

    root = compositor(1)
    text(root, 2, "WIXO stand-in display server", 32, 0xFFFFFF, 900, 80).font.style = 1
    row = root.children.add(type=L.BOX, id=3, box_direction=L.ROW, width=3 * 252, height=172)
    for i in range(3):
        box = row.children.add(type=L.BOX, id=10 + 10 * i, box_direction=L.COLUMN, corner_radius=12,
                               width=220, height=140, box_align_items=L.BAI_CENTER)
        box.margin_sizes.left = box.margin_sizes.right = box.margin_sizes.top = 16
        box.padding_sizes.top = 12
        box.background.style, box.background.colors[:] = 1, [(0x30A050, 0xE08030, 0x2040C0)[i]]
        text(box, 11 + 10 * i, "Order %d" % (101 + i), 20, 0xFFFFFF, 200, 40)
        timer = text(box, 12 + 10 * i, "", 28, 0xFFFFFF, 200, 60)
        # Counting up from one, three and five minutes ago (UTC 100-ns units since 1601).
        timer.type, timer.timer_type = L.TIMER, L.ELAPSE
        now = int(time.time() * 10000000) + 116444736000000000
        timer.current_time, timer.target_time = now, now - 60 * (1 + 2 * i) * 10000000
    logo = root.children.add(type=L.IMAGE, id=4, width=96, height=96)
    logo.margin_sizes.top = 24
    logo.image.style, logo.image.image_name, logo.image.image_display_style = 4, "/logo.png", 2

    clock = text(compositor(2), 2, "", 96, 0x80FFFF, 900, 300)
    clock.type, clock.timer_type, clock.timer_format = L.TIMER, L.TIME, "HH:mm:ss"
    text(compositor(3), 2, "Commands arrive over the WebSocket; keys and clicks go back.", 18, 0xE0E0E0, 900, 60)
    return batch.SerializeToString()


class Connection:
    def __init__(self, server, number, sock):
        self.server, self.number, self.sock = server, number, sock
        self.lock = threading.Lock()
        self.received = bytearray()
        self.ws = None
        self.ended = False
        self.silent = False
        self.mute = False
        self.partial = {}
        # Every write goes through the wire lock (taken after self.lock, never before it), so that
        # a paced message's frame is never cut into by another; once wedged, nothing is written.
        self.wire = threading.Lock()
        self.wedged = False
        self.probe = None       # the running probe: {"stop": Event, "sent": {seq: t}, "rtts": [], "times": []}

    def emit(self, event, **fields):
        self.server.emit(event, c=self.number, **fields)

    def recv(self):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        self.received += data
        if self.server.options.record:
            with open(os.path.join(self.server.options.record, "conn-%d.bin" % self.number), "ab") as f:
                f.write(data)
        return data

    def send_raw(self, data):
        self.wire.acquire()
        return self.write_taken(data)

    def write_taken(self, data):
        """Writes with the wire lock already taken, then lets it go. Frames are made under
        self.lock and the wire lock is taken before that is let go, so they leave in the order they
        were made, while self.lock is not held for the write (a peer slow to read would otherwise
        hold up the reading of what it sends)."""
        try:
            if self.wedged:
                return False
            self.sock.sendall(data)
            return True
        except OSError:
            return False
        finally:
            self.wire.release()

    def run(self):
        try:
            self.http()
            if self.ws is not None:
                self.websocket()
        except Exception as error:
            self.emit("error", what=repr(error))
        finally:
            self.end()

    def end(self):
        with self.lock:
            if self.ended:
                return
            self.ended = True
        try:
            # The end is sent before the descriptor goes: a close alone sends nothing while the
            # reading thread still waits in recv on the socket, and the peer would wait for it.
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        self.emit("disconnect")

    # HTTP/1.1 keep-alive until the upgrade

    def http(self):
        conn = h11.Connection(h11.SERVER)
        start = 0          # where the current request begins in self.received
        request, body = None, b""
        while True:
            event = conn.next_event()
            if event is h11.NEED_DATA:
                data = self.recv()
                conn.receive_data(data)
                continue
            if isinstance(event, h11.ConnectionClosed):
                return
            if isinstance(event, h11.Request):
                request, body = event, b""
            elif isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, h11.EndOfMessage) or event is h11.PAUSED:
                if event is not h11.PAUSED and conn.their_state is h11.MIGHT_SWITCH_PROTOCOL:
                    continue  # the PAUSED that follows ends the upgrade request
                end = len(self.received) - len(conn.trailing_data[0])
                raw = bytes(self.received[start:end])
                start = end
                if not self.answer(conn, request, body, raw):
                    return
                if self.ws is not None:
                    return
                if conn.our_state is h11.MUST_CLOSE:
                    return
                conn.start_next_cycle()

    def answer(self, conn, request, body, raw):
        s = self.server.settings
        target = request.target.decode("latin-1")
        headers = {k.decode().lower(): v.decode("latin-1") for k, v in request.headers}
        record = dict(method=request.method.decode(), target=target,
                      headers=[[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.headers.raw_items()],
                      body=body.hex(), raw=raw.hex())
        if s["stall"] and target.startswith(s["stall"]):
            self.emit("request", status=0, **record)
            self.wait_for_close()
            return False
        if s["drop"] and target.startswith(s["drop"]) and self.server.take_drop():
            self.emit("request", status=0, **record)
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return False
        if headers.get("upgrade", "").lower() == "websocket":
            return self.upgrade(conn, target, raw, record)

        def get(name):
            return request.method == b"GET" and s[name] and target.startswith(s[name])

        status, reply, extra = 404, b"not found", []
        generated = None  # the length of a body made up here instead of reply (inf: endless)
        if request.method == b"POST" and target == "/WIXO/ClientInfo/":
            status = s["post-status"]
            reply = self.server.manifest() if status == 200 else s["post-body"].encode()
            extra = [("Content-Type", "application/json" if status == 200 else "text/plain")]
        elif get("big"):
            status, reply, generated = 200, b"", s["big-size"]
        elif get("endless"):
            status, reply, generated = 200, b"", float("inf")
        elif get("bomb"):
            status, reply, extra = 200, self.server.bomb(s["bomb-size"]), [("Content-Encoding", "deflate")]
        elif request.method == b"GET":
            path = self.server.file_for(target)
            if path is not None:
                status, reply, extra = self.serve_file(path, target, headers)
        if ("deflate" in headers.get("accept-encoding", "") and s["deflate"] and reply and status == 200
                and not get("bomb")):
            reply = zlib.compress(reply)
            extra.append(("Content-Encoding", "deflate"))
        # Every setting is read before the request is reported: a test may change them once it
        # has seen the request, for the requests that follow.
        cut = reply[:s["cut-after"]] if get("cut") else None
        if cut is None and generated is None and (s["close-framed"] >= 2 or (s["close-framed"] and status == 200)):
            cut = reply
        length = len(reply) if generated is None else generated
        chunked = generated is not None and (s["big-chunked"] or generated == float("inf"))
        pause = s["pause-after"] if s["pause"] and target.startswith(s["pause"]) else None
        rate = s["slow-rate"] if s["slow"] and target.startswith(s["slow"]) else None
        if get("drip"):
            rate = 1000.0 / s["drip-every"]
        drip_head = s["drip-head"] is not None and target.startswith(s["drip-head"])
        head_every = s["drip-every"] / 1000.0
        think = s["think-ms"] / 1000.0 if s["think"] and target.startswith(s["think"]) else 0
        crlf_after = s["crlf-after"]
        self.emit("request", status=status, **record)
        if think and not self.pace(think):
            return False
        if cut is not None:
            return self.send_cut(target, status, extra, cut)
        if s["answer-ends"] and generated is None:
            return self.send_ending(target, status, extra, reply, s["answer-ends"], s["stray"] or b"")
        framing = [("Transfer-Encoding", "chunked")] if chunked else [("Content-Length", str(length))]
        head = self.shape(target, conn.send(h11.Response(status_code=status, headers=framing + extra,
                                                         reason=reason(status))))
        if drip_head:
            if not self.drip(head, head_every):
                return False
            head = b""
        if not self.send_body(conn, head, reply, generated, pause, rate):
            return False
        self.emit("answered", target=target, status=status, length=length)
        if crlf_after is not None:
            time.sleep(crlf_after / 1000.0)
            if not self.send_raw(b"\r\n"):
                return False
        return True

    def shape(self, target, head):
        """The head of the answer to target as the settings have it written: the interim answers
        before it, and every head in the forms set."""
        s = self.server.settings
        forms = set((s["form"] or "").split(",")) - {""}
        out = b""
        if s["interim"] and target.startswith(s["interim-target"]):
            for status in (int(x) for x in s["interim"].split(",")):
                out += in_form(b"HTTP/1.1 %d %s\r\n\r\n" % (status, INTERIM_REASONS.get(status, reason(status))),
                               forms)
        return out + (in_form(head, forms) if forms else head)

    def drip(self, data, every):
        """Writes data one byte every `every` seconds; False once the client has closed."""
        for i in range(len(data)):
            if not self.send_raw(data[i:i + 1]) or (i + 1 < len(data) and not self.pace(every)):
                return False
        return True

    def send_cut(self, target, status, extra, body):
        """An answer without a length, framed by the close of the connection (RFC 7230 §3.3.3
        rule 7), cut after the body given: written by hand, since h11 frames every answer to an
        HTTP/1.1 request by length or chunks."""
        head = b"HTTP/1.1 %d %s\r\nConnection: close\r\n" % (status, reason(status))
        head += b"".join(b"%s: %s\r\n" % (n.encode(), v.encode()) for n, v in extra)
        if not self.send_raw(self.shape(target, head + b"\r\n") + body):
            return False
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.emit("answered", target=target, status=status, length=len(body))
        self.wait_for_close()
        return False

    def send_ending(self, target, status, extra, body, how, stray):
        """An answer framed by its length that ends its connection: an HTTP/1.0 status line without
        "keep-alive" (RFC 9112 §9.3), or HTTP/1.1 with "Connection: close" (§9.6); the stray bytes
        after it, then the close. Written by hand, since h11 answers an HTTP/1.1 request as
        HTTP/1.1."""
        version = b"HTTP/1.0" if how == "http10" else b"HTTP/1.1"
        head = b"%s %d %s\r\n" % (version, status, reason(status))
        if how != "http10":
            head += b"Connection: close\r\n"
        if status != 304:
            head += b"Content-Length: %d\r\n" % len(body)
        head += b"".join(b"%s: %s\r\n" % (n.encode(), v.encode()) for n, v in extra)
        if not self.send_raw(self.shape(target, head + b"\r\n") + (body if status != 304 else b"") + stray):
            return False
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.emit("answered", target=target, status=status, length=len(body))
        self.wait_for_close()
        return False

    def send_body(self, conn, head, reply, generated, pause, rate):
        """Writes the head and the body in pieces, the head with the first and the end with the
        last (separate small writes would wait on each other's acknowledgement): reply, or
        `generated` bytes of a repeating pattern; paced at `rate` bytes per second, or cut after
        `pause` bytes (then waits for the client to close)."""
        view = memoryview(reply)
        length = len(reply) if generated is None else generated
        pattern = bytes(range(256)) * (PIECE // 256)
        piece = PIECE if rate is None else max(1, int(rate // 20))
        start, sent = now(), 0
        out = head
        while True:
            size = min(piece, length - sent)
            if pause is not None and sent + size > pause:
                size = pause - sent
            if size:
                out += conn.send(h11.Data(data=bytes(view[sent:sent + size]) if generated is None else pattern[:size]))
            sent += size
            paused = pause is not None and sent >= pause and sent < length
            if sent == length:
                out += conn.send(h11.EndOfMessage())
            if not self.send_raw(out):
                return False
            out = b""
            if paused:
                self.wait_for_close()
                return False
            if sent == length:
                return True
            if rate is not None and not self.pace(start + sent / rate - now()):
                return False

    def pace(self, delay):
        """Waits for delay seconds; False as soon as the client has closed the connection."""
        end = now() + delay
        while now() < end:
            readable, _, _ = select.select([self.sock], [], [], max(0.0, end - now()))
            if readable:
                try:
                    if not self.sock.recv(1, socket.MSG_PEEK):
                        return False
                except OSError:
                    return False
                time.sleep(max(0.0, end - now()))  # bytes of a next request: not read here
        return True

    def wait_for_close(self):
        while self.recv():
            pass

    def serve_file(self, path, target, headers):
        mtime = int(os.stat(path).st_mtime)
        modified = [("Last-Modified", email.utils.formatdate(mtime, usegmt=True))]
        since = headers.get("if-modified-since")
        if since and self.server.settings["not-modified"] and target.startswith("/WIXO/Images/"):
            try:
                if mtime <= email.utils.parsedate_to_datetime(since).timestamp():
                    return 304, b"", modified
            except (TypeError, ValueError):
                pass
        with open(path, "rb") as f:
            return 200, f.read(), modified

    def upgrade(self, conn, target, raw, record):
        s = self.server.settings
        ws = WSConnection(ConnectionType.SERVER)
        ws.receive_data(raw + conn.trailing_data[0])
        event = next(ws.events(), None)
        if not isinstance(event, Request) or target != s["websocket-uri"] or s["upgrade-status"] != 101:
            status = s["upgrade-status"] if isinstance(event, Request) and target == s["websocket-uri"] else 400
            body = s["upgrade-body"].encode()
            self.emit("request", status=status, **record)
            data = self.shape(target, ws.send(RejectConnection(status_code=status, has_body=True,
                                                               headers=[(b"Content-Length", str(len(body)).encode())])))
            data += ws.send(RejectData(data=body, body_finished=True))
            self.send_raw(data)
            return False
        extensions = [PerMessageDeflate()] if any("permessage-deflate" in e for e in event.extensions) else []
        subprotocol = SUBPROTOCOL if SUBPROTOCOL in event.subprotocols else None
        with self.lock:
            data = self.shape(target, ws.send(AcceptConnection(subprotocol=subprotocol, extensions=extensions)))
            self.ws = ws
        self.emit("request", status=101, **record)
        self.send_raw(data)
        self.emit("ws-open", subprotocol=subprotocol, extensions=[e.name for e in extensions])
        self.deliver()  # frames that came with the upgrade request
        if self.server.script or self.server.options.demo:
            threading.Thread(target=self.run_script, daemon=True).start()
        return True

    # The WebSocket

    def run_script(self):
        try:
            if self.server.options.demo:
                self.act("demo", "")
            for line in self.server.script:
                if self.ended:
                    return
                self.server.control(line, self)
        except Exception as error:  # a bad script line is reported, never fatal
            self.emit("error", what="script: %r" % error)

    def websocket(self):
        # Bytes are read, and their time taken, on a thread of their own: the times of the events
        # are when their last bytes arrived, however long a send holds self.lock meanwhile (making
        # a large compressed message takes a while).
        arrived = queue.Queue()

        def receive():
            while True:
                data = self.recv()
                arrived.put((now(), data))
                if not data:
                    return

        threading.Thread(target=receive, daemon=True).start()
        while not self.ended:
            t, data = arrived.get()
            with self.lock:
                self.ws.receive_data(data if data else None)
            self.deliver(t)
            if not data or self.ws.state is ConnectionState.CLOSED:
                return

    def deliver(self, t=None):
        """Handles the events of the bytes received by time t (now when not given)."""
        if t is None:
            t = now()
        with self.lock:
            out = b""
            # Taken one at a time: the state an answer is made in is the state the frames before
            # it left (a ping read with a close behind it is answered while the connection is
            # still open), and the close that follows is answered whatever came with it.
            for event in self.ws.events():
                if isinstance(event, Message):
                    kind = "ws-text" if isinstance(event, TextMessage) else "ws-binary"
                    buf = self.partial.setdefault(kind, [])
                    buf.append(event.data)
                    if event.message_finished:
                        joined = "".join(buf) if kind == "ws-text" else b"".join(buf)
                        del self.partial[kind]
                        if kind == "ws-text":
                            self.emit(kind, t=t, text=joined)
                        else:
                            self.emit(kind, t=t, hex=joined.hex())
                elif isinstance(event, Ping):
                    self.emit("ws-ping", t=t, hex=bytes(event.payload).hex())
                    # RFC 6455 §5.5.1: once a close has been sent or received, only the close's
                    # answer follows it; a ping that came after a close is not answered.
                    if not self.silent and not self.mute and self.ws.state is ConnectionState.OPEN:
                        out += self.ws.send(event.response())
                elif isinstance(event, Pong):
                    payload = bytes(event.payload)
                    probe = self.probe
                    if probe is not None and len(payload) == 8 and struct.unpack(">Q", payload)[0] in probe["sent"]:
                        probe["rtts"].append(t - probe["sent"].pop(struct.unpack(">Q", payload)[0]))
                        probe["times"].append(t)
                    else:
                        self.emit("ws-pong", t=t, hex=payload.hex())
                elif isinstance(event, CloseConnection):
                    self.emit("ws-close", t=t, code=event.code, reason=event.reason or "")
                    if self.ws.state is ConnectionState.REMOTE_CLOSING and not self.mute:
                        out += self.ws.send(event.response())
            if out:
                self.wire.acquire()
            closed = self.ws.state is ConnectionState.CLOSED
        if out:
            self.write_taken(out)
        if closed:
            # RFC 6455 §7.1.1: the server closes the TCP connection once the close handshake is over.
            self.end()

    def act(self, word, rest):
        if word == "drop":
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.end()
            return
        if word == "silent":
            self.silent = rest.strip() == "on"
            return
        if word == "mute":
            self.mute = rest.strip() == "on"
            return
        if word == "probe":
            self.start_probe(rest.strip())
            return
        if word == "trickle":
            self.start_trickle(rest)
            return
        if word == "trickles":
            self.start_trickles(rest)
            return
        # Decoded before self.lock is taken: a large message's text takes a while.
        payload = bytes.fromhex(rest.strip()) if word in ("send", "ping") else None
        with self.lock:
            if self.ws is None or self.ws.state is not ConnectionState.OPEN:
                self.emit("error", what="not open: " + word)
                return
            if word == "send":
                data = self.ws.send(Message(data=payload))
            elif word == "demo":
                data = self.ws.send(Message(data=demo_batch()))
            elif word == "burst":
                count, payload = rest.split()
                message = bytes.fromhex(payload)
                data = b"".join(self.ws.send(Message(data=message)) for _ in range(int(count)))
            elif word == "text":
                data = self.ws.send(Message(data=rest))
            elif word == "ping":
                data = self.ws.send(Ping(payload=payload))
            elif word == "close":
                code, _, reason = rest.partition(" ")
                data = self.ws.send(CloseConnection(code=int(code), reason=reason or None))
            else:
                self.emit("error", what="unknown action " + word)
                return
            self.wire.acquire()
        self.write_taken(data)
        self.emit("sent", what=word)

    def start_probe(self, rest):
        """Pings every rest ms on a thread of its own; "off" ends it (see the module's text)."""
        if rest == "off":
            if self.probe is not None:
                self.probe["stop"].set()
            return
        with self.lock:
            if self.probe is not None:
                self.emit("error", what="probe already running")
                return
            probe = self.probe = dict(stop=threading.Event(), sent={}, rtts=[], times=[])
        period = int(rest) / 1000.0

        def run():
            seq = 0
            while not probe["stop"].wait(period) and not self.ended:
                with self.lock:
                    if self.ws is None or self.ws.state is not ConnectionState.OPEN:
                        break
                    seq += 1
                    probe["sent"][seq] = now()
                    data = self.ws.send(Ping(payload=struct.pack(">Q", seq)))
                    self.wire.acquire()
                self.write_taken(data)
            probe["stop"].wait()
            deadline = now() + 120
            while probe["sent"] and not self.ended and now() < deadline:
                time.sleep(0.01)
            with self.lock:
                self.probe = None
                rtts, times = probe["rtts"], probe["times"]
            gaps = [b - a for a, b in zip(times, times[1:])]
            self.emit("probe", count=seq, answered=len(rtts), max_ms=max(rtts, default=0) * 1e3,
                      p50_ms=percentile(rtts, 0.5) * 1e3, p99_ms=percentile(rtts, 0.99) * 1e3,
                      gap_ms=max(gaps, default=0) * 1e3)

        threading.Thread(target=run, daemon=True).start()

    def start_trickle(self, rest):
        """Sends one message paced at a rate, on a thread of its own (see the module's text)."""
        words = rest.split()
        rate, message = int(words[0]), bytes.fromhex(words[1])
        cut = int(words[2]) if len(words) > 2 else None
        with self.lock:
            if self.ws is None or self.ws.state is not ConnectionState.OPEN:
                self.emit("error", what="not open: trickle")
                return
            data = self.ws.send(Message(data=message))
            # Taken here, under self.lock: frames made after this one go out after it.
            self.wire.acquire()
        self.emit("trickle-start", length=len(data))

        def run():
            piece, start, sent = max(1, rate // 20), now(), 0
            end = len(data) if cut is None else min(cut, len(data))
            try:
                while sent < end:
                    size = min(piece, end - sent)
                    self.sock.sendall(data[sent:sent + size])
                    sent += size
                    time.sleep(max(0.0, start + sent / rate - now()))
            except OSError:
                pass
            finally:
                if cut is not None:
                    self.wedged = True
                self.wire.release()
            if cut is not None:
                self.emit("trickle-cut", bytes=sent)
            elif sent == end:
                self.emit("sent", what="trickle")

        threading.Thread(target=run, daemon=True).start()


    def start_trickles(self, rest):
        """Sends COUNT paced messages with a pause between them, on a thread of its own (see the
        module's text)."""
        count, gap, rate, payload = rest.split()
        count, gap, rate, message = int(count), int(gap) / 1000.0, int(rate), bytes.fromhex(payload)

        def run():
            for number in range(count):
                if number:
                    time.sleep(gap)
                with self.lock:
                    if self.ended or self.ws is None or self.ws.state is not ConnectionState.OPEN:
                        return
                    data = self.ws.send(Message(data=message))
                    self.wire.acquire()
                self.emit("trickle-start", length=len(data), n=number)
                piece, start, sent = max(1, rate // 20), now(), 0
                try:
                    while sent < len(data):
                        size = min(piece, len(data) - sent)
                        self.sock.sendall(data[sent:sent + size])
                        sent += size
                        time.sleep(max(0.0, start + sent / rate - now()))
                except OSError:
                    return
                finally:
                    self.wire.release()
                self.emit("sent", what="trickle", n=number)

        threading.Thread(target=run, daemon=True).start()


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--listen", action="append", required=True, help="address to listen on (repeatable)")
    parser.add_argument("--port", type=int, default=0, help="port on every address (0: the first free one)")
    parser.add_argument("--root", help="folder with Images/ and Fonts/")
    parser.add_argument("--set", action="append", metavar="KEY=VALUE", help="a setting (see SETTINGS)")
    parser.add_argument("--script", help="control lines run on every WebSocket connection once it opens")
    parser.add_argument("--demo", action="store_true", help="send the demo screen on every WebSocket connection")
    parser.add_argument("--record", help="folder that receives conn-N.bin, every byte of connection N")
    parser.add_argument("--stay", action="store_true", help="keep running when standard input closes")
    parser.add_argument("--python-modules", help="folder of the generated MoxWIXO Python modules (for the demo)")
    options = parser.parse_args()
    if options.python_modules:
        sys.path.insert(0, options.python_modules)
    server = Server(options)
    server.listen()
    threading.Thread(target=server.read_stdin, daemon=True).start()
    server.quit.wait()


if __name__ == "__main__":
    main()
