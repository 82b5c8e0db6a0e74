#!/usr/bin/python3
"""Serves one folder over HTTP on 127.0.0.1 for the friend-library tests.

Prints the port it listens on, then serves until standard input closes or
the process is ended.
"""
import functools
import http.server
import sys
import threading


def main():
    folder = sys.argv[1]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
