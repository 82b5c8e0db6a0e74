#!/usr/bin/python3
"""Serves a folder on 127.0.0.1 for the cover download tests.

  cover_server.py FOLDER

Prints "port N" on its first line, then logs every request on standard
error as http.server does. Files are served as they are, except that
/status/N/NAME answers with status N and the bytes of NAME as its body,
the way some servers send a placeholder picture with an error.
"""
import functools
import os
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Handler(SimpleHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) == 4 and parts[1] == "status":
            with open(os.path.join(self.directory, parts[3]), "rb") as f:
                body = f.read()
            self.send_response(int(parts[2]))
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
