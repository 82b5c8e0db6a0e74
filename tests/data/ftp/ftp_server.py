"""An anonymous, read-only FTP server on 127.0.0.1 for the listing tests.

Usage: ftp_server.py ROOT
Prints the port it listens on, then serves ROOT until its standard input
is closed.
"""
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.disable(logging.CRITICAL)

authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1], perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.use_gmt_times = True
server = FTPServer(("127.0.0.1", 0), handler)
print(server.socket.getsockname()[1], flush=True)

thread = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
thread.start()
sys.stdin.read()
server.close_all()
