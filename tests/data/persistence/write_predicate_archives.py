"""Writes keyed archives of predicates and sort descriptors the way another
archiver lays them out (shared objects, string objects, other field
spellings, binary form), into the folder given, with a manifest of
"file<TAB>expected description" lines."""
import os
import plistlib
import sys
from pathlib import Path
from plistlib import UID

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from keyed_archive import KeyedArchive  # noqa: E402

out = sys.argv[1]
manifest = []


class Archive(KeyedArchive):
    def string_object(self, text):
        return self.instance(('NSMutableString', 'NSString', 'NSObject'), **{'NS.string': text})

    def const(self, value_uid):
        return self.instance(('NSConstantValueExpression', 'NSExpression', 'NSObject'),
                             NSExpressionType=0, NSConstantValue=value_uid)

    def self_expr(self):
        return self.instance(('NSSelfExpression', 'NSExpression', 'NSObject'), NSExpressionType=1)

    def key_path(self, operand, key, selector='valueForKey:'):
        return self.instance(('NSKeyPathExpression', 'NSFunctionExpression', 'NSExpression', 'NSObject'),
                             NSExpressionType=3, NSOperand=operand, NSSelectorName=self.add(selector),
                             NSArguments=self.array([self.const(self.add(key))]))

    def operator(self, name, type_, modifier=0, **extra):
        return self.instance((name, 'NSPredicateOperator', 'NSObject'), NSOperatorType=type_,
                             NSModifier=modifier, **extra)

    def comparison(self, op, left, right):
        return self.instance(('NSComparisonPredicate', 'NSPredicate', 'NSObject'),
                             NSPredicateOperator=op, NSLeftExpression=left, NSRightExpression=right)

    def compound(self, type_, subs):
        return self.instance(('NSCompoundPredicate', 'NSPredicate', 'NSObject'),
                             NSCompoundPredicateType=type_, NSSubpredicates=self.array(subs))

    def save(self, name, root, expected, top='predicate', fmt=plistlib.FMT_XML):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(self.dumps(root, top, fmt))
        manifest.append(name + '\t' + expected)


# A shared SELF under two key paths, string objects, options spelled NSFlags.
a = Archive()
me = a.self_expr()
title = a.key_path(me, 'title')
rating = a.key_path(me, 'rating')
contains = a.comparison(a.operator('NSSubstringPredicateOperator', 99, NSFlags=3), title,
                        a.const(a.string_object('wall')))
at_least = a.comparison(a.operator('NSComparisonPredicateOperator', 3), rating, a.const(a.add(4)))
compound = a.compound(1, [contains, at_least])
a.save('shared.plist', compound, 'title CONTAINS[cd] "wall" AND rating >= 4')

# Not-equal as a negated equality, a nested key path operand, a set of numbers, binary form.
b = Archive()
me = b.self_expr()
shelf_name = b.key_path(b.key_path(me, 'shelf'), 'name')
not_equal = b.comparison(b.operator('NSEqualityPredicateOperator', 4, NSNegate=True), shelf_name,
                         b.const(b.add('Favourites')))
in_set = b.comparison(b.operator('NSInPredicateOperator', 10), b.key_path(me, 'rating'),
                      b.const(b.array([b.add(1), b.add(2.5)], 'NSSet')))
b.save('binary.plist', b.compound(2, [not_equal, in_set]), 'shelf.name != "Favourites" OR rating IN {1, 2.5}',
       fmt=plistlib.FMT_BINARY)

# ANY over a dotted key path, a date, NOT, TRUEPREDICATE, nil and NSNull.
c = Archive()
me = c.self_expr()
any_tag = c.comparison(c.operator('NSEqualityPredicateOperator', 4, 2), c.key_path(me, 'tags.label',
                                                                                  'valueForKeyPath:'),
                       c.const(c.add('rock')))
date = c.instance(('NSDate', 'NSObject'), **{'NS.time': 599529600.0})
after = c.comparison(c.operator('NSComparisonPredicateOperator', 2), c.key_path(me, 'added'), c.const(date))
is_nil = c.comparison(c.operator('NSEqualityPredicateOperator', 4), c.key_path(me, 'notes'), c.const(UID(0)))
nulls = c.comparison(c.operator('NSInPredicateOperator', 10), c.key_path(me, 'notes'),
                     c.const(c.array([c.instance(('NSNull', 'NSObject'))])))
truth = c.instance(('NSTruePredicate', 'NSPredicate', 'NSObject'))
c.save('mixed.plist', c.compound(0, [c.compound(1, [any_tag, after, is_nil, nulls, truth])]),
       'NOT (ANY tags.label == "rock" AND added > CAST("2020-01-01T00:00:00.000Z", "NSDate") AND notes == nil'
       ' AND notes IN {nil} AND TRUEPREDICATE)')

# A function over a key path, compared with a variable.
d = Archive()
me = d.self_expr()
function = d.instance(('NSFunctionExpression', 'NSExpression', 'NSObject'), NSExpressionType=4,
                      NSOperand=d.key_path(me, 'pages'), NSSelectorName=d.add('stringValue'),
                      NSArguments=d.array([]))
variable = d.instance(('NSVariableExpression', 'NSExpression', 'NSObject'), NSExpressionType=2,
                      NSVariable=d.add('_value'))
d.save('function.plist', d.comparison(d.operator('NSEqualityPredicateOperator', 4), function, variable),
       'FUNCTION(pages, "stringValue") == $_value')

# Key paths with their key as a specifier expression in a mutable array,
# equality with its negation flag, options spelled NSOptions.
m = Archive()
me = m.self_expr()


def specifier_key_path(key):
    specifier = m.instance(('NSKeyPathSpecifierExpression', 'NSExpression', 'NSObject'), NSExpressionType=10,
                           NSKeyPath=m.add(key))
    return m.instance(('NSKeyPathExpression', 'NSFunctionExpression', 'NSExpression', 'NSObject'),
                      NSExpressionType=3, NSOperand=me, NSSelectorName=m.add('valueForKey:'),
                      NSArguments=m.array([specifier], 'NSMutableArray'))


kind = m.comparison(m.operator('NSEqualityPredicateOperator', 4, NSNegate=False, NSOptions=3),
                    specifier_key_path('type'), m.const(m.add('Book')))
owner = m.comparison(m.operator('NSSubstringPredicateOperator', 8, NSOptions=1),
                     specifier_key_path('ownerSingularString'), m.const(m.add('ann')))
m.save('keypath-argument.plist', m.compound(1, [kind, owner]),
       'type ==[cd] "Book" AND ownerSingularString BEGINSWITH[c] "ann"')

# Sort descriptors: an array of two, and a single one at the top.
s = Archive()
first = s.instance(('NSSortDescriptor', 'NSObject'), NSKey=s.add('title'), NSAscending=True,
                   NSSelector=s.add('caseInsensitiveCompare:'))
second = s.instance(('NSSortDescriptor', 'NSObject'), NSKey=s.add('added'), NSAscending=False,
                    NSSelector=s.add('compare:'))
s.save('sort-array.plist', s.array([first, second]),
       'title ascending (caseInsensitiveCompare:); added descending (compare:)', top='root')
t = Archive()
one = t.instance(('NSSortDescriptor', 'NSObject'), NSKey=t.string_object('title'), NSAscending=False,
                 NSSelector=t.add('compareNumeric:'))
t.save('sort-single.plist', one, 'title descending (compareNumeric:)', top='root', fmt=plistlib.FMT_BINARY)

with open(os.path.join(out, 'manifest.txt'), 'w', encoding='utf-8') as f:
    f.write('\n'.join(manifest) + '\n')
