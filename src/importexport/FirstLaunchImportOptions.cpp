/*
 * Reads a whole list of sample items as UTF-8 text and separately splits such text into pairs of
 * number and country. A failed read or bad encoding gives no text and fills the error if one was
 * passed, while a malformed line merely drops out of the parsed entries.
 */
#include "FirstLaunchImportOptions.h"

#include "Error.h"
#include "LocalizedStrings.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

namespace FirstLaunchImportOptions {

QList<SampleEntry> sampleEntries(const QString& text)
{
    QList<SampleEntry> entries;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList parts = line.split(QLatin1Char(','));
        SampleEntry entry;
        // "0123456789,GB" gives country "gb" and "0123456789" alone gives "us". Nothing is
        // trimmed, so "0123456789, GB" has a three-character country and is skipped below.
        if (parts.size() == 2) {
            entry.number = parts.at(0);
            entry.country = parts.at(1).toLower();
        } else {
            entry.number = line;
            entry.country = QStringLiteral("us");
        }
        if (entry.number.size() == 10 && entry.country.size() == 2)
            entries.append(entry);
    }
    return entries;
}

QString sampleListPath()
{
    return QStringLiteral(":/importexport/sampleASINs.txt");
}

std::optional<QString> readSampleList(const QString& path, Error* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, 260,
                                 QULocalizedString("The sample library could not be loaded."), file.errorString());
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(file.readAll());
    // The bytes are decoded when the result above becomes a QString, so the error flag means
    // something only after that.
    if (decoder.hasError()) {
        if (error)
            *error =
                Error::make(Error::CocoaErrorDomain, 261, QULocalizedString("The sample library could not be loaded."),
                            QULocalizedString("The list of sample items is not UTF-8 text."));
        return std::nullopt;
    }
    return text;
}

}  // namespace FirstLaunchImportOptions
