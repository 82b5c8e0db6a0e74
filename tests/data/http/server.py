#!/usr/bin/python3
"""A scripted HTTP server on 127.0.0.1 for the transfer tests.

Listens on an ephemeral port, prints the port on the first line of its
standard output, and serves until it is killed. Paths:

  /ok                         200, a short text body and a few headers
  /status/N                   status N with the body "status N"
  /redirect/N                 302 chains of N hops ending at /ok
  /loop                       302 back to itself forever
  /redirect-to?url=U          302 to U
  /slow?delay=S               sleeps S seconds before answering
  /drip?count=N&interval=S    N chunks, S seconds apart
  /truncated                  announces 1000 bytes, sends 10, closes
  /compressed                 text in the first offered of gzip and deflate
  /bad-gzip                   claims gzip, sends bytes that are not
  /gzip-bomb?size=N           N zero bytes gzip-encoded, whatever was offered
  /bytes?size=N               N bytes of a repeating pattern, with length
  /stream?size=N              N bytes, chunked, no length announced
  /echo                       the method, headers and body as JSON
  /silent-close               closes without answering
  /many-headers?count=N       N headers of about 100 bytes each
"""
import gzip
import zlib
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PATTERN = bytes(range(256))


def pattern(size):
    whole, rest = divmod(size, len(PATTERN))
    return PATTERN * whole + PATTERN[:rest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send_body(self, status, body, content_type="text/plain; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, location):
        self.send_body(302, b"moved", headers=[("Location", location)])

    def handle_request(self):
        parts = urlsplit(self.path)
        path = parts.path
        query = {k: v[0] for k, v in parse_qs(parts.query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""

        if path == "/ok":
            self.send_body(200, b"hello, world", headers=[("X-Test", "first"), ("x-test", "second"),
                                                          ("X-Request-Method", self.command)])
        elif path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            self.send_body(code, b"status %d" % code)
        elif path.startswith("/redirect/"):
            hops = int(path.rsplit("/", 1)[1])
            self.redirect("/ok" if hops <= 1 else "/redirect/%d" % (hops - 1))
        elif path == "/loop":
            self.redirect("/loop")
        elif path == "/redirect-to":
            self.redirect(query["url"])
        elif path == "/slow":
            time.sleep(float(query.get("delay", "5")))
            self.send_body(200, b"late")
        elif path == "/drip":
            count = int(query.get("count", "5"))
            interval = float(query.get("interval", "0.3"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(count))
            self.end_headers()
            for _ in range(count):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(interval)
        elif path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/compressed":
            text = b"compressed text " * 64
            offered = [e.strip() for e in (self.headers.get("Accept-Encoding") or "").split(",")]
            if "gzip" in offered:
                self.send_body(200, gzip.compress(text), headers=[("Content-Encoding", "gzip")])
            elif "deflate" in offered:
                self.send_body(200, zlib.compress(text), headers=[("Content-Encoding", "deflate")])
            else:
                self.send_body(200, text)
        elif path == "/bad-gzip":
            self.send_body(200, b"this is not gzip at all" * 10, headers=[("Content-Encoding", "gzip")])
        elif path == "/gzip-bomb":
            data = gzip.compress(bytes(int(query["size"])))
            self.send_body(200, data, "application/octet-stream", headers=[("Content-Encoding", "gzip")])
        elif path == "/bytes":
            self.send_body(200, pattern(int(query["size"])), "application/octet-stream")
        elif path == "/stream":
            size = int(query["size"])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(size)
            for start in range(0, size, 65536):
                chunk = data[start:start + 65536]
                try:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                except OSError:
                    return
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            }
            self.send_body(200, json.dumps(answer).encode(), "application/json")
        elif path == "/many-headers":
            self.send_response(200)
            for i in range(int(query["count"])):
                self.send_header("X-Filler-%d" % i, "f" * 90)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path == "/silent-close":
            self.close_connection = True
        else:
            self.send_body(404, b"no such path")

    do_GET = handle_request
    do_POST = handle_request
    do_HEAD = handle_request


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    # The loopback address to listen on: 127.0.0.1 unless given.
    address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    server = Server((address, 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
