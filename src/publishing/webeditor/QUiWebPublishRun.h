#pragma once

#include "Error.h"
#include "WebEditorXml.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KeyValueCoding;
class Progress;

// One publish into the editor's domain, on the thread that calls it (a
// worker), from plain data the main thread gathered: the library pages an
// earlier run left in the chosen site are replaced by one editor page per
// page of each published shelf, each with its items' drawables and covers
// and the navigation bar; the pages, covers and shared-library files are
// written into the domain and the index rewritten.
//
// The run edits its own copy of the index. Nothing in the domain changes
// until every page is built (a cancel before then leaves it as it was);
// every file is written whole beside its place and renamed into it; the
// index is written last, only when everything before succeeded, so the
// editor never sees pages whose files are missing. Any failed write fails
// the run with its error.
class QUiWebPublishRun {
public:
    struct Item {
        QString uuid;
        // What the item template's placeholders are filled from: the medium
        // (read on the run's thread) or, without one, these values by key.
        const KeyValueCoding* medium = nullptr;
        QVariantMap values;
        QSizeF realWorldSizeInInches;
        // What draws the cover at most `maxSide` pixels on its longer side:
        // asked for on the run's thread, where it reads what it needs; the
        // drawing it answers runs on a worker. Null, or a drawing that gives
        // a null image, for none: the page then shows a grey square.
        std::function<std::function<QImage()>(int maxSide)> cover;
    };
    struct Shelf {
        QString name;
        QList<Item> items;
    };
    struct Request {
        QString domainPath;
        QString siteName;
        // The editor theme's folder ("….webtheme") and name.
        QString themePath;
        QString themeName;
        // The library template bundle's folder.
        QString libraryTemplatePath;
        // A copy of the kept index, edited by the run.
        WebEditorXml::DocPtr index;
        QList<Shelf> shelves;
        // Asked on the run's thread before the pages read the items of each
        // batch (up to ItemBatchSize, in the order the pages show them):
        // the caller may read the batch's items together and fill in their
        // values, and let go of the batch before. False with the error
        // stops the run. None when the items are at hand already.
        std::function<bool(const QList<Item*>& batch, Error* error)> readItems;
        // The two shared-library files, by name; none when empty.
        QList<QPair<QString, QByteArray>> sharingFiles;
        QString googlePhrase;
        QString controlFileName;
        QString sharingFileName;
        // Seconds since 2001-01-01 for the name the old compressed index is
        // kept under; now when negative.
        double referenceDateSeconds = -1;
    };
    struct Result {
        // The index as written, to be kept as the shared one.
        WebEditorXml::DocPtr index;
        int pagesWritten = 0;
        int coversWritten = 0;
        QString movedAsideIndexPath;
    };

    // The written result; nullopt with the error, or with the cancel
    // error (Error::CocoaErrorDomain, UserCancelledError) when `progress`
    // was cancelled before writing began.
    static std::optional<Result> run(Request request, Progress* progress, Error* error);

    static constexpr qsizetype ItemBatchSize = 512;
    static inline const QString CoversFolderName = QStringLiteral("Covers");
    static inline const QString SharingFolderName = QStringLiteral("Sharing");
    static inline const QString TemplateIndexSubpath = QStringLiteral("Contents/Resources/index.xml");
};
