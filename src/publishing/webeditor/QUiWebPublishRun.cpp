/*
 * Publishes shelves of items as pages of one site in the editor's domain folder. Run::build()
 * works in memory: it drops the library's old pages from the index, makes the page template,
 * spreads the items over page holders and fills these. Run::write() then puts pages, covers and
 * shared files on disk and replaces the index last, so the index names new files only once they
 * exist. A step that fails throws a StepFailure, which Run::run() catches to undo the files and
 * folders and turn into an Error. The lists filled while paginating steer the filling and the
 * writing.
 */
#include "QUiWebPublishRun.h"

#include "BugReportAddress.h"
#include "KeyValueCoding.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "PublishedPictures.h"
#include "QUTemplateExtensions.h"
#include "QUiWebDomain.h"
#include "QUiWebPageHolder.h"
#include "QUiWebPageTemplate.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <cstdio>

#include <libxml/tree.h>

#include <unistd.h>

using namespace WebEditorXml;

namespace {

// A step of the run that failed: its text, and the error that made it
// fail when there is one.
struct StepFailure {
    // Worded to follow "Error while ", as in "creating pages".
    QString step;
    Error underlying;
};

Error errorForStep(const StepFailure& failure)
{
    // An error from another domain is wrapped, so that the user reads which step failed, and stays
    // reachable as the underlying error. One from this module's own domain is already worded for
    // the user and passes unchanged.
    if (failure.underlying && failure.underlying.domain() != QUiWebDomain::ErrorDomain) {
        Error shown =
            Error::make(QUiWebDomain::ErrorDomain, 0,
                        LocalizedStrings::stringWithFormat(QULocalizedString("Error while %@\n%@"),
                                                           {failure.step, failure.underlying.localizedDescription()}),
                        failure.underlying.localizedFailureReason());
        shown.setUnderlyingError(failure.underlying);
        return shown;
    }
    if (failure.underlying)
        return failure.underlying;
    // No underlying error is known here. The format then ends in a line break with nothing after
    // it, which trimmed() takes off.
    return Error::make(
        QUiWebDomain::ErrorDomain, 0,
        LocalizedStrings::stringWithFormat(QULocalizedString("Error while %@\n%@"), {failure.step, QString()})
            .trimmed(),
        QULocalizedString("A problem occurred while publishing your library to iWeb. Additionally, this problem "
                          "produced no useful error information."),
        QULocalizedString("Try publishing your library again. If you get this same error, please email ")
            + BugReportMailAddress);
}

// Lets a plain map stand in for a medium when the item's text is filled in. It keeps a reference,
// not a copy, so the map must outlive it; fillPages() makes one per item and drops it in the same
// round.
class MapValues : public KeyValueCoding {
public:
    explicit MapValues(const QVariantMap& values) : values_(values) { }
    QVariant valueForKey(const QString& key) const override { return values_.value(key); }

private:
    const QVariantMap& values_;
};

bool isSafeName(const QString& name)
{
    // The names tested here become parts of paths. "A-1.png" passes; an empty name, ".hidden",
    // "a/b" and "a..b" do not.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return safe.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

// F.1: "name[n]" steps after the item's own step, each to the n-th child
// element of that name; stops at the first piece of another form.
Node* elementAtCoverPath(Node* item, const QString& path)
{
    // Anchored at the start, because each round cuts off the step it has matched:
    // "/sf:group[2]/bk:cover[1]" first yields "sf:group" and 2, and leaves "/bk:cover[1]".
    static const QRegularExpression step(QStringLiteral("^/([^/\\[\\]]+)\\[(\\d+)\\]"));
    const qsizetype firstSlash = path.indexOf(QLatin1Char('/'));
    // A path without a slash names the item itself.
    if (firstSlash < 0)
        return item;
    QString rest = path.mid(firstSlash);
    Node* walk = item;
    while (!rest.isEmpty()) {
        const QRegularExpressionMatch match = step.match(rest);
        if (!match.hasMatch())
            break;
        const QString name = match.captured(1);
        int n = match.captured(2).toInt();
        Node* found = nullptr;
        for (Node* child : childElements(walk)) {
            // The count goes down only for children of the right name, as && stops before the
            // decrement otherwise. This matches the counting in the template's pathFrom().
            if (qualifiedName(child) == name && --n == 0) {
                found = child;
                break;
            }
        }
        if (!found)
            break;
        walk = found;
        rest = rest.mid(match.capturedLength());
    }
    return walk;
}

void appendSized(Node* parent, const QString& name, const QString& w, const QString& h)
{
    // Callers pass what a lookup gave them, so a parent that was not found means there is nothing
    // to size.
    if (!parent)
        return;
    Node* element = appendElement(parent, name);
    setAttribute(element, QStringLiteral("sfa:w"), w);
    setAttribute(element, QStringLiteral("sfa:h"), h);
}

QString number(double value)
{
    // Cuts the fraction off and does not round: 149.9 becomes "149".
    return QString::number(qint64(value));
}

void offsetPosition(Node* drawable, double dx, double dy)
{
    Node* position = elementAtPath(drawable, QStringLiteral("sf:geometry/sf:position"));
    if (!position)
        return;
    // The old value loses its fraction before the offset is added, and the sum loses its own:
    // "10.7" moved by 220.5 gives 10 + 220.5, written as "230". A coordinate the drawable does not
    // have is not made up.
    if (hasAttribute(position, QStringLiteral("sfa:x")))
        setAttribute(position, QStringLiteral("sfa:x"),
                     number(qint64(attributeValue(position, QStringLiteral("sfa:x")).toDouble()) + dx));
    if (hasAttribute(position, QStringLiteral("sfa:y")))
        setAttribute(position, QStringLiteral("sfa:y"),
                     number(qint64(attributeValue(position, QStringLiteral("sfa:y")).toDouble()) + dy));
}

bool makeFolder(const QString& path, QStringList* made)
{
    // A folder that was already there is not recorded, so a failed run does not delete it with
    // what it held.
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    made->append(path);
    return true;
}

// Serves a single publish: run() moves the index and the result out at the end. Several members
// are bare pointers into documents or lists owned elsewhere, in the request, the template or the
// holders, so those owners must stay in place while the run lasts.
class Run {
public:
    Run(QUiWebPublishRun::Request& request, Progress* progress) : request_(request), progress_(progress) { }

    std::optional<QUiWebPublishRun::Result> run(Error* error);

private:
    bool cancelled() const { return progress_ && progress_->isCancelled(); }
    void build();
    void paginate();
    void fillPages();
    void coversOfItem(Node* item, const QUiWebPublishRun::Item& medium);
    void write();
    void writeIndex();

    QUiWebPublishRun::Request& request_;
    Progress* progress_;
    // Both nodes belong to the request's index document.
    Node* site_ = nullptr;
    Node* siteNodes_ = nullptr;
    // Where the next page entry goes among the children of the site's nodes; -1 until build() has
    // found a place.
    int insertionIndex_ = -1;
    QStringList reusableIdentifiers_;
    std::unique_ptr<QUiWebPageTemplate> template_;
    std::vector<std::unique_ptr<QUiWebPageHolder>> holders_;
    // Runs in step with pagesByShelf_: paginate() adds one entry to both for every shelf that has
    // items.
    QStringList usedShelfNames_;
    QList<QList<QUiWebPageHolder*>> pagesByShelf_;
    // The items of all shelves in one row, as pointers into the request's shelves. A holder's
    // media list holds indexes into this one.
    QList<QUiWebPublishRun::Item*> items_;
    // Owns the block sharing_ points at, so it has to live until paginate() has handed the block
    // to the index page.
    DocPtr sharingHolder_;
    Node* sharing_ = nullptr;
    QString siteFolder_;
    qint64 totalMedia_ = 0;
    QUiWebPublishRun::Result result_;
    // What this run added to the domain, taken away again when it fails.
    QStringList madeFolders_;
    QStringList madeFiles_;
    // The files it replaced (a page, a cover, a shared-library file of an
    // earlier publish), each kept aside under another name until the run
    // ends: put back when it fails, removed when it succeeds.
    QHash<QString, QString> keptAside_;  // path -> its old file's name
    bool replaceFile(const QString& path, const QByteArray& bytes, Error* failure);
    void putBackWhatWasReplaced();
    void removeWhatWasKeptAside();
    // The covers, drawn while the pages are filled.
    PublishedPictures covers_;
};

std::optional<QUiWebPublishRun::Result> Run::run(Error* error)
{
    try {
        build();
        // The last chance to cancel, since write() does not ask again. A cancel noticed earlier,
        // between two items, arrives as a StepFailure instead.
        if (cancelled()) {
            if (error)
                *error = Error(Error::CocoaErrorDomain, Error::UserCancelledError);
            return std::nullopt;
        }
        write();
    } catch (const StepFailure& failure) {
        covers_.stop();
        // Nothing the run made stays, and what it replaced comes back: the
        // index was not written, and it names the earlier files.
        for (const QString& file : madeFiles_)
            QFile::remove(file);
        putBackWhatWasReplaced();
        // Newest first, so a page's folder goes before the site folder it lies in. Only folders
        // this run made are listed.
        for (auto made = madeFolders_.crbegin(); made != madeFolders_.crend(); ++made)
            QDir(*made).removeRecursively();
        // A cancel thrown by fillPages() is passed on as it is, without the warning and without
        // "Error while" around it, so callers can tell it from a failure.
        if (failure.underlying.domain() == Error::CocoaErrorDomain
            && failure.underlying.code() == Error::UserCancelledError) {
            if (error)
                *error = failure.underlying;
            return std::nullopt;
        }
        qWarning().noquote() << QStringLiteral("Error while %1\n%2").arg(failure.step, failure.underlying.toString());
        if (error)
            *error = errorForStep(failure);
        return std::nullopt;
    }
    // Reached only after the new index is in place. Until then the old files are what a failure
    // would bring back.
    removeWhatWasKeptAside();
    result_.index = std::move(request_.index);
    return std::move(result_);
}

bool Run::replaceFile(const QString& path, const QByteArray& bytes, Error* failure)
{
    // Once the old file is aside, a further write to the same path must not repeat this: the name
    // aside would then hold the run's own file and the earlier one would be lost.
    const bool kept = keptAside_.contains(path);
    if (!kept && QFileInfo(path).isFile()) {
        // A second name for the old file: the atomic write below gives the
        // path a new file and leaves the old one under this name.
        const QString aside = path + QStringLiteral(".before-publishing");
        // A leftover of that name would make link() fail, as it does not replace an existing file.
        QFile::remove(aside);
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0
            && !QFile::copy(path, aside)) {
            if (failure)
                *failure = Error::posix(errno, {}, path);
            return false;
        }
        // Noted only after the second name exists, so putting back does not look for a file that
        // was not kept.
        keptAside_.insert(path, aside);
    } else if (!kept && !QFileInfo::exists(path)) {
        // Noted before the write, so the cleanup also covers a write that fails.
        madeFiles_.append(path);
    }
    return writeFileAtomically(path, bytes, failure);
}

void Run::putBackWhatWasReplaced()
{
    for (auto entry = keptAside_.cbegin(); entry != keptAside_.cend(); ++entry) {
        const QString& path = entry.key();
        const QString& aside = entry.value();
        // rename() takes the place of the run's file in one step. When it fails, the earlier file
        // is still there under its other name, which the warning tells.
        if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) != 0)
            qWarning().noquote() << QStringLiteral("The earlier %1 could not be put back; it is kept as %2")
                                        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside));
    }
    keptAside_.clear();
}

