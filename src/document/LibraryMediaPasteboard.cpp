/*
 * Turns selected items into clipboard and drag data and reads such data back. The mime data object
 * fills in the item IDs, web link, HTML table and titles when it is made, but only announces its
 * bookmark files: these are written once, when a receiver first asks for the URI list. Writing
 * runs in two stages, a plan made from the managed objects on the calling thread and workers that
 * use only the planned values. Reading accepts only item IDs of the same store and looks the items
 * up again in the given context.
 */
#include "LibraryMediaPasteboard.h"

#include "CatalogueStores.h"
#include "DocumentLogging.h"
#include "ItemMetadataFiles.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUAbstractManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "UserInterface.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <vector>

namespace {

QString text(const QUMedia* medium, const QString& key)
{
    return medium->stringValue(key);
}

// What is copied goes to other people: the item's public page, never the
// catalogue service this computer talks to.
QString itemLink(const QUMedia* medium)
{
    return medium->publicPageURL();
}

// An anchor around `content`, or the content alone without a link.
QString linked(const QString& link, const QString& attributes, const QString& content)
{
    if (link.isEmpty())
        return content;
    // All three values are filled in by one arg call, so a percent escape inside the link is not
    // mistaken for a placeholder. The link must already be escaped by the caller; `attributes`
    // needs a trailing space.
    return QStringLiteral("<a %1href='%2'>%3</a>").arg(attributes, link, content);
}

QString escaped(const QString& value)
{
    // Attributes are single-quoted below: a quote must not end them.
    QString result = value.toHtmlEscaped();
    result.replace(u'\'', QStringLiteral("&#39;"));
    return result;
}

}  // namespace

// The counterpart of objectIDStringsFromPropertyList. If the list cannot be serialized, the result
// is empty data.
QByteArray LibraryMediaPasteboard::mediaIDsPropertyList(const QStringList& objectIDStrings)
{
    return PropertyList::writeXml(QVariant(QVariantList(objectIDStrings.begin(), objectIDStrings.end())))
        .value_or(QByteArray());
}

// Treats the data as foreign input: anything but a list gives an empty result, and an entry that
// is not a well-formed item ID of this store is dropped without spoiling the others.
QStringList LibraryMediaPasteboard::objectIDStringsFromPropertyList(const QByteArray& data,
                                                                    const QString& storeIdentifier)
{
    const std::optional<QVariant> value = PropertyList::read(data);
    if (!value || value->metaType().id() != QMetaType::QVariantList)
        return {};
    // The closing slash makes the store identifier match as a whole, so a store whose identifier
    // merely begins the same way is refused.
    const QString prefix = ManagedObjectID::UriScheme + QStringLiteral("://") + storeIdentifier + u'/';
    QStringList result;
    for (const QVariant& entry : value->toList()) {
        if (entry.metaType().id() != QMetaType::QString)
            continue;
        const QString string = entry.toString();
        // Only items: "<prefix>Medium/p<digits>" and nothing more.
        if (storeIdentifier.isEmpty() || !string.startsWith(prefix))
            continue;
        const QStringView rest = QStringView(string).mid(prefix.size());
        const qsizetype slash = rest.indexOf(u'/');
        // A slash at position 0 would mean an empty entity name, and -1 that there is no key at
        // all; both are refused along with other entities.
        if (slash <= 0 || rest.left(slash) != QUMediumEntityName)
            continue;
        const QStringView key = rest.mid(slash + 1);
        // A "p" and 1 to 19 digits. For "Medium/p12" the slash is at 6 and the key is "p12", which
        // passes; a bare "p" is too short.
        if (key.size() < 2 || key.size() > 20 || key.front() != u'p')
            continue;
        bool digits = true;
        for (const QChar c : key.mid(1))
            digits = digits && c >= u'0' && c <= u'9';
        if (digits)
            result.append(string);
    }
    return result;
}

// Keeps the order of the data and the first of any duplicates. IDs that cannot be resolved,
// objects that are not media and deleted items are left out silently.
QList<QUMedia*> LibraryMediaPasteboard::mediaFromMimeData(const QMimeData* data, ManagedObjectContext* context)
{
    if (!data || !context || !context->persistentStoreCoordinator() || !data->hasFormat(MediaIDsType))
        return {};
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    QList<QUMedia*> media;
    QSet<QUMedia*> seen;
    // The store's identifier is needed to tell its own IDs from others, so without a store nothing
    // can be accepted.
    if (!coordinator->persistentStore())
        return {};
    const QStringList strings =
        objectIDStringsFromPropertyList(data->data(MediaIDsType), coordinator->persistentStore()->identifier());
    for (const QString& string : strings) {
        const ManagedObjectID id = coordinator->managedObjectIDForURIRepresentation(string);
        if (id.isNull())
            continue;
        auto* medium = dynamic_cast<QUMedia*>(context->existingObjectWithID(id));
        if (medium && !medium->isDeleted() && !seen.contains(medium)) {
            seen.insert(medium);
            media.append(medium);
        }
    }
    return media;
}

