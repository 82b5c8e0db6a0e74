"""A WebDAV stand-in on 127.0.0.1 for failures real servers will not give on
request: an empty folder to list, folders made, and every upload answered
with the HTTP status given as the only argument (507 for a full disk).
Prints "started on http://127.0.0.1:PORT/" and serves until killed."""
import http.server
import sys

STATUS = int(sys.argv[1])
EMPTY = (b'<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>'
         b'<D:href>/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>'
         b'</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PROPFIND(self):
        self.answer(207, EMPTY if self.path in ("/", "") else b"")

    def do_MKCOL(self):
        self.answer(201)

    def do_PUT(self):
        self.answer(STATUS)

    def do_DELETE(self):
        self.answer(204)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("started on http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
