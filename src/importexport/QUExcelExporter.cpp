#include "QUExcelExporter.h"

#include "ManagedObject.h"
#include "UserDefaults.h"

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
    QString lineSeparator = separator;
    lineSeparator.replace(u'\n', u' ');
    QString text = withLineFeeds(string);
    text.replace(u'\n', lineSeparator);
    text.replace(QStringLiteral(";"), QStringLiteral(";;"));
    if (text.size() <= MaximumCellLength)
        return text;
    qsizetype cut = CutCellLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    // An odd run of ";" before the cut would leave half of a doubled one.
    qsizetype semicolons = 0;
    while (semicolons < cut && text.at(cut - 1 - semicolons) == u';')
        ++semicolons;
    if (semicolons % 2)
        --cut;
    return text.left(cut) + QStringLiteral("(...)");
}

QByteArray QUExcelExporter::cell(qint64 row, qint64 column, const QString& contents)
{
    return "C;Y" + QByteArray::number(row) + ";X" + QByteArray::number(column) + ";K\"" + contents.toUtf8() + "\"\n";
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
        out += cell(rowIndex_ + 2, column + 1, stringByEscapingString(value, separator()));
    }
    ++rowIndex_;
    return out;
}

QByteArray QUExcelExporter::endFile()
{
    return "E";
}
