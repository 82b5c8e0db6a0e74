#!/usr/bin/python3
"""A DNS-SD peer written by others (python3-zeroconf), for judging our side.

    zeroconf_peer.py browse TYPE SECONDS
        Prints one JSON object per service resolved within SECONDS:
        {"name": ..., "port": ..., "addresses": [...], "txt": {key: hex}}
    zeroconf_peer.py publish TYPE NAME PORT [KEY=HEX...]
        Publishes the service, prints "published", then reads lines from
        standard input: "txt KEY=HEX..." replaces the TXT record; end of
        input withdraws the service and exits.
TYPE is like "_library._tcp"; values are hexadecimal so that any bytes pass."""

import json
import socket
import sys
import time

from zeroconf import ServiceBrowser, ServiceInfo, ServiceListener, Zeroconf


def full_type(kind):
    return kind.rstrip('.') + '.local.'


def properties(pairs):
    result = {}
    for pair in pairs:
        key, _, value = pair.partition('=')
        result[key.encode()] = bytes.fromhex(value)
    return result


def browse(kind, seconds):
    zeroconf = Zeroconf()
    names = set()

    class Listener(ServiceListener):
        def add_service(self, zc, type_, name):
            names.add(name)

        def update_service(self, zc, type_, name):
            names.add(name)

        def remove_service(self, zc, type_, name):
            pass

    ServiceBrowser(zeroconf, full_type(kind), Listener())
    time.sleep(seconds)
    for name in sorted(names):
        info = zeroconf.get_service_info(full_type(kind), name, timeout=3000)
        if info is None:
            continue
        instance = name[:-len(full_type(kind)) - 1]
        print(json.dumps({
            'name': instance,
            'port': info.port,
            'addresses': [socket.inet_ntoa(a) for a in info.addresses if len(a) == 4],
            'txt': {k.decode('utf-8', 'replace'): (v or b'').hex() for k, v in info.properties.items()},
        }), flush=True)
    zeroconf.close()


def publish(kind, name, port, pairs):
    zeroconf = Zeroconf()
    info = ServiceInfo(full_type(kind), name + '.' + full_type(kind), port=port,
                       properties=properties(pairs), server='ql-zeroconf-peer.local.',
                       addresses=[socket.inet_aton(a) for a in addresses_here()])
    zeroconf.register_service(info)
    print('published', flush=True)
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == 'txt':
            info = ServiceInfo(full_type(kind), name + '.' + full_type(kind), port=port,
                               properties=properties(words[1:]), server='ql-zeroconf-peer.local.',
                               addresses=info.addresses)
            zeroconf.update_service(info)
            print('updated', flush=True)
    zeroconf.unregister_service(info)
    zeroconf.close()


def addresses_here():
    import subprocess
    out = subprocess.run(['ip', '-4', '-o', 'addr', 'show', 'scope', 'global'],
                         capture_output=True, text=True).stdout
    found = [line.split()[3].split('/')[0] for line in out.splitlines()]
    return found or ['127.0.0.1']


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == 'browse':
        browse(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) >= 5 and sys.argv[1] == 'publish':
        publish(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