void Run::removeWhatWasKeptAside()
{
    for (const QString& aside : std::as_const(keptAside_))
        QFile::remove(aside);
    keptAside_.clear();
}

void Run::build()
{
    // S.1
    const QString blankPagePath = request_.themePath.isEmpty()
        ? QString()
        : QDir(request_.themePath).filePath(QStringLiteral("Shared/Blank.xml"));
    if (request_.libraryTemplatePath.isEmpty() || blankPagePath.isEmpty() || request_.domainPath.isEmpty())
        throw StepFailure{QStringLiteral("calculating template paths"), {}};
    Doc* index = request_.index.get();
    if (!index)
        throw StepFailure{QStringLiteral("loading iWeb index"), {}};

    // S.2 The library's old pages leave the site; their identifiers are
    // given to the new pages in order, so publishing the same library again
    // gives the same files.
    site_ = QUiWebDomain::siteNamed(index, request_.siteName);
    siteNodes_ = elementForName(site_, QStringLiteral("bl:site-nodes"));
    if (!site_ || !siteNodes_)
        throw StepFailure{QStringLiteral("finding existing library pages"), {}};
    const QList<Node*> old = QUiWebDomain::libraryPagesOfSite(index, site_);
    // Read while the old page is still in the tree; the new entries will start at this place.
    if (!old.isEmpty())
        insertionIndex_ = indexAmongSiblings(old.first());
    for (Node* page : old) {
        const QString identifier = attributeValue(
            elementAtPath(page, QStringLiteral("bl:metadata/bl:MDUUID/bl:string")), QStringLiteral("sfa:string"));
        // An identifier becomes part of a folder and a file name, hence the test. One found twice
        // is taken once, or two new pages would write to the same file.
        if (isSafeName(identifier) && !reusableIdentifiers_.contains(identifier))
            reusableIdentifiers_.append(identifier);
    }
    // Last first: a page found inside another (as in a damaged index) is
    // gone before the page that holds it takes it along.
    for (auto page = old.crbegin(); page != old.crend(); ++page)
        remove(*page);

    // S.3 The new index page will be the only active page.
    {
        XPath xpath(index);
        // Covers every site in the index, not just the one being published. The query selects the
        // attributes themselves, so their values can be set directly.
        for (Node* active : xpath.nodes(
                 QStringLiteral("//bl:site-page/bl:metadata/bl:MDActive/bl:number[@sfa:number != 0]/@sfa:number"),
                 nullptr, QStringLiteral("Getting active nodes")))
            setStringValue(active, QStringLiteral("0"));
    }

    // S.5 The theme's blank page.
    Error failure;
    // The same Error serves steps S.5 to S.7: whichever call fails fills it, and the throw after
    // that call passes it on.
    std::optional<QByteArray> blankData = QUiWebDomain::dataForPotentiallyZippedFile(blankPagePath, &failure);
    DocPtr blank =
        blankData ? QUiWebPageTemplate::blankPageFromData(*blankData, request_.themeName, &failure) : DocPtr();
    if (!blank)
        throw StepFailure{QStringLiteral("loading iWeb template XML document"), failure};

    // S.6 The library template.
    QFile libraryFile(QDir(request_.libraryTemplatePath).filePath(QUiWebPublishRun::TemplateIndexSubpath));
    DocPtr library;
    if (libraryFile.open(QIODevice::ReadOnly))
        library = parse(libraryFile.readAll(), &failure, Whitespace::Drop);
    else
        failure = Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError, libraryFile.errorString());
    if (!library)
        throw StepFailure{QStringLiteral("loading library template XML document"), failure};

    // S.7
    template_ = QUiWebPageTemplate::make(std::move(blank), std::move(library), &failure);
    if (!template_)
        throw StepFailure{QStringLiteral("making the page template"), failure};
    // Made before paginate(), which gives it to the first page. Without a phrase and a control
    // file name sharing_ stays null.
    if (!request_.googlePhrase.isEmpty() || !request_.controlFileName.isEmpty())
        sharing_ = sharingBlock(&sharingHolder_, template_->pageTemplateDocument(), request_.googlePhrase,
                                request_.controlFileName, request_.sharingFileName);

    // S.8
    const int children = indexAmongSiblings(siteNodes_->last) + (siteNodes_->last ? 1 : 0);
    // Without old pages the new ones go to the end: when the last child has index 6, they start at
    // 7. A place beyond the end, possible now that the old pages are gone, is brought back to it.
    if (insertionIndex_ < 0 || insertionIndex_ > children)
        insertionIndex_ = children;

    // S.9 to S.11
    paginate();
    // Happens when no shelf has items, since empty shelves get no page.
    if (holders_.empty())
        throw StepFailure{QStringLiteral("paginating: There are no pages!"), {}};
    // Comes after paginate() because each bar links to the pages of the other shelves, so all of
    // them must exist with their names.
    appendNavigationToPageHolders(pagesByShelf_, usedShelfNames_, *template_);
    fillPages();

    // S.12
    const QString siteFolder = QUiWebDomain::siteFolderName(index, site_);
    if (siteFolder.isEmpty())
        throw StepFailure{QStringLiteral("getting path to site folder"), {}};
    siteFolder_ = QDir(request_.domainPath).filePath(siteFolder);
}

