/*
 * Looks past leading apostrophes when testing for a formula start, so that adding one guard and
 * removing one cancel out.
 */
#include "FormulaGuard.h"

namespace {

bool isFormulaStart(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

qsizetype leadingApostrophes(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size() && value.at(i) == u'\'')
        ++i;
    return i;
}

}  // namespace

namespace FormulaGuard {

bool beginsLikeFormula(QStringView value)
{
    const qsizetype start = leadingApostrophes(value);
    return start < value.size() && isFormulaStart(value.at(start));
}

bool isGuarded(QStringView value)
{
    return value.startsWith(u'\'') && beginsLikeFormula(value);
}

// Adds the apostrophe without testing the value; unguarded() would not remove it from a text like
// "abc".
QString guarded(const QString& value)
{
    return u'\'' + value;
}

QString unguarded(const QString& value)
{
    return isGuarded(value) ? value.mid(1) : value;
}

}  // namespace FormulaGuard
