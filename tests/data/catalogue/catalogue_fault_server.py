#!/usr/bin/python3
"""A scripted stand-in for the catalogue service on 127.0.0.1, for tests.

Usage: catalogue_fault_server.py STEPS_JSON LOG_FILE

STEPS_JSON is a list of answers given in turn, one per request (the last
one repeats). Each answer may hold:
  status             HTTP status (200)
  file               body from this file, next to this script
  body               body text (instead of a file)
  bodyLatin1         body bytes written as ISO Latin-1 text
  vars               {"NAME": "value"}: @NAME@ in the body is replaced;
                     @PAGE@ is always the request's ItemPage
  gzip               compress the body with gzip (and say so in a header)
  leakChunked        put chunked transfer framing, with its header lines,
                     into the body itself
  truncateLastChunk  with leakChunked: cut the last chunk short
  delay              seconds to wait before answering
  drop               close the connection without answering
Every request is logged to LOG_FILE as one JSON line {"path", "query",
"signatureOk"}: whether the Signature parameter is the HMAC-SHA256 of the
request exactly as it arrived, computed here with the secret key given in
the environment variable CATALOGUE_SECRET_KEY.
The first line written to standard output is "PORT <number>".
"""
import base64
import gzip
import hashlib
import hmac
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
STEPS = json.loads(sys.argv[1])
LOG = sys.argv[2]
LOCK = threading.Lock()
COUNT = [0]


def signature_ok(raw_path, host_header):
    secret = os.environ.get("CATALOGUE_SECRET_KEY", "")
    path, _, query = raw_path.partition("?")
    parameters = [p for p in query.split("&") if p]
    given = [p for p in parameters if p.startswith("Signature=")]
    if not secret or len(given) != 1:
        return False
    parameters.remove(given[0])
    host = host_header.rsplit(":", 1)[0] if host_header else ""
    text = "GET\n%s\n%s\n%s" % (host.lower(), path, "&".join(sorted(parameters)))
    expected = base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()
    return hmac.compare_digest(expected, urllib.parse.unquote(given[0][len("Signature="):]))


def chunked(body, truncate):
    framed = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
    for i in range(0, len(body), 97):
        piece = body[i:i + 97]
        framed += b"%x\r\n" % len(piece) + piece + b"\r\n"
    if truncate:
        return framed[:-20]
    return framed + b"0\r\n\r\n"


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        with LOCK:
            step = STEPS[min(COUNT[0], len(STEPS) - 1)]
            COUNT[0] += 1
            with open(LOG, "a") as log:
                log.write(json.dumps({"path": url.path, "query": query,
                                      "signatureOk": signature_ok(self.path, self.headers.get("Host"))}) + "\n")
        if step.get("delay"):
            time.sleep(step["delay"])
        if step.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "file" in step:
            with open(os.path.join(HERE, step["file"]), "rb") as f:
                body = f.read()
        elif "bodyLatin1" in step:
            body = step["bodyLatin1"].encode("latin-1")
        else:
            body = step.get("body", "").encode("utf-8")
        variables = dict(step.get("vars", {}))
        variables["PAGE"] = query.get("ItemPage", "")
        for name, value in variables.items():
            body = body.replace(("@%s@" % name).encode(), str(value).encode("utf-8"))
        headers = [("Content-Type", "text/xml; charset=UTF-8")]
        if step.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        if step.get("leakChunked"):
            body = chunked(body, step.get("truncateLastChunk", False))
        self.send_response(step.get("status", 200))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