// Builds one small table per item, with the cover on the left and title and creators on the right.
// Titles, creators and addresses pass through escaped() before they enter the markup.
QString LibraryMediaPasteboard::simpleHTMLTableWithMedia(const QList<QUMedia*>& media)
{
    QString html;
    for (const QUMedia* medium : media) {
        const QString link = escaped(itemLink(medium));
        const QString title = text(medium, QStringLiteral("title"));
        const QString creators = text(medium, QStringLiteral("creatorsCompositeString"));
        QString creatorsLink;
        if (!creators.isEmpty())
            creatorsLink = medium->publicURLForCreator(creators);
        const ManagedObject* cover = medium->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        QString imageURL = cover ? cover->valueForKey(QUCoverImageLargeImageURLAttributeKey).toString() : QString();
        // A picture only this computer's catalogue service serves would be
        // a broken image for whoever gets the copy.
        if (!CatalogueStores::isPublicWebAddress(imageURL))
            imageURL.clear();
        const double pixelWidth =
            cover ? cover->valueForKey(QUCoverImageLargestImageWidthInPixelsAttributeKey).toDouble() : 0;
        const double pixelHeight =
            cover ? cover->valueForKey(QUCoverImageLargestImageHeightInPixelsAttributeKey).toDouble() : 0;
        const bool sized = pixelWidth > 0 && pixelHeight > 0;
        // Without both dimensions a ratio of 0.8 is assumed, which makes an image 104 wide at the
        // fixed height of 130. A cover of 300 by 400 has the ratio 0.75, and 97.5 is cut to 97.
        const double ratio = sized ? pixelWidth / pixelHeight : 0.8;

        QString image = QStringLiteral("<img border='1px' style='border-color:#F0F0F0;' ");
        if (!imageURL.isEmpty())
            image += QStringLiteral("src='%1' ").arg(escaped(imageURL));
        // A placeholder without a picture needs a size to be visible as a frame. A picture whose
        // dimensions are unknown gets none, as the assumed ratio could distort it.
        if (imageURL.isEmpty() || sized)
            image += QStringLiteral("width='%1' height='%2' ").arg(int(130 * ratio)).arg(130);
        image += u'>';
        html += QStringLiteral("<table><tr><td align='right'>") + linked(link, {}, image) + QStringLiteral("</td><td>");
        html += linked(link, QStringLiteral("style='text-decoration:none; font-size:16px; color:black;' "),
                       QStringLiteral("<b>%1</b>").arg(escaped(title)))
            + QStringLiteral("<br />");
        html += linked(escaped(creatorsLink), QStringLiteral("style='text-decoration:none; color:black;' "),
                       QStringLiteral("<i>%1</i>").arg(escaped(creators)))
            + QStringLiteral("<br />");
        html += QStringLiteral("</td></tr></table><br />");
    }
    return html;
}

QString LibraryMediaPasteboard::titlesString(const QList<QUMedia*>& media)
{
    QStringList titles;
    titles.reserve(media.size());
    for (const QUMedia* medium : media)
        titles.append(text(medium, QStringLiteral("title")));
    return titles.join(QStringLiteral(", "));
}

// Makes a title usable as a file name that is not yet in `used`, and records it there. "AC/DC"
// becomes "AC-DC", and a second item of that title becomes "AC-DC 2", each followed by the
// extension.
QString LibraryMediaPasteboard::bookmarkFileName(const QString& title, const QString& extension, QSet<QString>* used)
{
    QString base;
    base.reserve(title.size());
    for (const QChar c : title) {
        // A slash would be read as a folder separator. Control characters are dropped without a
        // replacement.
        if (c == u'/')
            base.append(u'-');
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            base.append(c);
    }
    base = base.trimmed();
    // Leading dots would make the file hidden on Unix. A title of dots alone ends up empty here
    // and is called "Untitled" below.
    while (base.startsWith(u'.'))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QULocalizedString("Untitled");
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    for (int number = 1;; ++number) {
        const QString numbering = number == 1 ? QString() : QStringLiteral(" %1").arg(number);
        // Each number starts again from the full base, so only the stem is shortened and the
        // numbering and extension stay whole. The limit is in UTF-8 bytes, where one character can
        // take up to four.
        QString stem = base;
        // Cut whole characters until the name fits.
        while (!stem.isEmpty() && (stem + numbering + suffix).toUtf8().size() > MaximumFileNameBytes) {
            stem.chop(1);
            // Chopping removes one UTF-16 unit. If a high surrogate is now last, its other half
            // has just gone, and it must go too or the name would end in half a character.
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        const QString name = stem + numbering + suffix;
        if (!used || !used->contains(name)) {
            if (used)
                used->insert(name);
            return name;
        }
    }
}

QString LibraryMediaPasteboard::makePrivateFolder(const QString& prefix, Error* error)
{
    // The user's runtime folder is preferred; the general temporary folder serves where there is
    // none.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    // QTemporaryDir replaces the six X with random characters, so each call gets a new folder.
    QTemporaryDir folder(base + u'/' + prefix + QStringLiteral("-XXXXXX"));
    if (!folder.isValid()) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                 QULocalizedString("A folder for the files could not be made."), folder.errorString());
        return {};
    }
    // Otherwise the folder would vanish with the local object on return, before the caller has put
    // a file in it.
    folder.setAutoRemove(false);
    // QTemporaryDir makes it 0700 already; say so in case that changes.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder.path();
}

