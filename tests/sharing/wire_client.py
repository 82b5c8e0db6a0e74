#!/usr/bin/python3
"""A sharing-protocol client written apart from the application, to judge
its server: one request per connection, then read until the server closes.

    wire_client.py HOST PORT CODE [PAYLOAD] [--raw HEX] [--payload-size N]
                   [--no-half-close] [--dump]

Sends the 4-byte big-endian CODE and the UTF-8 PAYLOAD (or the bytes of
--raw, or N bytes of "x"), shuts its sending side down (unless
--no-half-close) and prints one JSON object: {"answer": hex of the answer,
"closed_by_server": bool}; with --dump the answer is read with bz2 and
plistlib and "dump" holds {"titles": [...], "uuids": [...], "shelves": {...}}."""

import bz2
import json
import plistlib
import socket
import struct
import sys


def main():
    args = sys.argv[1:]
    options = {'raw': None, 'size': None, 'half_close': True, 'dump': False}
    positional = []
    i = 0
    while i < len(args):
        if args[i] == '--raw':
            options['raw'] = bytes.fromhex(args[i + 1]); i += 2
        elif args[i] == '--payload-size':
            options['size'] = int(args[i + 1]); i += 2
        elif args[i] == '--no-half-close':
            options['half_close'] = False; i += 1
        elif args[i] == '--dump':
            options['dump'] = True; i += 1
        else:
            positional.append(args[i]); i += 1
    host, port = positional[0], int(positional[1])
    if options['raw'] is not None:
        request = options['raw']
    else:
        payload = b'x' * options['size'] if options['size'] is not None else \
            (positional[3].encode('utf-8') if len(positional) > 3 else b'')
        request = struct.pack('>I', int(positional[2])) + payload
    family = socket.AF_INET6 if ':' in host else socket.AF_INET
    connection = socket.socket(family, socket.SOCK_STREAM)
    connection.settimeout(30)
    connection.connect((host, port))
    try:
        connection.sendall(request)
    except (BrokenPipeError, ConnectionResetError):
        pass
    if options['half_close']:
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    answer = b''
    closed = False
    try:
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                closed = True
                break
            answer += chunk
    except ConnectionResetError:
        closed = True
    result = {'answer': answer.hex(), 'closed_by_server': closed}
    if options['dump']:
        root = plistlib.loads(bz2.decompress(answer))
        titles, uuids = [], []
        for records in root.get('media', {}).values():
            for record in records:
                titles.append(record.get('title'))
                uuids.append(record.get('uuidString'))
        result['dump'] = {'titles': titles, 'uuids': uuids,
                          'shelves': {kind: [s.get('name') for s in shelves]
                                      for kind, shelves in root.get('shelves', {}).items()}}
    print(json.dumps(result))


if __name__ == '__main__':
    main()
