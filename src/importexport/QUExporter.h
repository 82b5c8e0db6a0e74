#pragma once

#include "Error.h"
#include "ManagedObjectID.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class ArrayController;
class LibraryServices;
class ManagedObject;
class PersistentStoreCoordinator;
class Progress;
class QThread;
class UserDefaults;

inline const QString QUExporterEmptryStringToken = QString();
inline const QString QUExporterNewlineToken = QStringLiteral("\n");
inline const QString QUExporterQuoteToken = QStringLiteral("\"");
inline const QString QUExporterDoubleQuoteToken = QStringLiteral("\"\"");
inline const QString QUExportInputSourcePreferenceName = QStringLiteral("QUExportInputSource");
inline const QString QUExportSelectedExporterPreferenceName = QStringLiteral("QUExportSelectedExporter");
inline const QString QUExportSeparatorIndexPreferenceName = QStringLiteral("QUExportSeparatorIndex");

// The base of the file exporters: which items go out, how a value becomes
// text, and the one way every format reaches the disk.
//
// An export takes the items as object identifiers on the main thread (so
// the order is fixed before anything else can change), saves pending
// changes, and lets a worker with a read context of its own stream the file
// in batches under a Progress that can be cancelled. The file is written
// beside the target and renamed over it only when complete: a failed or
// cancelled export leaves the old file, or nothing.
//
// Subclasses read their settings in prepareExport() (main thread) and write
// through beginFile(), itemText() and endFile(), which run on the worker and
// touch only the exporter's own members and the read context's objects.
class QUExporter : public QObject {
    Q_OBJECT
public:
    // Error domain and the code of a cancelled export (never shown).
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 CancelledErrorCode = 1;
    static constexpr qint64 WriteErrorCode = 0;
    // How many items the worker reads before it lets their objects go.
    static constexpr int BatchSize = 256;

    explicit QUExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUExporter() override;

    LibraryServices* libraryDocument() const { return libraryDocument_; }
    QString separatorPreferenceName() const { return separatorPreferenceName_; }

    // Registers "QUExportInputSource" = 0 once.
    static void registerDefaults(UserDefaults& defaults);

    virtual QString defaultFileExtension() const { return QStringLiteral("txt"); }
    // "Library Export 2026-12-09" for that day.
    static QString defaultFileName(const QDate& today = QDate::currentDate());
    // The MIME type a desktop application may be registered for, so the
    // file is opened in it after the export; empty: the file is shown in
    // the file manager.
    virtual QString receivingApplicationMimeType() const { return {}; }

    static QString separatorForIndex(qint64 index);
    // Every kind of line end (CR LF, CR, next line, line and paragraph
    // separators) as one line feed, so that each is treated like one.
    static QString withLineFeeds(QString text);
    // The text in 7-bit ASCII that keeps every character: a backslash
    // doubled, U+0080 to U+00FF as a backslash and three octal digits,
    // anything else as a backslash, "u" and four hexadecimal digits.
    static QByteArray nonLossyASCII(const QString& text);
    static QString stringForValue(const QVariant& value);
    // The date in the machine's time zone, as QDateTime::toLocalTime()
    // gives it, but without having the zone read again for every date:
    // the zone is taken as it was when the last export began.
    static QDateTime localTime(const QDateTime& date);

    // The items to export by "QUExportInputSource": 1 the shown items in
    // their order, 2 the selected ones in selection order, anything else
    // every item by creation date, then UUID (a stable order). Main thread.
    virtual QList<ManagedObjectID> mediaToExport() const;
    // The controller of the items the window shows, which the shown and
    // selected scopes read; without one, the document's is asked. The
    // export sheet hands over its window's.
    void setShelfMediaArrayController(ArrayController* controller);
    ArrayController* shelfMediaArrayController() const;

    // Main thread: takes the items, saves pending changes, and writes the
    // file on a worker. exportFinished() follows on the main thread; the
    // after-export step runs only when the file was written.
    std::shared_ptr<Progress> exportToFile(const QString& path);

    // Any thread: writes `ids` to `path` through a read context of its own
    // on `coordinator`, after prepareExport() ran on the main thread. False
    // with the error when the file could not be written or `progress` was
    // cancelled; the target is then untouched.
    virtual bool writeFile(const QString& path, const QList<ManagedObjectID>& ids,
                           PersistentStoreCoordinator* coordinator, Progress* progress, Error* error);

    // The error of a write to `path` that failed for `reason`.
    static Error fileWriteError(const QString& path, const QString& reason);

    // Main thread: reads the settings the worker will use.
    virtual void prepareExport();

signals:
    // Main thread. A null error: written.
    void exportFinished(const QString& path, const Error& error);

protected:
    // Cancels a running export and waits for its worker. The worker calls
    // this exporter's virtual functions, so every class that overrides
    // them stops it in its own destructor, while its part of the object
    // still stands; the base's destructor would be too late.
    // Only for destructors: a queued end of the worker is dropped.
    void stopExport();

    // Every item of the library, by creation date, then UUID.
    QList<ManagedObjectID> allMediaByCreationDate() const;

    // Whether an empty list writes no file at all (the XML property list).
    virtual bool writesNothingWithoutItems() const { return false; }
    // The worker's pieces of the file, in order.
    virtual QByteArray beginFile() { return {}; }
    virtual QByteArray itemText(const ManagedObject& medium) = 0;
    virtual QByteArray endFile() { return {}; }
    // Whether the pieces above make a document that transformedFile()
    // turns into the file as a whole (worker thread, after endFile();
    // `progress`, when given, may be cancelled meanwhile).
    virtual bool transformsWholeFile() const { return false; }
    virtual QByteArray transformedFile(const QByteArray& document, Progress* progress, Error* error)
    {
        (void)progress;
        (void)error;
        return document;
    }

    // The separator chosen under separatorPreferenceName(), as read by
    // prepareExport().
    QString separator() const { return separator_; }
    void setSeparatorPreferenceName(const QString& name) { separatorPreferenceName_ = name; }

    // After a successful write (main thread): opens the file in the
    // application registered for its type, or shows it.
    virtual void didExportToFile(const QString& path);

private:
    LibraryServices* libraryDocument_;
    QPointer<ArrayController> shelfMediaArrayController_;
    // The export running on a worker, which reads this exporter's
    // settings: an exporter that goes away first stops it and waits.
    QThread* worker_ = nullptr;
    std::shared_ptr<Progress> workerProgress_;
    QString separatorPreferenceName_ = QUExportSeparatorIndexPreferenceName;
    QString separator_;
};
