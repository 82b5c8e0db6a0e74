"""An FTP server on 127.0.0.1 for tests: pyftpdlib serving one folder to one
account, with faults injected on request.

Prints the port it listens on, then serves until killed. Writes one line per
event to the log: "connect", "received PATH", "command CMD ARG".

Faults (--fault, repeatable): CMD:ACTION[:MATCH], where ACTION is a reply
code (the command is answered with it instead of being run), "silent" (the
command gets no answer) or "close" (the connection is dropped), and MATCH,
when given, limits the fault to commands whose argument contains it.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="publisher")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--log", required=True)
    parser.add_argument("--fault", action="append", default=[])
    args = parser.parse_args()

    faults = []
    for fault in args.fault:
        parts = fault.split(":", 2)
        faults.append((parts[0].upper(), parts[1], parts[2] if len(parts) > 2 else ""))

    log = open(args.log, "a", buffering=1)
    logging.basicConfig(level=logging.ERROR)

    class Handler(FTPHandler):
        def on_connect(self):
            log.write("connect\n")

        def on_file_received(self, file):
            log.write("received %s\n" % file)

        def pre_process_command(self, line, cmd, arg):
            log.write("command %s %s\n" % (cmd, arg or ""))
            for name, action, match in faults:
                if name == cmd and match in (arg or ""):
                    if action == "silent":
                        return
                    if action == "close":
                        self.close()
                        return
                    self.respond("%s Injected failure." % action)
                    return
            super().pre_process_command(line, cmd, arg)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "loopback test server"
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
