#pragma once

#include "QUExporter.h"

#include <QSet>
#include <QStringList>
#include <QVariantList>

class EntityDescription;

inline const QString QUExporterFieldNameKey = QStringLiteral("name");
inline const QString QUExporterFieldKeyKey = QStringLiteral("key");
inline const QString QUExporterFieldIsSelectedFieldKey = QStringLiteral("isSelected");
inline const QString QUExporterAvailableFieldsKey = QStringLiteral("availableFields");
inline const QString QUExporterSelectedFieldsKey = QStringLiteral("selectedFields");

// An exporter that writes one row per item with the attributes the user
// ticked: the field list offers the exportable attributes of the item
// types at hand, sorted by key, and the choice is remembered.
class QUSelectedFieldExporter : public QUExporter {
    Q_OBJECT
public:
    // `selectedFieldsPreferenceName`: where the choice is remembered.
    QUSelectedFieldExporter(LibraryServices* libraryDocument, const QString& selectedFieldsPreferenceName,
                            QObject* parent = nullptr);
    ~QUSelectedFieldExporter() override { stopExport(); }

    static constexpr int miniFontSize = 10;

    // Field dictionaries: "name", "key", "isSelected".
    const QVariantList& availableFields() const { return availableFields_; }
    void setFieldSelected(const QString& key, bool selected);
    const QStringList& selectedFields() const { return selectedFields_; }
    // What is ticked until the user chooses otherwise.
    static QStringList defaultSelectedFields();
    void setSelectedFields(const QStringList& keys);

    void willBecomeActiveExporter() { updateAvailableFields(); }
    void updateAvailableFields();
    // Takes the ticks into selectedFields and the preferences.
    void updateSelectedFields();

    void prepareExport() override;

    // The header names of the chosen keys.
    static QString humanReadableNameForKey(const QString& key);

signals:
    void availableFieldsChanged();
    void selectedFieldsChanged();

protected:
    // The chosen keys and their header names, as of prepareExport().
    QStringList exportKeys_;
    QStringList exportNames_;

private:
    QString selectedFieldsPreferenceName_;
    QSet<const EntityDescription*> availableEntities_;
    QStringList selectedFields_;
    QVariantList availableFields_;
};