// Collects path, metadata and cover sketch as values, so that the workers need not touch a managed
// object. Media of a type without a metadata extension are skipped.
QList<LibraryMediaPasteboard::BookmarkFile> LibraryMediaPasteboard::planBookmarks(const QList<QUMedia*>& media,
                                                                                  Error* error)
{
    QList<BookmarkFile> files;
    QString folder;
    QSet<QString> used;
    for (const QUMedia* medium : media) {
        const QString extension =
            ItemMetadataFiles::metadataExtensionForMediumType(text(medium, QStringLiteral("type")));
        if (extension.isEmpty())
            continue;
        // The folder is made for the first item that needs one, so a selection without such items
        // leaves none behind. If it cannot be made, the whole plan is given up and `error` tells
        // why.
        if (folder.isEmpty()) {
            folder = makePrivateFolder(QStringLiteral("quindle-bookmarks"), error);
            if (folder.isEmpty())
                return {};
        }
        files.append({folder + u'/' + bookmarkFileName(medium->bestKnownTitle(), extension, &used),
                      ItemMetadataFiles::dictionaryForMedium(*medium),
                      medium->fancyCoverSketchWithMaximumSideLengthInPixels(BookmarkCoverSideInPixels)});
    }
    return files;
}

// Writes the files on the global thread pool and returns once all workers are done. The result
// holds only the paths that were written, so files that failed or were cancelled are missing from
// it.
QStringList LibraryMediaPasteboard::writeBookmarkFiles(const QList<BookmarkFile>& files,
                                                       const std::shared_ptr<Progress>& progress,
                                                       bool keepEventsRunning)
{
    // One flag per file, each set by the one worker that writes it.
    std::vector<char> written(size_t(files.size()), 0);
    std::atomic<qsizetype> remaining(files.size());
    QSemaphore finished;
    QEventLoop loop;
    for (qsizetype index = 0; index < files.size(); ++index) {
        // The lambda refers to the locals of this function, which is why the function must not
        // return before each worker has released the semaphore.
        QThreadPool::globalInstance()->start([&, index] {
            const BookmarkFile& file = files.at(index);
            // Cancelling skips the files not yet begun; one already being written is finished. A
            // skipped worker still counts down below, or the wait would never end.
            if (!progress || !progress->isCancelled()) {
                try {
                    QVariantMap dictionary = file.dictionary;
                    ItemMetadataFiles::insertCover(
                        dictionary, QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(file.cover));
                    Error error;
                    if (PropertyList::writeFile(file.path, dictionary, PropertyList::Format::Binary, &error))
                        written[size_t(index)] = 1;
                    else
                        qCWarning(lcDocument)
                            << "A bookmark file could not be written:" << file.path << error.localizedDescription();
                } catch (const std::exception& exception) {
                    // An exception must not leave the worker: the countdown and the release below
                    // would be skipped.
                    qCWarning(lcDocument) << "A bookmark file could not be written:" << file.path << exception.what();
                }
                if (progress)
                    progress->addCompletedUnitCount(1);
            }
            // fetch_sub returns the value before the subtraction, so exactly one worker sees 1:
            // the last to get here. The quit is queued because the loop belongs to the calling
            // thread, and if it is posted before exec starts it is delivered as soon as the loop
            // runs.
            if (remaining.fetch_sub(1) == 1)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            // The last touch of what the caller keeps: after it, the
            // caller may return.
            finished.release();
        });
    }
    // The loop keeps a progress panel alive and its cancel button working. It is not entered when
    // the workers are already through.
    if (keepEventsRunning && finished.available() < files.size())
        loop.exec();
    // Needed after the loop as well: quit is posted before the last release, so a worker may still
    // be running at this point.
    finished.acquire(int(files.size()));
    QStringList paths;
    // Goes by index, so the paths keep the order of `files` whatever order the workers finished
    // in.
    for (qsizetype index = 0; index < files.size(); ++index) {
        if (written[size_t(index)])
            paths.append(files.at(index).path);
    }
    return paths;
}

