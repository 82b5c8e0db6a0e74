/*
 * Turns library items into the records of a SYLK file, which QUExporter::writeFile() puts on disk.
 * Names fill row 1 and each item the row after the last, every value passing through
 * stringByEscapingString() before appendCell() wraps it in a record. The current row is kept in
 * rowIndex_, which beginFile() sets back to zero, so beginFile() must run before the first
 * itemText() and endFile() after the last.
 */
#include "QUExcelExporter.h"

#include "ManagedObject.h"
#include "UserDefaults.h"

#include <algorithm>

QUExcelExporter::QUExcelExporter(LibraryServices* libraryDocument, QObject* parent)
    : QUSelectedFieldExporter(libraryDocument, QUExcelExporterSelectedFieldsPreferenceName, parent)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.registeredDefaults().contains(QUExcelExporterSeparatorIndexPreferenceName))
        defaults.registerDefaults({{QUExcelExporterSeparatorIndexPreferenceName, 0}});
    setSeparatorPreferenceName(QUExcelExporterSeparatorIndexPreferenceName);
}

QString QUExcelExporter::stringByEscapingString(const QString& string, const QString& separator)
{
    // Most values have nothing to change: they are taken as they are.
    const bool plain = string.size() <= MaximumCellLength && std::none_of(string.begin(), string.end(), [](QChar c) {
                           return c == u';' || c == u'\n' || c == u'\r' || c == QChar(0x85) || c == QChar::LineSeparator
                               || c == QChar::ParagraphSeparator;
                       });
    if (plain)
        return string;
    QString lineSeparator = separator;
    lineSeparator.replace(u'\n', u' ');
    QString text = withLineFeeds(string);
    // Separators go in before semicolons are doubled, so that the one in "; " is doubled too:
    // "a\nb" becomes "a;; b".
    text.replace(u'\n', lineSeparator);
    text.replace(QStringLiteral(";"), QStringLiteral(";;"));
    if (text.size() <= MaximumCellLength)
        return text;
    // 250 characters and the five of "(...)" make exactly the 255 allowed, measured in UTF-16
    // units on the doubled text.
    qsizetype cut = CutCellLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    // An odd run of ";" before the cut would leave half of a doubled one.
    qsizetype semicolons = 0;
    // Doubling leaves each run of semicolons even, so an odd count here means the cut splits a
    // pair: of three before it, one goes and a whole pair stays.
    while (semicolons < cut && text.at(cut - 1 - semicolons) == u';')
        ++semicolons;
    if (semicolons % 2)
        --cut;
    return text.left(cut) + QStringLiteral("(...)");
}

QString QUExcelExporter::encodingNote()
{
    return QStringLiteral("The file is written in UTF-8. LibreOffice shows every letter as written; Gnumeric reads "
                          "spreadsheet files as Latin-1 and garbles letters beyond ASCII: for Gnumeric, export "
                          "delimited text with Unicode (UTF-8) instead.");
}

QByteArray QUExcelExporter::cell(qint64 row, qint64 column, const QString& contents)
{
    QByteArray out;
    appendCell(out, row, column, contents);
    return out;
}

// Contents must come escaped already: nothing is checked here.
void QUExcelExporter::appendCell(QByteArray& out, qint64 row, qint64 column, const QString& contents)
{
    out += "C;Y";
    out += QByteArray::number(row);
    out += ";X";
    out += QByteArray::number(column);
    out += ";K\"";
    out += contents.toUtf8();
    out += "\"\n";
}

QByteArray QUExcelExporter::beginFile()
{
    rowIndex_ = 0;
    QByteArray out = "ID;P\"Quindle Library\"\n";
    for (qsizetype column = 0; column < exportNames_.size(); ++column)
        out += cell(1, column + 1, stringByEscapingString(exportNames_.at(column), separator()));
    return out;
}

QByteArray QUExcelExporter::itemText(const ManagedObject& medium)
{
    QByteArray out;
    for (qsizetype column = 0; column < exportKeys_.size(); ++column) {
        const QString value = stringForValue(medium.valueForKey(exportKeys_.at(column)));
        // Rows and columns count from 1, and row 1 holds the names: the first item, at index 0,
        // goes to row 2.
        appendCell(out, rowIndex_ + 2, column + 1, stringByEscapingString(value, separator()));
    }
    ++rowIndex_;
    return out;
}

QByteArray QUExcelExporter::endFile()
{
    return "E";
}