void Run::paginate()
{
    // Rows times columns. Three rows and two columns give 6 per page; zero rows give 0, which
    // below means a single page for the whole shelf.
    const int perPage = template_->mediaPerColumn() * template_->numberOfColumns();
    for (QUiWebPublishRun::Shelf& shelf : request_.shelves) {
        totalMedia_ += shelf.items.size();
        if (shelf.items.isEmpty())
            continue;
        QString unique = shelf.name;
        // Names must differ between shelves. A second "Music" becomes "Music-1", a third
        // "Music-2".
        for (int n = 1; usedShelfNames_.contains(unique); ++n)
            unique = QStringLiteral("%1-%2").arg(shelf.name).arg(n);
        usedShelfNames_.append(unique);
        const qsizetype count = shelf.items.size();
        // Division rounded up: 13 items at 6 per page give (13 + 5) / 6 = 3 pages, holding 6, 6
        // and 1.
        const qsizetype pages = perPage > 0 ? (count + perPage - 1) / perPage : 1;
        QList<QUiWebPageHolder*> shelfPages;
        for (qsizetype i = 0; i < pages; ++i) {
            // Old identifiers are used up in order. Once they run out, the empty text makes the
            // holder choose a new one.
            const QString reused = reusableIdentifiers_.isEmpty() ? QString() : reusableIdentifiers_.takeFirst();
            auto holder = std::make_unique<QUiWebPageHolder>(template_->pageTemplateDocument(), reused);
            // The first page of the whole run is the site's index page and keeps the name that
            // role gives it. Other pages are called after their shelf: "Music", then "Music 2" and
            // "Music 3".
            if (holders_.empty())
                holder->setAsIndexPage(sharing_);
            else
                holder->setName(i == 0 ? unique : QStringLiteral("%1 %2").arg(unique).arg(i + 1));
            const qsizetype first = perPage > 0 ? i * perPage : 0;
            const qsizetype length = perPage > 0 ? std::min<qsizetype>(perPage, count - first) : count;
            for (qsizetype k = first; k < first + length; ++k) {
                // The size before the append is the index the item is about to get.
                holder->media.append(int(items_.size()));
                items_.append(&shelf.items[k]);
            }
            // Raising the index each time keeps the entries in page order.
            moveInto(holder->indexPageElement(), siteNodes_, insertionIndex_++);
            shelfPages.append(holder.get());
            holders_.push_back(std::move(holder));
        }
        pagesByShelf_.append(shelfPages);
    }
}