// An empty result may mean that no item has a bookmark type, that the folder could not be made or
// that no file was written. Only the folder failure is reported through `error`.
QStringList LibraryMediaPasteboard::writeBookmarks(const QList<QUMedia*>& media, UserInterface* ui, Error* error)
{
    const QList<BookmarkFile> files = planBookmarks(media, error);
    if (files.isEmpty())
        return {};
    const std::shared_ptr<Progress> progress = Progress::create(files.size());
    bool panelShown = false;
    if (ui && media.size() > BookmarkProgressThreshold) {
        UserInterface::ProgressPanel panel;
        panel.title = QULocalizedString("Creating bookmarks...");
        panel.cancellable = true;
        panelShown = ui->showProgress(progress, panel);
    }
    // Events run during the writing only if a panel is really shown. Without one the calling
    // thread simply blocks, and nothing can change underneath it.
    const QStringList paths = writeBookmarkFiles(files, progress, panelShown);
    progress->finish();
    return paths;
}

// The caller gets a newly allocated object and has to take ownership or hand it on. An empty
// selection gives null, so test the result first.
QMimeData* LibraryMediaPasteboard::writeMedia(const QList<QUMedia*>& media)
{
    if (media.isEmpty())
        return nullptr;
    return new LibraryMediaMimeData(media, media.first()->managedObjectContext());
}

// The lazy data

LibraryMediaMimeData::LibraryMediaMimeData(const QList<QUMedia*>& media, ManagedObjectContext* context)
    : context_(context)
{
    // Only the ID strings are kept, not the media, since the data may be asked for long after the
    // items are gone. One item with a bookmark type is enough for files to be offered.
    for (const QUMedia* medium : media) {
        objectIDStrings_.append(medium->objectIDString());
        offersFiles_ = offersFiles_
            || !ItemMetadataFiles::metadataExtensionForMediumType(medium->stringValue(QStringLiteral("type")))
                    .isEmpty();
    }
    setData(LibraryMediaPasteboard::MediaIDsType, LibraryMediaPasteboard::mediaIDsPropertyList(objectIDStrings_));
    // This format carries a single address with its title on the next line, so it is offered for
    // one item only, and only if that has a public page.
    if (media.size() == 1) {
        const QString link = itemLink(media.first());
        if (!link.isEmpty())
            setData(LibraryMediaPasteboard::MozUrlType,
                    (link + u'\n' + media.first()->stringValue(QStringLiteral("title"))).toUtf8());
    }
    setHtml(LibraryMediaPasteboard::simpleHTMLTableWithMedia(media));
    setText(LibraryMediaPasteboard::titlesString(media));
}

// Announces the URI list before any file exists. Position 1 is always valid because the
// constructor sets the item IDs, so the base list has at least one entry.
QStringList LibraryMediaMimeData::formats() const
{
    QStringList result = QMimeData::formats();
    if (offersFiles_ && !result.contains(LibraryMediaPasteboard::UriListType))
        result.insert(1, LibraryMediaPasteboard::UriListType);
    return result;
}

// Goes through formats() above, so the URI list counts as present although no data has been stored
// for it.
bool LibraryMediaMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

// Other formats come from the base class. The first request for the URI list writes the bookmark
// files, and later ones return the same URLs.
QVariant LibraryMediaMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != LibraryMediaPasteboard::UriListType || !offersFiles_)
        return QMimeData::retrieveData(mimeType, type);
    if (!filesWritten_) {
        // Set before the writing, which may run an event loop: a second request arriving meanwhile
        // must not start the work again. It also means that a failed attempt is not repeated.
        filesWritten_ = true;
        auto* context = qobject_cast<ManagedObjectContext*>(context_.data());
        QList<QUMedia*> media;
        for (const QString& string : objectIDStrings_) {
            // The media are looked up afresh, so items deleted since the copy are left out. If the
            // context is gone, each ID stays null and no file is written.
            const ManagedObjectID id = context && context->persistentStoreCoordinator()
                ? context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(string)
                : ManagedObjectID();
            if (auto* medium = id.isNull() ? nullptr : dynamic_cast<QUMedia*>(context->existingObjectWithID(id));
                medium && !medium->isDeleted())
                media.append(medium);
        }
        LibraryServices* services = media.isEmpty() ? nullptr : media.first()->libraryDocument();
        for (const QString& path :
             LibraryMediaPasteboard::writeBookmarks(media, services ? services->userInterface() : nullptr))
            files_.append(QUrl::fromLocalFile(path));
    }
    QList<QVariant> urls;
    for (const QUrl& url : std::as_const(files_))
        urls.append(url);
    return urls;
}
