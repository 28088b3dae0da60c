#!/usr/bin/python3
"""Web pages for the embedded browser tests and benchmarks, from Python's http.server.

Usage: web_page_peer.py LOG_FILE

Listens on 127.0.0.1 (a free port, printed as the first line), serves
  /solid/RRGGBB         a page that is one colour edge to edge,
  /slow/MS/RRGGBB       the same page after a delay of MS milliseconds (at most 10000),
and appends one JSON line per request to LOG_FILE: the path and the request's headers in the order
they arrived. Ends when its standard input closes.
"""
import http.server
import json
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def page(colour):
    return (
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title>"
        "<style>html,body{margin:0;height:100%%;overflow:hidden;background:#%s}</style>"
        "</head><body></body></html>" % (colour, colour)
    ).encode("ascii")


def valid_colour(text):
    return len(text) == 6 and all(c in "0123456789abcdefABCDEF" for c in text)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": list(self.headers.items())}) + "\n")
        parts = self.path.strip("/").split("/")
        body = None
        if len(parts) == 2 and parts[0] == "solid" and valid_colour(parts[1]):
            body = page(parts[1])
        elif len(parts) == 3 and parts[0] == "slow" and parts[1].isdigit() and valid_colour(parts[2]):
            time.sleep(min(int(parts[1]), 10000) / 1000.0)
            body = page(parts[2])
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = sys.argv[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