void Run::coversOfItem(Node* item, const QUiWebPublishRun::Item& medium)
{
    // Every cover is found before any takes its image's place (the paths
    // count the covers before them, which would be gone by then), and the
    // last is done first, so that a cover inside another is done before
    // the one that holds it goes.
    QList<Node*> covers;
    for (const QString& path : template_->coverXPaths()) {
        Node* cover = elementAtCoverPath(item, path);
        // A path that leads nowhere can end at the item itself, which is the root of its document
        // and cannot be replaced by an image. Prepending turns the order round, as the comment
        // above asks.
        if (cover && cover != item && !covers.contains(cover))
            covers.prepend(cover);
    }
    for (Node* cover : std::as_const(covers)) {
        double w = attributeValue(cover, QStringLiteral("sfa:w")).toDouble();
        double h = attributeValue(cover, QStringLiteral("sfa:h")).toDouble();
        const QSizeF real = medium.realWorldSizeInInches;
        // A template may fix one side and leave the other 0, to follow the shape of the real
        // object. A width of 100 for a medium of 5 by 7.5 inches gives a height of 150. When both
        // sides are given, or the known inch measure is 0, the numbers stay.
        if (w != 0 && h == 0 && real.width() != 0) {
            h = w * (real.height() / real.width());
            setAttribute(cover, QStringLiteral("sfa:h"), number(h));
        } else if (w == 0 && h != 0 && real.height() != 0) {
            w = std::round(h * (real.width() / real.height()));
            setAttribute(cover, QStringLiteral("sfa:w"), number(w));
        }
        // The size is part of the name, so the same medium at two sizes gives two files, while
        // covers of equal size share one.
        const QString name = QString::asprintf("%s-%.0fx%.0f.png", qUtf8Printable(medium.uuid), w, h);
        if (!isSafeName(name))
            continue;
        if (!covers_.contains(name)) {
            // The page points at the cover whatever happens: one that
            // cannot be drawn is the grey square of its place.
            std::function<QImage()> drawing = medium.cover ? medium.cover(int(std::max(w, h))) : nullptr;
            const QSize place{int(w), int(h)};
            // The closure owns all it needs, the function and the size, and holds no reference to
            // the item or to locals of this loop.
            covers_.add(name, [drawing = std::move(drawing), place] {
                return PublishedPictures::Picture{
                    PublishedPictures::coverPngData(drawing ? drawing() : QImage(), place), {}};
            });
        }
        // Read again from the cover, so that a side worked out above is included.
        const QString sw = attributeValue(cover, QStringLiteral("sfa:w"));
        const QString sh = attributeValue(cover, QStringLiteral("sfa:h"));
        Node* image = elementForName(cover, QStringLiteral("sf:image"));
        if (!image)
            continue;
        Node* geometry = elementForName(image, QStringLiteral("sf:geometry"));
        appendSized(geometry, QStringLiteral("sf:naturalSize"), sw, sh);
        appendSized(geometry, QStringLiteral("sf:size"), sw, sh);
        Node* unfiltered = elementForName(image, QStringLiteral("sf:unfiltered"));
        appendSized(unfiltered, QStringLiteral("sf:size"), sw, sh);
        if (Node* data = elementForName(unfiltered, QStringLiteral("sf:data"))) {
            const QString where = QUiWebPublishRun::CoversFolderName + QLatin1Char('/') + name;
            setAttribute(data, QStringLiteral("sf:path"), where);
            setAttribute(data, QStringLiteral("sf:displayname"), where);
        }
        if (Node* extent = elementAtPath(image, QStringLiteral("sf:filtered-image/sf:extent"))) {
            Node* rect = appendElement(extent, QStringLiteral("sfa:rect"));
            setAttribute(rect, QStringLiteral("sfa:w"), sw);
            setAttribute(rect, QStringLiteral("sfa:h"), sh);
            setAttribute(rect, QStringLiteral("sfa:x"), QStringLiteral("0"));
            setAttribute(rect, QStringLiteral("sfa:y"), QStringLiteral("0"));
        }
        // The image leaves the cover before the cover is removed, since it would be freed with it.
        // It lands at the cover's own index and so keeps its place in the stacking of the drawing.
        moveInto(image, cover->parent, indexAmongSiblings(cover));
        remove(cover);
    }
}

