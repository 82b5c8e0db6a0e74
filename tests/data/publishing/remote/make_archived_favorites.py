#!/usr/bin/python3
"""Writes archived-favorites.plist beside this script: the preferences file
of an FTP program of the platform the application came from, its
favourites kept as a keyed archive under "Collections2". Plain favourites
of a plain collection are the sites; the rest must be passed over.

    tests/data/publishing/remote/make_archived_favorites.py
"""

import plistlib
import sys
from pathlib import Path
from plistlib import UID

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent))
from keyed_archive import KeyedArchive  # noqa: E402


class Favorites(KeyedArchive):
    def favorite(self, kind='Favorite', **fields):
        chain = (kind, 'Favorite', 'NSObject') if kind != 'Favorite' else ('Favorite', 'NSObject')
        return self.instance(chain, **{key: self.add(value) if isinstance(value, str) else value
                                       for key, value in fields.items()})

    def collection(self, name, favorites, kind='FavoriteCollection'):
        chain = (kind, 'FavoriteCollection', 'NSObject') if kind != 'FavoriteCollection' else (kind, 'NSObject')
        return self.instance(chain, name=self.add(name), contents=self.array(favorites, 'NSMutableArray'),
                             uuid=self.add(name.upper() + '-UUID'))


def favorites_file():
    archive = Favorites()
    plain = [
        archive.favorite(nickname='Home Page', server='ftp.home.example', username='anne',
                         initialRemotePath='/public_html', password='open sesame', protocol='FTP', port=0,
                         passiveModeEnabled=True, uuid='F1'),
        archive.favorite(nickname='Explicit', server='tls.example.org', username='bob', password='PasswordInKeychain',
                         protocol='FTPTLS', port=0, passiveModeEnabled=False, uuid='F2'),
        archive.favorite(nickname='Implicit', server='ssl.example.org', username='carol', protocol='FTPSSL',
                         port=2121, uuid='F3'),
        archive.favorite(nickname='Shell', server='shell.example.org', username='dan', protocol='SFTP', port=-1,
                         uuid='F4'),
        # A favourite of the hosted disk service and one found on the
        # network, and a collection within the collection: none is a site.
        archive.favorite('DotMacFavorite', nickname='iDisk', server='idisk.example.com', username='public',
                         protocol='FTP'),
        archive.favorite('BonjourFavorite', nickname='Nearby', server='nearby.local', protocol='FTP'),
        archive.collection('Inner', [archive.favorite(nickname='Inner', server='inner.example.org')]),
        # A password field left nil, as the program writes a site without one.
        archive.favorite(nickname='No Password', server='open.example.org', password=UID(0), port=21),
    ]
    root = archive.array([
        archive.collection('Favorites', plain),
        archive.collection('Bonjour', [archive.favorite(nickname='B', server='b.local')], 'BonjourCollection'),
        archive.collection('History', [archive.favorite(nickname='H', server='h.example.org')], 'HistoryCollection'),
    ], 'NSMutableArray')
    return plistlib.dumps({'Collections2': archive.dumps(root), 'OtherPreference': True}, fmt=plistlib.FMT_BINARY)


if __name__ == '__main__':
    (Path(__file__).resolve().parent / 'archived-favorites.plist').write_bytes(favorites_file())
