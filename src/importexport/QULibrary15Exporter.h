#pragma once

#include "QUExporter.h"

#include <QDate>
#include <QStringList>

#include <atomic>

// Writes the whole library as an older version's library folder: "Library
// Media Data.xml" with the items, the user's shelves and the borrowers with
// their loans, beside "Images/Plain Covers" holding each cover as it is
// stored. The version-1 import reads the folder back into the same items,
// shelves and loans.
//
// The folder is built beside the target and swapped in only when complete:
// a failed or cancelled export (a cover that could not be written
// included) leaves the old folder, or nothing.
class QULibrary15Exporter : public QUExporter {
    Q_OBJECT
public:
    explicit QULibrary15Exporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QULibrary15Exporter() override;

    // Where a chosen folder puts the library: the folder itself when it is
    // named "Quindle Library", else a folder of that name inside it.
    static QString targetFolderForChosenFolder(const QString& chosen);

    // Every item of the library, whatever the window shows.
    QList<ManagedObjectID> mediaToExport() const override;
    // The user's shelves and the borrowers, read on the main thread.
    void prepareExport() override;
    // `path` is the target folder.
    bool writeFile(const QString& path, const QList<ManagedObjectID>& ids, PersistentStoreCoordinator* coordinator,
                   Progress* progress, Error* error) override;

    // The XML of one item (its element with notes and description), or
    // nothing for a kind the format has no element for.
    static QByteArray itemElement(const ManagedObject& medium);
    // Text for XML: characters XML 1.0 cannot hold dropped, markup
    // escaped; in attribute values line ends and tabs too, so that they
    // survive the reader's normalisation.
    static QString escaped(const QString& text, bool attribute);

protected:
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;
    QByteArray endFile() override;

private:
    struct Shelf {
        QString name;
        QStringList memberUUIDs;
    };
    struct Loan {
        QString mediaID;
        QDate dueDate;
        qint64 remindBeforeDays = 0;
        QString notes;
    };
    struct Borrower {
        QString id;
        QList<Loan> loans;
    };
    QList<Shelf> shelves_;
    QList<Borrower> borrowers_;
    // While the worker writes: the covers' folder and the first cover
    // that could not be written.
    QString coversFolder_;
    QString coverFailure_;
};
