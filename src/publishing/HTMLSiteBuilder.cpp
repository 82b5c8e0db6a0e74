#include "HTMLSiteBuilder.h"

#include "LocalizedStrings.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QUHTMLPageTemplate.h"
#include "QUHTMLShelf.h"
#include "QUHTMLTemplateExtensions.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUTemplateExtensions.h"
#include "QUTemplateExtensionsPrivate.h"
#include "PublishedPictures.h"
#include "QUTemplateImageFolder.h"
#include "SiteFolderWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdio>

namespace {

// Items read with one query, and let go of together.
constexpr qsizetype ItemBatchSize = 512;
// Changes whenever covers are drawn differently, so the cache's old
// pictures are no longer taken for current ones.
constexpr char CoverDrawingVersion[] = "fancy-cover-png-2";

using QUTemplateExtensionsPrivate::imageSizeForName;
using QUTemplateExtensionsPrivate::safeFileBaseName;

Error cancelled()
{
    return SiteFolderWriter::cancelledError();
}

Error readError(const QString& path, const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                       QStringLiteral("The template file \"%1\" cannot be read.").arg(path), reason);
}

// The pictures the covers are drawn from are few (frames and placeholders
// of the physical formats); each is digested once per run.
QByteArray imageDigest(const QImage& image)
{
    if (image.isNull())
        return QByteArray("null");
    static QMutex lock;
    static QHash<qint64, QByteArray> digests;
    {
        const QMutexLocker locker(&lock);
        const auto found = digests.constFind(image.cacheKey());
        if (found != digests.constEnd())
            return found.value();
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QImage normal = image.convertToFormat(QImage::Format_ARGB32);
    hash.addData(QByteArray::number(normal.width()) + 'x' + QByteArray::number(normal.height()));
    for (int y = 0; y < normal.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(normal.constScanLine(y)), normal.width() * 4));
    const QByteArray digest = hash.result();
    const QMutexLocker locker(&lock);
    digests.insert(image.cacheKey(), digest);
    return digest;
}

// What a drawn cover depends on, as a file name of the cache.
QString coverCacheName(const QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch& sketch)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto number = [&hash](double value) { hash.addData(QByteArray::number(value, 'g', 17) + ';'); };
    hash.addData(QByteArray(CoverDrawingVersion));
    number(sketch.size.width());
    number(sketch.size.height());
    hash.addData(QCryptographicHash::hash(sketch.pictureData, QCryptographicHash::Sha1));
    hash.addData(imageDigest(sketch.placeholder));
    number(sketch.removesWhiteBackground ? 1 : 0);
    number(sketch.areaOfInterest.x());
    number(sketch.areaOfInterest.y());
    number(sketch.areaOfInterest.width());
    number(sketch.areaOfInterest.height());
    hash.addData(imageDigest(sketch.frame));
    number(sketch.frameSize.width());
    number(sketch.frameSize.height());
    number(sketch.pictureBoundsInFrame.x());
    number(sketch.pictureBoundsInFrame.y());
    number(sketch.pictureBoundsInFrame.width());
    number(sketch.pictureBoundsInFrame.height());
    number(sketch.cornerRadius);
    return QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".png");
}

// A drawn cover of the cache is whole when its PNG ends with the image's
// end chunk: one cut short (the computer stopped while it was written) is
// drawn again.
bool isWholeCachedCover(const QString& path)
{
    static const QByteArray imageEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < imageEnd.size() || !file.seek(file.size() - imageEnd.size()))
        return false;
    return file.read(imageEnd.size()) == imageEnd;
}

// Puts a drawn cover into the cache: written under a name of this thread's
// own and renamed into place, so a reader finds the whole picture or none.
// Not forced to the disk, as a saved document is: a cover the cache loses
// is drawn again, and waiting for the disk once per cover was most of a
// first publish.
bool storeCachedCover(const QString& path, const QByteArray& bytes)
{
    const QString part = path
        + QStringLiteral(".%1-%2.part")
              .arg(QCoreApplication::applicationPid())
              .arg(quintptr(QThread::currentThreadId()), 0, 16);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        file.remove();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError
        || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        file.remove();
        return false;
    }
    return true;
}

