#include "QUDelimitedTextExporter.h"

#include "ManagedObject.h"
#include "UserDefaults.h"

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

QString QUDelimitedTextExporter::stringByEscapingString(const QString& string, const QString& delimiter,
                                                        const QString& separator)
{
    QString text = withLineFeeds(string);
    if (!text.contains(u'"') && !text.contains(delimiter, Qt::CaseInsensitive) && !text.contains(u'\n'))
        return text;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    text.replace(QStringLiteral("\n"), separator);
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
