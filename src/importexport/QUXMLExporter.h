#pragma once

#include "QUExporter.h"

typedef struct _xmlBuffer xmlBuffer;
typedef struct _xmlTextWriter xmlTextWriter;

inline const QString QUXMLExporterXSLTPathPreferenceName = QStringLiteral("QUXMLExporterXSLTPathPreference");

// The XML exporter: an XML property list, an array with one dictionary
// per item holding its type and every stored attribute that has a value
// (not raw data), written as it streams; or, when the user named an XSLT
// style sheet, that style sheet's result on the property list.
class QUXMLExporter : public QUExporter {
    Q_OBJECT
public:
    explicit QUXMLExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUXMLExporter() override;

    QString defaultFileExtension() const override { return QStringLiteral("xml"); }
    bool hasSelectableFields() const { return false; }

    // The text without the characters XML 1.0 cannot hold (controls other
    // than tab, line feed and carriage return, U+FFFE, U+FFFF, unpaired
    // surrogates).
    static QString xmlSafe(const QString& text);

    // Reads the style-sheet setting.
    void prepareExport() override;

protected:
    bool writesNothingWithoutItems() const override { return true; }
    // With a style sheet chosen, the file is its result on the property
    // list.
    bool transformsWholeFile() const override { return !styleSheetSetting_.isEmpty(); }
    QByteArray transformedFile(const QByteArray& document, Error* error) override;
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;
    QByteArray endFile() override;

private:
    QByteArray takeWritten();
    void closeWriter();

    xmlBuffer* buffer_ = nullptr;
    xmlTextWriter* writer_ = nullptr;
    QString styleSheetSetting_;
};