// The site's "images" folder while the pages are filled: pictures are
// promised by name at once and made by the shared picture pool; the first
// picture of a name wins.
class SiteImageFolder : public QUTemplateImageFolder {
public:
    SiteImageFolder(const QString& cacheFolder, std::optional<Person> owner)
        : cacheFolder_(cacheFolder), owner_(std::move(owner))
    {
    }

    std::optional<Person> ownerCard() const override { return owner_; }

    QString folderName() const override { return HTMLSiteBuilder::QUPublisherHTMLImagesDirectoryName; }

    bool hasFile(const QString& fileName) const override { return pictures_.contains(fileName); }

    void addFile(const QString& fileName, std::function<QByteArray()> contents) override
    {
        pictures_.add(fileName,
                      [contents = std::move(contents)] { return PublishedPictures::Picture{contents(), {}}; });
    }

    // A file of the template, copied as it is.
    void addTemplateFile(const QString& fileName, const QString& path)
    {
        pictures_.add(fileName, [path] { return PublishedPictures::Picture{{}, path}; });
    }

    // A cover, drawn on the pool unless the cache has it.
    void addCover(const QString& fileName, QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch sketch)
    {
        if (hasFile(fileName))
            return;
        pictures_.add(fileName, [this, sketch = std::move(sketch)]() {
            QString cachePath;
            if (!cacheFolder_.isEmpty()) {
                const QString name = coverCacheName(sketch);
                cachePath = cacheFolder_ + QLatin1Char('/') + name;
                {
                    const QMutexLocker usedLocker(&usedLock_);
                    usedCacheNames_.insert(name);
                }
                if (isWholeCachedCover(cachePath)) {
                    reused_.fetch_add(1);
                    return PublishedPictures::Picture{{}, cachePath, true};
                }
            }
            const QByteArray bytes = PublishedPictures::coverPngData(
                QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(sketch), sketch.size);
            drawn_.fetch_add(1);
            if (!cachePath.isEmpty() && storeCachedCover(cachePath, bytes))
                return PublishedPictures::Picture{{}, cachePath, true};
            return PublishedPictures::Picture{bytes, {}};
        });
    }

    // Waits for every picture and puts it into the tree's images folder,
    // in name order.
    bool addToTree(SiteFileTree& tree, const std::shared_ptr<Progress>& progress, Error* error)
    {
        const QString folder = folderName();
        tree.addFolder(folder);
        const bool whole = pictures_.takeAll([&](const QString& name, PublishedPictures::Picture picture) {
            if (progress && progress->isCancelled())
                return false;
            const QString path = folder + QLatin1Char('/') + name;
            if (!picture.path.isEmpty())
                tree.addFileCopiedFrom(path, picture.path,
                                       picture.linkable ? SiteFileTree::Sharing::Link : SiteFileTree::Sharing::Copy);
            else
                tree.addFile(path, picture.bytes);
            return true;
        });
        if (!whole && error)
            *error = cancelled();
        return whole;
    }

    // Pictures not yet begun are not made.
    void stop() { pictures_.stop(); }

    qint64 drawn() const { return drawn_.load(); }
    qint64 reused() const { return reused_.load(); }
    QSet<QString> usedCacheNames() const
    {
        const QMutexLocker locker(&usedLock_);
        return usedCacheNames_;
    }

private:
    const QString cacheFolder_;
    const std::optional<Person> owner_;
    std::atomic<qint64> drawn_{0};
    std::atomic<qint64> reused_{0};
    mutable QMutex usedLock_;
    QSet<QString> usedCacheNames_;
    // Last, so that it is stopped and waited for before the rest goes.
    PublishedPictures pictures_;
};

// `format` with its "%d" places filled by `numbers` in turn.
QString withNumbers(QString format, std::initializer_list<qint64> numbers)
{
    qsizetype from = 0;
    for (const qint64 number : numbers) {
        const qsizetype at = format.indexOf(QLatin1String("%d"), from);
        if (at < 0)
            break;
        const QString text = QString::number(number);
        format.replace(at, 2, text);
        from = at + text.size();
    }
    return format;
}

// The cover sizes a block asks for: every placeholder naming a cover.
QList<int> coverSizesOfBlock(const QString& block)
{
    static const QRegularExpression placeholder(QStringLiteral("\\$([a-z][_0-9a-zA-Z]*)"));
    QList<int> sizes;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(block)) {
        const QString name = match.captured(1);
        if (name.contains(QUTemplateExtensions::CoverImageName, Qt::CaseInsensitive)) {
            const int size = imageSizeForName(name);
            if (!sizes.contains(size))
                sizes.append(size);
        }
    }
    return sizes;
}

