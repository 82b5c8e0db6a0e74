#pragma once

#include "QUSelectedFieldExporter.h"

inline const QString QUExcelExporterSelectedFieldsPreferenceName = QStringLiteral("QUExcelExporterSelectedFields");
inline const QString QUExcelExporterSeparatorIndexPreferenceName = QStringLiteral("QUExcelExporterSeparatorIndex");

// The spreadsheet exporter: a SYLK file, one row per item after a row of
// column names, in UTF-8.
class QUExcelExporter : public QUSelectedFieldExporter {
    Q_OBJECT
public:
    static constexpr int MaximumCellLength = 255;
    static constexpr int CutCellLength = 250;

    explicit QUExcelExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUExcelExporter() override { stopExport(); }

    QString defaultFileExtension() const override { return QStringLiteral("slk"); }
    QString receivingApplicationMimeType() const override { return QStringLiteral("text/spreadsheet"); }

    // A value as the contents of a cell: line ends become `separator`
    // (a line feed, which would end the record, a blank), ";" is doubled,
    // since spreadsheets end a value at a single one, and quotes stay as
    // they are. Longer than 255 characters: its first 250 and "(...)",
    // never cutting a doubled ";" or a surrogate pair apart.
    static QString stringByEscapingString(const QString& string, const QString& separator);

    // What the export pane says of the file's text. The spreadsheets read
    // SYLK's letters beyond ASCII differently: LibreOffice as UTF-8 (it
    // shows SYLK's escape form for accents as written), Gnumeric as
    // Latin-1 (it reads that escape form). No one form serves both, so the
    // file is UTF-8 and the pane says so.
    static QString encodingNote();

protected:
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;
    QByteArray endFile() override;

private:
    static QByteArray cell(qint64 row, qint64 column, const QString& contents);
    static void appendCell(QByteArray& out, qint64 row, qint64 column, const QString& contents);
    qint64 rowIndex_ = 0;
};
