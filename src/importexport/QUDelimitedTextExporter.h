#pragma once

#include "QUSelectedFieldExporter.h"

inline const QString QUDelimitedTextExporterSelectedFieldsPreferenceName =
    QStringLiteral("QUDelimitedTextExporterSelectedFields");
inline const QString QUDelimitedTextExporterSeparatorIndexPreferenceName =
    QStringLiteral("QUDelimitedTextExporterSeparatorIndex");
inline const QString QUDelimitedTextExporterDelimiterPreferenceName =
    QStringLiteral("QUDelimitedTextExporterDelimiter");
inline const QString QUDelimitedTextExporterStringDelimiterPreferenceName =
    QStringLiteral("QUDelimitedTextExporterStringDelimiter");
inline const QString QUDelimitedTextExporterUsesUnicodePreferenceName =
    QStringLiteral("QUDelimitedTextExporterUsesUnicode");

// The delimited-text exporter: a header line of column names, then one
// line per item, values quoted where they hold a quote, any character of
// the delimiter or a line end, or begin with a blank. In a comma, tab or
// semicolon file a value that begins like a formula is written quoted with
// an apostrophe before it, so spreadsheets show it as text (our reader
// takes the apostrophe off again). UTF-8 unless the user chose 7-bit ASCII
// with escapes.
class QUDelimitedTextExporter : public QUSelectedFieldExporter {
    Q_OBJECT
public:
    explicit QUDelimitedTextExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUDelimitedTextExporter() override { stopExport(); }

    // Tab, "," or the user's own delimiter.
    static QString delimiterForPreferences();
    static QString stringByEscapingString(const QString& string, const QString& delimiter, const QString& separator);
    // Comma, tab or semicolon: the files spreadsheets open.
    static bool isSpreadsheetDelimiter(const QString& delimiter);

    void prepareExport() override;

protected:
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;

private:
    QByteArray encoded(const QString& text) const;
    QString delimiter_;
    bool usesUnicode_ = true;
};
