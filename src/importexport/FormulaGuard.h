#pragma once

#include <QString>
#include <QStringView>

// Spreadsheets that open a delimited text take a cell beginning with "=",
// "+", "-", "@", a tab or a carriage return for a formula and evaluate it;
// an apostrophe before it makes them show the text instead. The
// delimited-text exporter writes such values guarded, inside quotes, and
// the reader takes the guard off a quoted field again, so that our own
// round trip gives every value back exactly: a value that itself begins
// with apostrophes before a formula start gets one more.
namespace FormulaGuard {

// Whether the value, past any apostrophes it begins with, begins as a
// formula does.
bool beginsLikeFormula(QStringView value);
// Whether the value is in the guarded form: apostrophes, then what
// begins a formula.
bool isGuarded(QStringView value);
// The value with the guard before it.
QString guarded(const QString& value);
// A guarded value without its guard; any other value as it is.
QString unguarded(const QString& value);

}  // namespace FormulaGuard
