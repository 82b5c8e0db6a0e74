#!/usr/bin/python3
"""A stand-in for the currency converter service on 127.0.0.1, for tests.

Usage: converter_server.py ANSWER_JSON LOG_FILE

ANSWER_JSON: {"status": 200, "file": "name next to this script" or
"body": "text", "gated": false}. With "gated", each answer waits until a
file named LOG_FILE + ".open" exists (at most 30 seconds).
Every request is logged to LOG_FILE as one JSON line: path, query, headers,
body, and whether the body is well-formed XML declaring UTF-8 ("xmlOk").
The first line written to standard output is "PORT <number>".
"""
import json
import os
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ANSWER = json.loads(sys.argv[1])
LOG = sys.argv[2]
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        try:
            root = ElementTree.fromstring(body)
            declared = body.split(b"?>")[0].decode("utf-8")
            xml_ok = root.tag == "request" and "encoding='utf-8'" in declared
        except Exception:
            xml_ok = False
        with LOCK:
            with open(LOG, "a") as log:
                log.write(json.dumps({
                    "path": url.path,
                    "query": dict(urllib.parse.parse_qsl(url.query)),
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace"),
                    "xmlOk": xml_ok,
                }) + "\n")
        if ANSWER.get("gated"):
            deadline = time.time() + 30
            while not os.path.exists(LOG + ".open") and time.time() < deadline:
                time.sleep(0.02)
        if "file" in ANSWER:
            with open(os.path.join(HERE, ANSWER["file"]), "rb") as f:
                reply = f.read()
        else:
            reply = ANSWER.get("body", "").encode("utf-8")
        self.send_response(ANSWER.get("status", 200))
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