void Run::fillPages()
{
    QElapsedTimer clock;
    clock.start();
    const int columns = template_->numberOfColumns();
    // A page width of 700 with a right padding of 40 and 3 columns gives columns of 220. Kept as a
    // double, so that the remainder is not lost in every column.
    const double columnWidth = double(template_->pageWidth() - template_->paddingUpperRight().width()) / columns;
    qint64 done = 0;
    if (progress_) {
        progress_->setIndeterminate(false);
        progress_->setTotalUnitCount(totalMedia_);
    }
    for (const auto& holder : holders_) {
        // Belongs to the holder's copy of the page. Without a layer the items are still built, and
        // so their covers are added, but they are not placed.
        Node* layer = holder->mainLayer();
        int k = 0;
        for (int itemIndex : holder->media) {
            if (cancelled())
                throw StepFailure{QStringLiteral("creating pages"),
                                  Error(Error::CocoaErrorDomain, Error::UserCancelledError)};
            // Items are read in batches just before use. The holders are visited in the order
            // paginate() filled them, so the index rises by one from 0 and each batch is read
            // before its first item is needed. The reader gets pointers, so what it fills in is
            // seen through items_.
            if (itemIndex % QUiWebPublishRun::ItemBatchSize == 0 && request_.readItems) {
                Error failure;
                if (!request_.readItems(items_.mid(itemIndex, QUiWebPublishRun::ItemBatchSize), &failure))
                    throw StepFailure{QStringLiteral("reading items"), failure};
            }
            const QUiWebPublishRun::Item& medium = *items_[itemIndex];
            if (progress_) {
                progress_->setStatusText(
                    LocalizedStrings::stringWithFormat(QULocalizedString("Creating medium %@ of %@..."),
                                                       {QString::number(done + 1), QString::number(totalMedia_)}));
                progress_->setCompletedUnitCount(done);
            }
            QString text = template_->itemTemplateString();
            // Done before the medium's own values are put in, so the replacement does not touch
            // their text.
            text.replace(QUiWebPageTemplate::QUiWebUUIDReplacementToken, medium.uuid);
            const MapValues values(medium.values);
            // The medium itself is asked when there is one, the map of values otherwise.
            text = QUTemplateExtensions::stringByFillingInPropertyVariablesFromMedium(
                text, medium.medium ? *medium.medium : static_cast<const KeyValueCoding&>(values), true);
            Error failure;
            DocPtr itemDocument = parse(text.toUtf8(), &failure);
            if (!itemDocument)
                throw StepFailure{QStringLiteral("creating iWeb XML from template string"), failure};
            Node* item = rootElement(itemDocument.get());
            coversOfItem(item, medium);
            // With 3 columns, k = 4 is column 1 of row 1, both from 0. For a left padding of 20
            // and a column width of 220 that gives x = 240; y is the top padding plus one row
            // height. k / columns has to stay a whole-number division, or the row would get a
            // fraction.
            const double x = template_->paddingLowerLeft().width() + (k % columns) * columnWidth;
            const double y = template_->paddingUpperRight().height() + (k / columns) * template_->rowHeight();
            // Goes over a list made beforehand, so moving a child to the page does not break the
            // loop. The item element stays behind and goes with its document.
            for (Node* child : childElements(item)) {
                offsetPosition(child, x, y);
                if (layer)
                    moveInto(child, layer);
            }
            ++k;
            ++done;
        }
        if (Node* magic = template_->magicElement(); magic && layer) {
            // A copy, since the template's drawable is needed again for the next page.
            Node* copy = copyNode(magic, magic->doc);
            moveInto(copy, layer);
            // Set below the last row, a part-filled one included: 7 items in 3 columns take ceil(7
            // / 3) = 3 rows. With rows of 200, a top padding of 50 and a bottom padding of 30, y
            // is 680. The cast to double matters, as 7 / 3 in whole numbers would be 2.
            if (Node* position = elementAtPath(copy, QStringLiteral("sf:geometry/sf:position")))
                setAttribute(position, QStringLiteral("sfa:y"),
                             number(template_->paddingLowerLeft().height() + template_->paddingUpperRight().height()
                                    + std::ceil(double(k) / columns) * template_->rowHeight()));
        }
    }
    if (progress_)
        progress_->setCompletedUnitCount(done);
    qInfo("Iterated over %lld items in %lf seconds", static_cast<long long>(done), clock.elapsed() / 1000.0);
}

