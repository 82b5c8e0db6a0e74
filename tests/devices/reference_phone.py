#!/usr/bin/python3
"""A phone running the companion application, as the library sees it on the
network: it listens for the library's exchanges (pairing, authentication,
the sync screen, the library database, unpairing) and, on command, asks
the library's server for a sync or says it forgot the library.

Written from the wire protocol alone: frames of a 4-byte big-endian tag, a
4-byte big-endian length and the payload.

Events go to standard output as JSON lines; commands come on standard
input, one a line:
  request-sync HOST PORT SERVICE_NAME   send 112 to the library's server
  forget HOST PORT UUID                 send 113
  raw HOST PORT HEX [SECONDS]           send raw bytes, hold the connection
  quit
With --hostile MODE it misbehaves when the library talks to it:
  stall       accepts and never answers
  junk        answers every passcode with a tag no phone sends
  oversized   answers with a frame announcing 4 GiB
  deny        refuses every passcode
  screen-only accepts the passcode for showing the sync screen only (104)
--advertise NAME publishes the phone's services with zeroconf: the pairing
service "_qulibrary2iPC._tcp." until paired, then "_qulibrary2iP._tcp.".
"""

import argparse
import gzip
import json
import os
import socket
import sqlite3
import struct
import sys
import tempfile
import threading
import time
import uuid

PNG = b"\x89PNG\r\n\x1a\n"
lock = threading.Lock()


def emit(event, **fields):
    fields["event"] = event
    with lock:
        sys.stdout.write(json.dumps(fields) + "\n")
        sys.stdout.flush()


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(min(65536, count - len(data)))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock, limit):
    header = read_exact(sock, 8)
    if header is None:
        return None
    tag, length = struct.unpack(">II", header)
    if length > limit:
        return (tag, None)
    payload = read_exact(sock, length)
    if payload is None:
        return None
    return (tag, payload)


def frame(tag, payload=b""):
    return struct.pack(">II", tag, len(payload)) + payload


def check_database(compressed):
    """What a phone would find in the database: judged with sqlite3."""
    report = {"compressed_bytes": len(compressed)}
    try:
        data = gzip.decompress(compressed)
    except Exception as error:  # noqa: BLE001 - any fault is the finding
        report["error"] = "not gzip: %s" % error
        return report
    report["bytes"] = len(data)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "library.sqlite3")
        with open(path, "wb") as out:
            out.write(data)
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
            report["integrity"] = db.execute("PRAGMA integrity_check").fetchone()[0]
            report["shelves"] = sorted(r[0] for r in db.execute(
                "SELECT name FROM YourShelf UNION ALL SELECT name FROM SmartShelf"))
            report["media"] = db.execute("SELECT count(*) FROM Medium").fetchone()[0]
            report["titles"] = sorted(r[0] or "" for r in db.execute("SELECT title FROM Medium"))
            report["tiny_covers"] = db.execute(
                "SELECT count(*) FROM CoverImage WHERE substr(tinyCoverPNG, 1, 8) = ?", (PNG,)).fetchone()[0]
            report["large_covers"] = db.execute(
                "SELECT count(*) FROM LazyCoverImageData WHERE substr(compressedImageData, 1, 8) = ?",
                (PNG,)).fetchone()[0]
            report["shelf_links"] = db.execute("SELECT count(*) FROM ShelfMedium").fetchone()[0]
            report["friends"] = sorted(r[0] or "" for r in db.execute("SELECT name FROM Friend"))
            report["loans"] = db.execute(
                "SELECT count(*) FROM Loan JOIN Friend ON Loan.borrower = Friend.id "
                "JOIN Medium ON Loan.medium = Medium.id").fetchone()[0]
            report["synopses"] = db.execute(
                "SELECT count(*) FROM Medium JOIN Synopsis ON Medium.synopsis = Synopsis.id").fetchone()[0]
            report["foreign_key_faults"] = len(db.execute("PRAGMA foreign_key_check").fetchall())
            db.close()
        except sqlite3.Error as error:
            report["error"] = "sqlite: %s" % error
    return report


