#pragma once

#include "QUExporter.h"

#include <QHash>

#include <vector>

class AttributeDescription;
class EntityDescription;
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
    QByteArray transformedFile(const QByteArray& document, Progress* progress, Error* error) override;
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;
    QByteArray endFile() override;

private:
    // An attribute an item's dictionary may hold, with its name as the
    // key's bytes.
    struct WrittenAttribute {
        const AttributeDescription* attribute;
        QByteArray key;
    };
    const std::vector<WrittenAttribute>& writtenAttributes(const EntityDescription* entity);
    QByteArray takeWritten();
    void closeWriter();

    // Per entity, found once per export.
    QHash<const EntityDescription*, std::vector<WrittenAttribute>> writtenAttributes_;

    xmlBuffer* buffer_ = nullptr;
    xmlTextWriter* writer_ = nullptr;
    QString styleSheetSetting_;
};