void Run::write()
{
    // From here on the run is not cancelled: it finishes what it writes.
    if (progress_) {
        progress_->setIndeterminate(true);
        progress_->setStatusText(QULocalizedString("Writing files..."));
    }
    Error failure;
    const QDir domain(request_.domainPath);

    // S.4 The theme's pictures the pages use, where the editor finds them.
    const QDir shared(QDir(request_.themePath).filePath(QStringLiteral("Shared")));
    QSet<QString> imageTypes;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        imageTypes.insert(QString::fromLatin1(format).toLower());
    for (const QFileInfo& file : shared.entryInfoList(QDir::Files)) {
        // A picture already in the domain under this name is left as it is and not noted as made,
        // so a failed run does not remove it.
        if (!imageTypes.contains(file.suffix().toLower()) || domain.exists(file.fileName()))
            continue;
        // The canonical path follows a symbolic link, so the picture's bytes are copied and not a
        // link.
        QFile source(file.canonicalFilePath());
        if (!source.open(QIODevice::ReadOnly)
            || !writeFileAtomically(domain.filePath(file.fileName()), source.readAll(), &failure))
            throw StepFailure{QStringLiteral("copying iWeb template resources"), failure};
        madeFiles_.append(domain.filePath(file.fileName()));
    }

    // S.14 The pages.
    if (!makeFolder(siteFolder_, &madeFolders_))
        throw StepFailure{QStringLiteral("creating folder for page"), Error::posix(errno, {}, siteFolder_)};
    for (const auto& holder : holders_) {
        // The folder and the file in it share this name. With a reused identifier it is the
        // earlier page's path, which is why the write goes through replaceFile().
        const QString name = QStringLiteral("site-page-") + holder->uuidString();
        const QString folder = QDir(siteFolder_).filePath(name);
        if (!makeFolder(folder, &madeFolders_))
            throw StepFailure{QStringLiteral("creating folder for page"), Error::posix(errno, {}, folder)};
        if (!replaceFile(QDir(folder).filePath(name + QStringLiteral(".xml")), serialize(holder->pageDocument()),
                         &failure))
            throw StepFailure{QStringLiteral("writing site page"), failure};
        ++result_.pagesWritten;
    }

    // S.15 to S.17 Covers and the shared-library files.
    const QString coversFolder = domain.filePath(QUiWebPublishRun::CoversFolderName);
    if (!makeFolder(coversFolder, &madeFolders_))
        throw StepFailure{QStringLiteral("creating cover directory"), Error::posix(errno, {}, coversFolder)};
    const QString sharingFolder = domain.filePath(QUiWebPublishRun::SharingFolderName);
    if (!makeFolder(sharingFolder, &madeFolders_))
        throw StepFailure{QStringLiteral("creating shared directory"), Error::posix(errno, {}, sharingFolder)};
    const bool coversWritten = covers_.takeAll([&](const QString& name, PublishedPictures::Picture cover) {
        if (!replaceFile(QDir(coversFolder).filePath(name), cover.bytes, &failure))
            return false;
        ++result_.coversWritten;
        return true;
    });
    if (!coversWritten)
        throw StepFailure{QStringLiteral("writing covers"), failure};
    // The names come from the request and not from this run, so they are tested before they become
    // paths.
    for (const auto& [name, data] : request_.sharingFiles) {
        if (!isSafeName(name) || !replaceFile(QDir(sharingFolder).filePath(name), data, &failure))
            throw StepFailure{QStringLiteral("writing shared library files"), failure};
    }

    // S.18 and S.19 Last, the index.
    writeIndex();
}

