#pragma once

#include "Error.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ManagedObjectContext;
class Progress;
class QUMedia;
class UserInterface;

// What items become when they leave the item views by a drag or Copy, and
// reading them back. One QMimeData carries:
// - MediaIDsType: an XML property list, an array of the items' object
//   identifier strings ("x-quindle-store://<store>/Medium/p12"), for drops
//   inside the library;
// - text/uri-list: bookmark files, written only when a target asks for
//   them, in a private folder of their own;
// - text/x-moz-url: the catalogue page of a single item;
// - text/html: a table of covers, titles and creators;
// - text/plain: the titles, joined by ", ".
class LibraryMediaPasteboard {
public:
    static inline const QString MediaIDsType = QStringLiteral("application/x-quindle-library-media-ids");
    static inline const QString UriListType = QStringLiteral("text/uri-list");
    static inline const QString MozUrlType = QStringLiteral("text/x-moz-url");
    static inline const QString HtmlType = QStringLiteral("text/html");
    static inline const QString PlainTextType = QStringLiteral("text/plain");
    // Longest file name most Linux file systems take, in bytes.
    static constexpr int MaximumFileNameBytes = 255;

    // The data for these items (in their order); null for none.
    static QMimeData* writeMedia(const QList<QUMedia*>& media);

    // The identifier list as an XML property list.
    static QByteArray mediaIDsPropertyList(const QStringList& objectIDStrings);
    // The strings of such a list, read strictly: anything that is not a
    // property list of strings gives nothing; strings that are not item
    // identifiers of `storeIdentifier` are left out.
    static QStringList objectIDStringsFromPropertyList(const QByteArray& data, const QString& storeIdentifier);
    // The items of the data that still exist in `context`, in order, each
    // once; empty when the data carries none.
    static QList<QUMedia*> mediaFromMimeData(const QMimeData* data, ManagedObjectContext* context);

    // The HTML table of the items; every text and attribute escaped.
    static QString simpleHTMLTableWithMedia(const QList<QUMedia*>& media);
    // The titles joined by ", ".
    static QString titlesString(const QList<QUMedia*>& media);

    // A file name for a title: no "/" or NUL, no leading dot, at most
    // MaximumFileNameBytes bytes of UTF-8 with the extension, and unique
    // among `used` (a second "Dune" becomes "Dune 2"); the name is added
    // to `used`.
    static QString bookmarkFileName(const QString& title, const QString& extension, QSet<QString>* used);
    // A new folder only the user may read, under the runtime folder (the
    // temporary folder when there is none); empty, with `error`, when it
    // cannot be made.
    static QString makePrivateFolder(const QString& prefix, Error* error = nullptr);

    // Bookmark files: one per item that gets a file, its cover the item's
    // large fancy cover.
    struct BookmarkFile {
        QString path;
        // The file's dictionary without the cover.
        QVariantMap dictionary;
        // The cover, drawn and encoded where the file is written.
        QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch cover;
    };
    // Above this many items, writing their bookmarks shows the progress panel.
    static constexpr int BookmarkProgressThreshold = 3;
    static constexpr int BookmarkCoverSideInPixels = 512;
    // Reads what the items' bookmarks hold and picks their names in a new
    // private folder (main thread: it reads the items).
    static QList<BookmarkFile> planBookmarks(const QList<QUMedia*>& media, Error* error = nullptr);
    // Writes the planned files on the thread pool, where the covers are
    // drawn and encoded; once `progress` is cancelled the files not yet begun are
    // left out. Waits for the pool, running the event loop meanwhile when
    // `keepEventsRunning`. The paths written, in the planned order.
    static QStringList writeBookmarkFiles(const QList<BookmarkFile>& files, const std::shared_ptr<Progress>& progress,
                                          bool keepEventsRunning);
    // Plans and writes the items' bookmarks; for more than
    // BookmarkProgressThreshold items the progress panel of `ui` shows
    // meanwhile, and its Cancel hands over the files written so far.
    static QStringList writeBookmarks(const QList<QUMedia*>& media, UserInterface* ui = nullptr,
                                      Error* error = nullptr);
};

// The data of a drag or Copy: the bookmark files are only written when a
// target reads the file list, once.
class LibraryMediaMimeData : public QMimeData {
    Q_OBJECT

public:
    LibraryMediaMimeData(const QList<QUMedia*>& media, ManagedObjectContext* context);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The item identifiers written.
    QStringList objectIDStrings() const { return objectIDStrings_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QStringList objectIDStrings_;
    QPointer<QObject> context_;
    bool offersFiles_ = false;
    mutable bool filesWritten_ = false;
    mutable QList<QUrl> files_;
};
