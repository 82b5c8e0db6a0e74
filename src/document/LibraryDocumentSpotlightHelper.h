#pragma once

#include "Error.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocumentHelper.h"

#include <QHash>
#include <QString>

#include <functional>

class QUMedia;

// Keeps one metadata file per item of the user's library in the user's
// caches, for the desktop-search importer and the preview generator, and
// writes the bookmark files of items dragged out of the window. After every
// save of the library it writes the files of the items that changed and
// removes those of the items that went; a missing folder is rebuilt from
// the whole library.
class LibraryDocumentSpotlightHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    explicit LibraryDocumentSpotlightHelper(QObject* parent = nullptr);
    ~LibraryDocumentSpotlightHelper() override;

    static const QHash<QString, QString>& mediaTypesToUTIs() { return ItemMetadataFiles::mediaTypesToUTIs(); }
    static QString metadataExtensionForMediumType(const QString& type)
    {
        return ItemMetadataFiles::metadataExtensionForMediumType(type);
    }
    static QString metadataFilesDirectory() { return ItemMetadataFiles::standardDirectory(); }

    // Removes every metadata file (a brand-new library starts with none).
    // A failure other than the folder being gone already is shown through
    // `presentError` when given; false then.
    static bool flushAllMetadata(const std::function<void(const Error&)>& presentError = {});

    // Writes the bookmark form of `medium`, with its cover, at `path`.
    // False (logged) when it could not be written.
    bool writeBookmarkForMedium(const QUMedia* medium, const QString& path);

    // Removes the folder and writes the file of every item of the library;
    // folder errors are shown on the document. False on failure.
    bool rewriteAll();

    // What shows the progress of saves of 201 files or more (the window's
    // progress panel); none without it.
    void setProgressFactory(ItemMetadataFiles::ProgressFactory factory) { progressFactory_ = std::move(factory); }

    const ItemMetadataFiles& metadataFiles() const { return files_; }

    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override;
    void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes) override;

private:
    QList<const QUMedia*> allMedia() const;
    void present(const Error& error) const;

    ItemMetadataFiles files_;
    ItemMetadataFiles::ProgressFactory progressFactory_;
};
