#include "QUDelimitedTextExporter.h"

#include "FormulaGuard.h"
#include "ManagedObject.h"
#include "UserDefaults.h"

#include <algorithm>

QUDelimitedTextExporter::QUDelimitedTextExporter(LibraryServices* libraryDocument, QObject* parent)
    : QUSelectedFieldExporter(libraryDocument, QUDelimitedTextExporterSelectedFieldsPreferenceName, parent)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.registeredDefaults().contains(QUDelimitedTextExporterUsesUnicodePreferenceName)) {
        // UTF-8 by default: every program that reads delimited text today
        // reads it, while the escaped ASCII form is read back by none.
        defaults.registerDefaults({{QUDelimitedTextExporterSeparatorIndexPreferenceName, 0},
                                   {QUDelimitedTextExporterDelimiterPreferenceName, 0},
                                   {QUDelimitedTextExporterStringDelimiterPreferenceName, QString()},
                                   {QUDelimitedTextExporterUsesUnicodePreferenceName, true}});
    }
    setSeparatorPreferenceName(QUDelimitedTextExporterSeparatorIndexPreferenceName);
}

QString QUDelimitedTextExporter::delimiterForPreferences()
{
    const UserDefaults& defaults = UserDefaults::standard();
    switch (defaults.integerForKey(QUDelimitedTextExporterDelimiterPreferenceName)) {
    case 0:
        return QStringLiteral("\t");
    case 1:
        return QStringLiteral(",");
    default:
        return defaults.stringForKey(QUDelimitedTextExporterStringDelimiterPreferenceName);
    }
}

bool QUDelimitedTextExporter::isSpreadsheetDelimiter(const QString& delimiter)
{
    return delimiter == u"\t" || delimiter == u"," || delimiter == u";";
}

QString QUDelimitedTextExporter::stringByEscapingString(const QString& string, const QString& delimiter,
                                                        const QString& separator)
{
    QString text = withLineFeeds(string);
    // Any character of the delimiter, not only the whole of it: a value
    // that ends in ":" before the delimiter "::" would read back as a
    // shorter value and a field that begins with ":".
    const QString folded = delimiter.toCaseFolded();
    const bool holdsDelimiter =
        std::any_of(text.cbegin(), text.cend(), [&folded](QChar c) { return folded.contains(c.toCaseFolded()); });
    // Blanks at the start of a bare field are passed over by readers.
    const bool leadingBlank =
        !text.isEmpty() && (text.front() == u'\t' || text.front().category() == QChar::Separator_Space);
    const bool quoted = holdsDelimiter || leadingBlank || text.contains(u'"') || text.contains(u'\n');
    if (quoted)
        text.replace(QStringLiteral("\n"), separator);
    // Spreadsheets would run a value that begins like a formula; elsewhere
    // a quoted value that looks guarded keeps its own apostrophe by
    // getting one more, as the reader takes one off.
    const bool guard = FormulaGuard::beginsLikeFormula(text)
        && (isSpreadsheetDelimiter(delimiter) || (quoted && FormulaGuard::isGuarded(text)));
    if (!quoted && !guard)
        return text;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    if (guard)
        text = FormulaGuard::guarded(text);
    return u'"' + text + u'"';
}

void QUDelimitedTextExporter::prepareExport()
{
    QUSelectedFieldExporter::prepareExport();
    delimiter_ = delimiterForPreferences();
    usesUnicode_ = UserDefaults::standard().boolForKey(QUDelimitedTextExporterUsesUnicodePreferenceName);
}

QByteArray QUDelimitedTextExporter::encoded(const QString& text) const
{
    return usesUnicode_ ? text.toUtf8() : nonLossyASCII(text);
}

QByteArray QUDelimitedTextExporter::beginFile()
{
    QStringList names;
    for (const QString& name : std::as_const(exportNames_))
        names.append(stringByEscapingString(name, delimiter_, separator()));
    return encoded(names.join(delimiter_));
}

QByteArray QUDelimitedTextExporter::itemText(const ManagedObject& medium)
{
    QString line = QStringLiteral("\n");
    for (qsizetype column = 0; column < exportKeys_.size(); ++column) {
        if (column)
            line += delimiter_;
        line +=
            stringByEscapingString(stringForValue(medium.valueForKey(exportKeys_.at(column))), delimiter_, separator());
    }
    return encoded(line);
}
