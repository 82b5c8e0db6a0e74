"""Prints, one line per file, the predicate held by each keyed archive given,
in predicate-format text. Checks the archive's envelope on the way."""
import datetime
import plistlib
import sys

OPS = {0: '<', 1: '<=', 2: '>', 3: '>=', 4: '==', 5: '!=', 6: 'MATCHES', 7: 'LIKE',
       8: 'BEGINSWITH', 9: 'ENDSWITH', 10: 'IN', 99: 'CONTAINS', 100: 'BETWEEN'}
EPOCH = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)


def uids(value):
    """In XML a UID is the dictionary {"CF$UID": n}; make it a UID again."""
    if isinstance(value, dict):
        if list(value) == ['CF$UID'] and isinstance(value['CF$UID'], int):
            return plistlib.UID(value['CF$UID'])
        return {k: uids(v) for k, v in value.items()}
    if isinstance(value, list):
        return [uids(v) for v in value]
    return value


def render(path):
    with open(path, 'rb') as f:
        archive = uids(plistlib.load(f))
    assert archive['$archiver'] == 'NSKeyedArchiver', archive['$archiver']
    assert archive['$version'] == 100000
    assert list(archive['$top']) == ['predicate'], list(archive['$top'])
    objects = archive['$objects']
    assert objects[0] == '$null'

    def obj(uid):
        assert isinstance(uid, plistlib.UID), uid
        return objects[uid.data]

    def cls(o):
        return obj(o['$class'])['$classname']

    def items(uid):
        o = obj(uid)
        assert cls(o) == 'NSArray' and obj(o['$class'])['$classes'] == ['NSArray', 'NSObject']
        return o['NS.objects']

    def value(uid):
        if uid.data == 0:
            return None
        o = obj(uid)
        if isinstance(o, dict):
            c = cls(o)
            if c == 'NSArray':
                return [value(x) for x in items(uid)]
            if c == 'NSNull':
                return None
            if c == 'NSDate':
                return EPOCH + datetime.timedelta(seconds=o['NS.time'])
            if c == 'NSData':
                return o['NS.data']
            raise ValueError('unexpected class ' + c)
        return o

    def const(v):
        if v is None:
            return 'nil'
        if isinstance(v, bool):
            return 'YES' if v else 'NO'
        if isinstance(v, str):
            return '"' + v.replace('\\', '\\\\').replace('"', '\\"') + '"'
        if isinstance(v, int):
            return str(v)
        if isinstance(v, float):
            return '%d' % v if v.is_integer() else repr(v)
        if isinstance(v, list):
            return '{' + ', '.join(const(x) for x in v) + '}'
        if isinstance(v, datetime.datetime):
            return 'CAST("%s.%03dZ", "NSDate")' % (v.strftime('%Y-%m-%dT%H:%M:%S'), v.microsecond // 1000)
        if isinstance(v, bytes):
            return '<' + v.hex() + '>'
        raise ValueError(repr(v))

    def expr(uid):
        o = obj(uid)
        t = o['NSExpressionType']
        if t == 0:
            return const(value(o['NSConstantValue']))
        if t == 1:
            assert cls(o) == 'NSSelfExpression'
            return 'SELF'
        if t == 2:
            return '$' + value(o['NSVariable'])
        operand = expr(o['NSOperand'])
        selector = value(o['NSSelectorName'])
        arguments = items(o['NSArguments'])
        if t == 3:
            assert cls(o) == 'NSKeyPathExpression' and selector in ('valueForKey:', 'valueForKeyPath:')
            specifier = obj(arguments[0])
            assert cls(specifier) == 'NSKeyPathSpecifierExpression' and specifier['NSExpressionType'] == 10
            key = value(specifier['NSKeyPath'])
            return key if operand == 'SELF' else operand + '.' + key
        assert t == 4 and cls(o) == 'NSFunctionExpression'
        return 'FUNCTION(%s, "%s"%s)' % (operand, selector, ''.join(', ' + expr(a) for a in arguments))

    def pred(uid):
        o = obj(uid)
        c = cls(o)
        if c == 'NSTruePredicate':
            return 'TRUEPREDICATE'
        if c == 'NSFalsePredicate':
            return 'FALSEPREDICATE'
        if c == 'NSCompoundPredicate':
            parts = []
            for sub in items(o['NSSubpredicates']):
                so = obj(sub)
                grouped = cls(so) == 'NSCompoundPredicate' and len(items(so['NSSubpredicates'])) > 1
                parts.append('(' + pred(sub) + ')' if grouped else pred(sub))
            t = o['NSCompoundPredicateType']
            if not parts:
                return 'FALSEPREDICATE' if t == 2 else 'TRUEPREDICATE'
            if t == 0:
                return 'NOT ' + parts[0] if len(parts) == 1 else 'NOT (' + ' OR '.join(parts) + ')'
            return (' AND ' if t == 1 else ' OR ').join(parts)
        assert c == 'NSComparisonPredicate', c
        op = obj(o['NSPredicateOperator'])
        assert obj(op['$class'])['$classes'][-2:] == ['NSPredicateOperator', 'NSObject']
        text = {1: 'ALL ', 2: 'ANY '}.get(op['NSModifier'], '')
        text += expr(o['NSLeftExpression']) + ' ' + OPS[op['NSOperatorType']]
        flags = op.get('NSOptions', 0)
        if flags:
            text += '[' + ('c' if flags & 1 else '') + ('d' if flags & 2 else '') + ']'
        return text + ' ' + expr(o['NSRightExpression'])

    return pred(archive['$top']['predicate'])


for path in sys.argv[1:]:
    print(render(path))
