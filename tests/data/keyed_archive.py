"""Keyed archives laid out as the platform's archiver lays them out, written
with plistlib: an object table, classes named by their chain of classes,
and references (UIDs) between the entries. The scripts that write test
fixtures and fuzz seeds of archived objects build on it."""
import plistlib
from plistlib import UID


def xml_uids(value):
    """XML property lists write a UID as the dictionary {"CF$UID": n}."""
    if isinstance(value, UID):
        return {'CF$UID': value.data}
    if isinstance(value, dict):
        return {k: xml_uids(v) for k, v in value.items()}
    if isinstance(value, list):
        return [xml_uids(v) for v in value]
    return value


class KeyedArchive:
    def __init__(self):
        self.objects = ['$null']
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def cls(self, *chain):
        if chain[0] not in self.classes:
            self.classes[chain[0]] = self.add({'$classname': chain[0], '$classes': list(chain)})
        return self.classes[chain[0]]

    def instance(self, chain, **fields):
        fields['$class'] = self.cls(*chain)
        return self.add(fields)

    def array(self, items, name='NSArray'):
        return self.instance((name, 'NSObject'), **{'NS.objects': list(items)})

    def archive(self, root, top='root'):
        """The archive with `root` under `top`, as a property list value."""
        return {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {top: root}, '$objects': self.objects}

    def dumps(self, root, top='root', fmt=plistlib.FMT_BINARY):
        data = self.archive(root, top)
        return plistlib.dumps(xml_uids(data) if fmt == plistlib.FMT_XML else data, fmt=fmt)