class Phone:
    def __init__(self, args):
        self.args = args
        self.code = args.code
        self.paired = set(args.paired_with or [])
        self.zeroconf = None
        self.info = None

    # The library talks to the phone.
    def serve(self, listener):
        while True:
            try:
                connection, peer = listener.accept()
            except OSError:
                return
            threading.Thread(target=self.exchange, args=(connection,), daemon=True).start()

    def exchange(self, sock):
        mode = self.args.hostile
        library = None
        pairing = False
        authorised = False
        try:
            sock.settimeout(60)
            while True:
                got = read_frame(sock, 1 << 30)
                if got is None:
                    return
                tag, payload = got
                if payload is None:
                    emit("oversized", tag=tag)
                    return
                if tag == 100:
                    library = str(uuid.UUID(bytes=payload)) if len(payload) == 16 else None
                elif tag == 101:
                    pairing = True
                    emit("computer-name", name=payload.decode("utf-8", "replace"))
                elif tag == 102:
                    code = payload.decode("utf-8", "replace")
                    if mode == "stall":
                        emit("stalling")
                        time.sleep(self.args.stall_seconds)
                        return
                    if mode == "junk":
                        sock.sendall(frame(0xDEAD, b"junk"))
                        continue
                    if mode == "oversized":
                        sock.sendall(struct.pack(">II", 103, 0xFFFFFFFF) + b"x" * 4096)
                        continue
                    good = mode != "deny" and code == self.code and library is not None
                    if pairing:
                        if good:
                            self.paired.add(library)
                            sock.sendall(frame(103))
                            emit("paired", library=library, code=code)
                            self.advertise()
                        else:
                            sock.sendall(frame(0))
                            emit("pairing-refused", code=code)
                    else:
                        authorised = good and library in self.paired
                        accepted = 104 if mode == "screen-only" else 103
                        sock.sendall(frame(accepted if authorised else 0))
                        emit("authenticated" if authorised else "authentication-refused", code=code)
                elif not authorised:
                    emit("unauthorised", tag=tag)
                    return
                elif tag == 106:
                    emit("sync-screen")
                elif tag == 107:
                    emit("dismissed")
                elif tag == 108:
                    report = check_database(payload)
                    sock.sendall(frame(109))
                    emit("library", **report)
                elif tag == 111:
                    self.paired.discard(library)
                    emit("unpaired", library=library)
                    self.advertise()
                else:
                    emit("unknown", tag=tag)
        except OSError as error:
            emit("connection-error", error=str(error))
        finally:
            sock.close()

    # The phone's services on the network.
    def advertise(self):
        if not self.args.advertise:
            return
        from zeroconf import ServiceInfo, Zeroconf
        if self.zeroconf is None:
            self.zeroconf = Zeroconf(interfaces=[self.args.host])
        if self.info is not None:
            self.zeroconf.unregister_service(self.info)
        kind = "_qulibrary2iP._tcp.local." if self.paired else "_qulibrary2iPC._tcp.local."
        name = "%s|%s" % (self.args.uuid, self.args.advertise)
        self.info = ServiceInfo(kind, "%s.%s" % (name, kind), addresses=[socket.inet_aton(self.args.host)],
                                port=self.port, properties={"model": "iPhone1,2", "lModel": "iPhone",
                                                            "size": "16000000000", "free": "4000000000"})
        # This phone is the only one that answers for its name, which it
        # takes again under the other type at each pairing and unpairing:
        # its own earlier announcements, still in its cache for a moment
        # after their goodbye, are no rival, and probing for them failed
        # the re-advertising now and then on a busy machine.
        self.zeroconf.register_service(self.info, cooperating_responders=True)
        emit("advertised", type=kind, name=name)

    # The phone talks to the library's server.
    @staticmethod
    def send(sock, verb, words):
        if verb == "request-sync":
            sock.sendall(frame(112, words[3].encode("utf-8")))
        elif verb == "forget":
            sock.sendall(frame(113, words[3].encode("utf-8")))
        elif verb == "raw":
            rest = words[3].split(" ")
            sock.sendall(bytes.fromhex(rest[0]))
            if len(rest) > 1:
                time.sleep(float(rest[1]))

    def command(self, line):
        words = line.split(" ", 3)
        verb = words[0]
        if verb == "quit":
            return False
        host, port = words[1], int(words[2])
        sock = socket.create_connection((host, port), timeout=30)
        try:
            self.send(sock, verb, words)
        except OSError as error:
            emit("sent", verb=verb, answer="", error=str(error))
            sock.close()
            return True
        try:
            # The library never answers: its closing is all there is to read.
            sock.settimeout(30)
            closed_at = time.monotonic()
            answer = b""
            try:
                while True:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
            except (ConnectionResetError, socket.timeout):
                pass
            emit("sent", verb=verb, answer=answer.hex(), waited=round(time.monotonic() - closed_at, 3))
        finally:
            sock.close()
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--code", default="1234")
    parser.add_argument("--uuid", default="7C9D2E1A-4B3F-4A6E-8D2C-1E5F6A7B8C9D")
    parser.add_argument("--paired-with", action="append")
    parser.add_argument("--hostile", choices=["stall", "junk", "oversized", "deny", "screen-only"])
    parser.add_argument("--stall-seconds", type=float, default=30)
    parser.add_argument("--advertise")
    parser.add_argument("--check-database", help="report on a received database file (gzip) and exit")
    args = parser.parse_args()
    if args.check_database:
        with open(args.check_database, "rb") as received:
            emit("library", **check_database(received.read()))
        return
    phone = Phone(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(8)
    phone.port = listener.getsockname()[1]
    threading.Thread(target=phone.serve, args=(listener,), daemon=True).start()
    emit("listening", port=phone.port)
    phone.advertise()
    for line in sys.stdin:
        line = line.strip()
        if line and not phone.command(line):
            break
    listener.close()
    if phone.zeroconf is not None:
        phone.zeroconf.close()


if __name__ == "__main__":
    main()
