#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QULibraryManagedObjectContext;
class QUShelf;

// The publishing settings of one library, kept in its store's metadata so
// that they travel with the library file: which publisher, which shelves,
// which template, and each publisher's own choices. Main thread.
class PublishingSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString publisherIdentifierAttributeKey = QStringLiteral("publisherIdentifier");
    static inline const QString PublishEverythingKey = QStringLiteral("publishEverything");
    static inline const QString PublishShelfObjectIDStringsKey = QStringLiteral("publishShelfObjectIDStrings");
    static inline const QString QUPublishingDirectoryAttributeKey = QStringLiteral("publishingDirectory");
    static inline const QString FolderViewingURLStringKey = QStringLiteral("folderViewingURLString");
    static inline const QString QUSelectedHTMLTemplateDocumentMetadataKey =
        QStringLiteral("QUSelectedHTMLTemplateDocumentMetadataKey");
    static inline const QString QUSelectediWebTemplateDocumentMetadataKey =
        QStringLiteral("QUSelectediWebTemplateDocumentMetadataKey");
    static inline const QString SelectedFTPSiteDictionaryKey = QStringLiteral("selectedFTPSiteDictionary");
    static inline const QString IWebSelectedSiteNameKey = QStringLiteral("iWebSelectedSiteName");
    static inline const QString IWebViewingURLStringKey = QStringLiteral("iWebViewingURLString");
    static inline const QString QUDotMacMemberNamePreferenceKey = QStringLiteral("Dot Mac Member Name");

    // The publishers' identifiers.
    static inline const QString dotMacIdentifier = QStringLiteral("dotMac");
    static inline const QString iWebIdentifier = QStringLiteral("iWeb");
    static inline const QString folderIdentifier = QStringLiteral("folder");
    static inline const QString ftpIdentifier = QStringLiteral("ftp");

    explicit PublishingSettings(QULibraryManagedObjectContext* context, QObject* parent = nullptr);

    // Any setting; a missing one is invalid.
    QVariant documentValueForKey(const QString& key) const;
    // Stores `value` (nil removes the key) unless it equals what is
    // stored, then announces the change; the store saves it.
    void setDocumentValue(const QVariant& value, const QString& key);

    QString publisherIdentifier() const;
    void setPublisherIdentifier(const QString& identifier);
    // True when missing.
    bool publishEverything() const;
    void setPublishEverything(bool everything);

    // The chosen shelves as stored (object-ID strings), and resolved in
    // the library's context in stored order, leaving out those that are
    // gone.
    QStringList publishShelfObjectIDStrings() const;
    QList<QUShelf*> storedShelvesToPublish() const;
    void setShelvesToPublish(const QList<QUShelf*>& shelves);

    // The folder the folder publisher writes into: the stored path, or
    // the user's Desktop when none (or an empty one) is stored.
    QString publishingDirectory() const;
    void setPublishingDirectory(const QString& path);

    // The stored text of a string setting, empty when missing or no text.
    QString stringValueForKey(const QString& key) const;

signals:
    void valueChanged(const QString& key);

private:
    QULibraryManagedObjectContext* context_;
};