void Run::writeIndex()
{
    Error failure;
    const QString indexPath = QUiWebDomain::indexPath(request_.domainPath);
    const QString fresh = indexPath + QStringLiteral(".publishing");
    // The complete index is written beside the old one first. If that fails, for lack of room for
    // example, neither the plain nor the compressed index has been touched.
    if (!writeFileAtomically(fresh, serialize(request_.index.get()), &failure))
        throw StepFailure{QStringLiteral("writing iWeb index file"), failure};
    // The editor and our reader prefer the compressed index: it moves aside
    // under a time-stamped name before the new plain one takes its place.
    const QString zipped = indexPath + QStringLiteral(".gz");
    if (QFileInfo::exists(zipped)) {
        // A negative value in the request means the clock is read instead. "%lf" writes six
        // decimals, so 12.5 ends the name in ".gz.12.500000".
        const double seconds = request_.referenceDateSeconds >= 0
            ? request_.referenceDateSeconds
            : QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
        const QString aside = zipped + QLatin1Char('.') + QString::asprintf("%lf", seconds);
        if (std::rename(QFile::encodeName(zipped).constData(), QFile::encodeName(aside).constData()) != 0) {
            // Saved at once, because the calls that tidy up may change errno before the error is
            // made from it.
            const int saved = errno;
            QFile::remove(fresh);
            throw StepFailure{QStringLiteral("moving aside original gzipped iWeb index file"),
                              Error::posix(saved, {}, zipped)};
        }
        result_.movedAsideIndexPath = aside;
    }
    // The step that makes the publish count: from here the index names the new files, and nothing
    // after it in the run throws. If it fails, the compressed index gets its name back, so the
    // editor finds the index it had.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(indexPath).constData()) != 0) {
        const int saved = errno;
        if (!result_.movedAsideIndexPath.isEmpty())
            std::rename(QFile::encodeName(result_.movedAsideIndexPath).constData(),
                        QFile::encodeName(zipped).constData());
        QFile::remove(fresh);
        throw StepFailure{QStringLiteral("writing iWeb index file"), Error::posix(saved, {}, indexPath)};
    }
}

}  // namespace

std::optional<QUiWebPublishRun::Result> QUiWebPublishRun::run(Request request, Progress* progress, Error* error)
{
    // Run keeps a reference to the request, which is a parameter of this function and so outlives
    // it.
    Run run(request, progress);
    return run.run(error);
}