class Builder {
public:
    Builder(const HTMLSiteBuilder::Request& request, const std::shared_ptr<Progress>& progress, Error* error)
        : request_(request), progress_(progress), error_(error), images_(request.coverCacheFolder, request.owner)
    {
    }

    ~Builder()
    {
        // Nothing left for the pools to do once the build is over.
        images_.stop();
        if (dumpProgress_)
            dumpProgress_->cancel();
        dumpPool_.waitForDone();
    }

    std::optional<HTMLSiteBuilder::Result> run()
    {
        const QFileInfo root(request_.siteTemplatePath);
        if (!root.isDir())
            return fail(Error::make(HTMLSiteBuilder::ErrorDomain, HTMLSiteBuilder::InvalidTemplateError,
                                    QUHTMLPageTemplate::InvalidTemplateDescription,
                                    QStringLiteral("The template has no site folder \"%1\".")
                                        .arg(request_.siteTemplatePath)));
        if (!request_.coverCacheFolder.isEmpty())
            QDir().mkpath(request_.coverCacheFolder);
        // Pages first counted, to show how far the build has come.
        if (progress_) {
            progress_->setTotalUnitCount(0);
            progress_->setStatusText(QULocalizedString("Preparing to publish"));
        }
        if (!readShelves())
            return std::nullopt;
        if (request_.sharedLibraryFiles)
            startDump();
        HTMLSiteBuilder::Result result;
        if (!processDirectory(request_.siteTemplatePath, QString(), 0, result.tree))
            return std::nullopt;
        if (!images_.addToTree(result.tree, progress_, error_))
            return std::nullopt;
        if (request_.sharedLibraryFiles && !addSharedLibraryFiles(result.tree))
            return std::nullopt;
        if (progress_ && progress_->isCancelled())
            return fail(cancelled());
        pruneCoverCache();
        result.coversDrawn = images_.drawn();
        result.coversReused = images_.reused();
        result.pagesWritten = pagesWritten_;
        return result;
    }

private:
    std::optional<HTMLSiteBuilder::Result> fail(const Error& failure)
    {
        images_.stop();
        if (error_)
            *error_ = failure;
        return std::nullopt;
    }
    bool failed(const Error& failure)
    {
        fail(failure);
        return false;
    }
    bool isCancelled() const { return progress_ && progress_->isCancelled(); }

    // The shelves' items, private ones left out, in each shelf's order, and
    // the shared library's contents, read through a context of this thread.
    bool readShelves()
    {
        ManagedObjectContext context(request_.coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        Error failure;
        std::optional<PublishedShelves::Published> published =
            PublishedShelves::read(request_.shelves, context, true, progress_.get(), &failure);
        if (!published)
            return failed(failure);
        published_ = std::move(*published);
        return true;
    }

    // Copies a template folder into the tree at `prefix`: page templates
    // become pages, "images" folders join the site's images.
    bool processDirectory(const QString& folder, const QString& prefix, int depth, SiteFileTree& tree)
    {
        const QDir directory(folder);
        const QFileInfoList entries =
            directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        // Pages come after the files they stand beside, so a page never
        // takes the name of a file the template brings.
        QStringList pageTemplates;
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (entry.isSymLink())
                continue;  // a template's site holds its own files only
            if (entry.isFile() && name.endsWith(QUHTMLPageTemplate::QUPublisherHTMLTemplateFileExtension)) {
                pageTemplates.append(entry.filePath());
            } else if (name == HTMLSiteBuilder::QUPublisherHTMLImagesDirectoryName && entry.isDir()) {
                if (!processImages(entry.filePath(), QString()))
                    return false;
            } else if (entry.isDir()) {
                if (!processDirectory(entry.filePath(), prefix + name + QLatin1Char('/'), depth + 1, tree))
                    return false;
            } else if (entry.isFile() && !tree.contains(prefix + name)) {
                QFile file(entry.filePath());
                if (!file.open(QIODevice::ReadOnly))
                    return failed(readError(entry.filePath(), file.errorString()));
                tree.addFile(prefix + name, file.readAll());
            }
            if (isCancelled())
                return failed(cancelled());
        }
        for (const QString& page : pageTemplates) {
            if (!processPageTemplate(page, prefix, depth, tree))
                return false;
        }
        return true;
    }

