#!/usr/bin/python3
"""Reads a shared library's dump and control file the way another program
would, with nothing but the standard library, and prints what it found as
JSON: the items by type (UUID to title), the shelves by kind, the control
file's keys, every item's dates (UUID to key to ISO 8601 text), and whether the raw text holds each word given after --grep."""
import bz2
import datetime
import json
import plistlib
import sys


def load(path):
    with open(path, 'rb') as f:
        raw = bz2.decompress(f.read())
    if not raw.startswith(b'<?xml'):
        raise SystemExit(path + ': not an XML property list')
    value = plistlib.loads(raw, fmt=plistlib.FMT_XML)
    if not isinstance(value, dict):
        raise SystemExit(path + ': the root is not a dictionary')
    return raw, value


def main():
    args = sys.argv[1:]
    words = []
    if '--grep' in args:
        at = args.index('--grep')
        words = args[at + 1:]
        args = args[:at]
    dump_path, control_path = args
    dump_raw, dump = load(dump_path)
    control_raw, control = load(control_path)
    if sorted(dump.keys()) != ['media', 'shelves']:
        raise SystemExit('the dump has other keys: %r' % sorted(dump.keys()))
    media = {}
    for kind, items in dump['media'].items():
        media[kind] = {item['uuidString']: item.get('title', '') for item in items}
    shelves = {}
    for kind, records in dump['shelves'].items():
        shelves[kind] = sorted(
            ({'name': r['name'], 'uuidString': r['uuidString'],
              'media': sorted(r.get('media', [])),
              'predicateString': r.get('predicateString', '')} for r in records),
            key=lambda r: r['uuidString'])
    keys = {k: v for k, v in control.items()}
    found = {w: (w.encode() in dump_raw) or (w.encode() in control_raw) for w in words}
    item_keys = sorted({k for items in dump['media'].values() for item in items for k in item})
    dates = {item['uuidString']: {k: v.isoformat() for k, v in item.items() if isinstance(v, datetime.datetime)}
             for items in dump['media'].values() for item in items}
    print(json.dumps({'media': media, 'shelves': shelves, 'control': keys,
                      'itemKeys': item_keys, 'dates': dates, 'found': found}, default=str))


main()