    bool processImages(const QString& folder, const QString& prefix)
    {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                if (!processImages(entry.filePath(), prefix + entry.fileName() + QLatin1Char('/')))
                    return false;
            } else if (entry.isFile()) {
                images_.addTemplateFile(prefix + entry.fileName(), entry.filePath());
            }
        }
        return true;
    }

    bool processPageTemplate(const QString& path, const QString& prefix, int depth, SiteFileTree& tree)
    {
        Error parseError;
        const std::optional<QUHTMLPageTemplate> page = QUHTMLPageTemplate::fromFile(path, &parseError);
        if (!page)
            return failed(parseError);

        QList<QUHTMLShelf> shelves;
        qint64 totalItems = 0;
        for (qsizetype i = 0; i < request_.shelves.size(); ++i) {
            const QList<ManagedObjectID> media = published_.media.value(i);
            if (media.isEmpty())
                continue;
            QUHTMLShelf record(request_.shelves.at(i).name);
            record.setMediaQueue(media);
            totalItems += media.size();
            shelves.append(record);
        }
        QSet<QString> taken;
        for (const QString& existing : tree.filePaths()) {
            if (existing.startsWith(prefix))
                taken.insert(existing.mid(prefix.size()));
        }
        QUHTMLShelf::namePages(shelves, page->mediaPerPage(), taken);
        // A library with nothing to show still gets its first page.
        if (shelves.isEmpty()) {
            const QString name = request_.shelves.isEmpty() ? request_.fullName : request_.shelves.first().name;
            QUHTMLShelf empty(name);
            QList<QUHTMLShelf> one{empty};
            QUHTMLShelf::namePagesOfEmptySite(one, taken);
            shelves = one;
        }
        qint64 totalPages = 0;
        for (const QUHTMLShelf& shelf : shelves)
            totalPages += shelf.pageNames().size();
        if (progress_)
            progress_->setTotalUnitCount(progress_->totalUnitCount() + totalPages);

        const QList<int> coverSizes = coverSizesOfBlock(page->mediumTemplate());
        ManagedObjectContext context(request_.coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        for (const QUHTMLShelf& shelf : shelves) {
            const QStringList navigation = shelf.pageNavigation();
            QUTemplatePageValues values;
            values.shelfName = shelf.name();
            values.fullName = request_.fullName;
            values.totalItems = totalItems;
            values.publishDate = request_.publishDate;
            values.totalPages = int(shelf.pageNames().size());
            values.shelfNavigation = shelf.shelfNavigationStringWithShelves(shelves);
            values.shelfNavigationPopup = shelf.shelfNavigationPopupStringWithShelves(shelves);

            const qint64 perPage = page->mediaPerPage() > 0 ? page->mediaPerPage() : shelf.mediaQueue().size();
            QStringList blocks;
            int pageIndex = 0;
            const auto writePage = [&]() {
                values.currentPage = pageIndex + 1;
                values.pageNavigation = navigation.value(pageIndex);
                if (progress_)
                    progress_->setStatusText(withNumbers(QULocalizedString("Creating page %d of %d..."),
                                                         {pagesWritten_ + 1, totalPages}));
                const QString text = QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(
                    page->pageWithMediumBlocks(blocks), QUTemplateExtensions::pageReplacementDictionary(values),
                    &images_, depth);
                tree.addFile(prefix + shelf.pageNames().value(pageIndex), text.toUtf8());
                blocks.clear();
                ++pageIndex;
                ++pagesWritten_;
                if (progress_)
                    progress_->addCompletedUnitCount(1);
            };
            const QList<ManagedObjectID>& media = shelf.mediaQueue();
            for (qsizetype start = 0; start < media.size(); start += ItemBatchSize) {
                if (isCancelled())
                    return failed(cancelled());
                const QList<ManagedObjectID> batch = media.mid(start, ItemBatchSize);
                if (!readBatch(context, batch))
                    return false;
                for (const ManagedObjectID& id : batch) {
                    const ManagedObject* item = context.objectRegisteredForID(id);
                    // Deleted since the list was taken: left out.
                    if (item && !item->isFault() && !item->isDeleted()) {
                        addCovers(*item, coverSizes);
                        blocks.append(QUHTMLTemplateExtensions::stringByFillingInHTMLTemplateForMedium(
                            page->mediumTemplate(), *item, &images_, depth));
                    }
                    if (blocks.size() >= perPage && pageIndex < shelf.pageNames().size() - 1)
                        writePage();
                }
                context.reset();
            }
            while (pageIndex < shelf.pageNames().size())
                writePage();
        }
        return true;
    }

    bool readBatch(ManagedObjectContext& context, const QList<ManagedObjectID>& batch)
    {
        Error readFailure;
        return PublishedShelves::prefetchItemsAndCovers(context, batch, &readFailure) || failed(readFailure);
    }

    // Promises the item's covers to the image folder before the item pass
    // names them, so each is drawn once, on the pool, or taken from the
    // cache when nothing it is drawn from has changed.
    void addCovers(const ManagedObject& item, const QList<int>& sizes)
    {
        if (sizes.isEmpty())
            return;
        const QString uuid = QUTemplateExtensionsPrivate::textOfValue(
            item.valueForKey(QUAbstractManagedObjectUUIDStringAttributeKey));
        const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(&item);
        for (const int size : sizes) {
            const QString fileName =
                QStringLiteral("%1-%2.png").arg(safeFileBaseName(uuid, QStringLiteral("item"))).arg(size);
            if (images_.hasFile(fileName))
                continue;
            QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch sketch;
            if (holder)
                sketch = holder->fancyCoverSketchWithMaximumSideLengthInPixels(size);
            if (sketch.size.isEmpty())
                sketch.size = QSize(size, size);
            images_.addCover(fileName, std::move(sketch));
        }
    }

    // The shared library's dump, made on a thread of its own (with a read
    // context of its own) while the pages are filled.
    void startDump()
    {
        dumpProgress_ = progress_ ? progress_->makeChild(0) : Progress::create();
        dumpPool_.setMaxThreadCount(1);
        dump_ = QtConcurrent::run(&dumpPool_, [contents = published_.contents, coordinator = request_.coordinator,
                                               progress = dumpProgress_]() {
            Dump made;
            try {
                made.bytes =
                    QUReadOnlySharedLibraryWriter::dumpDataFromStore(contents, coordinator, progress.get(), &made.error);
            } catch (const std::exception& e) {
                made.error = Error::make(HTMLSiteBuilder::ErrorDomain, 0,
                                         QULocalizedString("The library could not be published."),
                                         QString::fromUtf8(e.what()));
            }
            return made;
        });
    }

    bool addSharedLibraryFiles(SiteFileTree& tree)
    {
        if (progress_)
            progress_->setStatusText(QULocalizedString("Writing the shared library..."));
        const Dump dump = dump_.result();
        if (!dump.bytes)
            return failed(dump.error);
        tree.addFile(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryControlFileFilename(), request_.controlFile);
        tree.addFile(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename(), *dump.bytes);
        return true;
    }

    // Covers no page of this site uses are dropped from the cache, so it
    // holds one library's current covers and no more.
    void pruneCoverCache()
    {
        if (request_.coverCacheFolder.isEmpty())
            return;
        const QSet<QString> used = images_.usedCacheNames();
        QDir folder(request_.coverCacheFolder);
        for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) {
            if (!used.contains(name))
                folder.remove(name);
        }
        // Pictures a publish that stopped half-way was still writing.
        for (const QString& name : folder.entryList({QStringLiteral("*.part")}, QDir::Files))
            folder.remove(name);
    }

    const HTMLSiteBuilder::Request& request_;
    std::shared_ptr<Progress> progress_;
    Error* error_;
    SiteImageFolder images_;
    PublishedShelves::Published published_;
    struct Dump {
        std::optional<QByteArray> bytes;
        Error error;
    };
    QThreadPool dumpPool_;
    std::shared_ptr<Progress> dumpProgress_;
    QFuture<Dump> dump_;
    qint64 pagesWritten_ = 0;
};

}  // namespace

std::optional<HTMLSiteBuilder::Result> HTMLSiteBuilder::build(const Request& request,
                                                              const std::shared_ptr<Progress>& progress, Error* error)
{
    Builder builder(request, progress, error);
    return builder.run();
}
