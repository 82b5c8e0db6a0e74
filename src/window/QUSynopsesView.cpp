/*
 * Shows the selected medium's cover, below it the user's own synopsis in a text editor, and below
 * that the stacked synopses of its cache entry. The base class stacks the items; this class
 * reserves the room above them through topOfColumnsWithWidth and puts the editor there after each
 * itemsChanged. The scratch object names the selected medium and loads and stores the user's text,
 * while the details helper says whether that text may be edited. Covers come in by paste or drop
 * and go out by copy, through the two MIME functions.
 */
#include "QUSynopsesView.h"

#include "ArrayController.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LocalizedStrings.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewsView.h"
#include "QURichTextContainerManagedObject.h"
#include "QUUserSynopsisEditingScratchObject.h"
#include "RichTextItemRow.h"
#include "WindowLogging.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

constexpr int UserSynopsisMargin = 8;

const QString TiffMimeType = QStringLiteral("image/tiff");
const QString Jpeg2000MimeType = QStringLiteral("image/jp2");

// The picture types we can read: what Qt's readers take, and JPEG 2000.
bool isReadableImageMimeType(const QString& name)
{
    // Built at the first call and kept, so Qt's readers are asked for their types once.
    static const QStringList types = [] {
        QStringList result;
        for (const QByteArray& type : QImageReader::supportedMimeTypes())
            result.append(QString::fromLatin1(type));
        result += {Jpeg2000MimeType, QStringLiteral("image/x-jp2"), QStringLiteral("image/jpx")};
        return result;
    }();
    return types.contains(name);
}

bool isImageFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (isReadableImageMimeType(type.name()))
        return true;
    // A type that is not listed itself passes when one it derives from is. This judges the type
    // alone; decoding can still fail later.
    const QStringList parents = type.allAncestors();
    return std::any_of(parents.cbegin(), parents.cend(), isReadableImageMimeType);
}

// A web address whose name ends like a picture: the item fetches it.
bool isRemoteImageURL(const QUrl& url)
{
    if (!url.isValid() || url.isLocalFile() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return false;
    // Decided from the name, without fetching anything. path() leaves out the query, so
    // cover.jpg?w=200 still counts as a picture.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(url.path());
    return std::any_of(types.cbegin(), types.cend(),
                       [](const QMimeType& type) { return isReadableImageMimeType(type.name()); });
}

QString wordsSplitPattern()
{
    return QStringLiteral("\\s");
}

}  // namespace

// ---- Pasteboards ---------------------------------------------------------------

QUSynopsesView::CoverSource QUSynopsesView::coverSourceFromMimeData(const QMimeData* mimeData, bool readData)
{
    // Tries three sources in order: a web address, picture data, then local files. With readData
    // false a single zero byte says that something is there, so a drag can be answered without
    // reading a picture; a file then passes by its type alone and may still be refused when it is
    // dropped.
    CoverSource source;
    if (!mimeData)
        return source;
    QUrl url;
    if (mimeData->hasUrls() && !mimeData->urls().isEmpty())
        url = mimeData->urls().first();
    else if (mimeData->hasText())
        url = QUrl(mimeData->text().trimmed(), QUrl::StrictMode);
    // The address goes before picture data offered along with it. Text in strict mode gives an
    // invalid URL when it is not an address, and the search goes on.
    if (isRemoteImageURL(url)) {
        source.url = url;
        return source;
    }
    // The first picture type offered, read as it is.
    const QStringList formats = mimeData->formats();
    for (const QString& format : formats) {
        if (!format.startsWith(QStringLiteral("image/")) || !isReadableImageMimeType(format))
            continue;
        // A format that is announced but delivers no bytes is passed over for the next one.
        source.data = readData ? mimeData->data(format) : QByteArray(1, '\0');
        if (!source.data.isEmpty())
            return source;
    }
    // Else the first picture file among the dropped or copied files.
    if (mimeData->hasUrls()) {
        for (const QUrl& file : mimeData->urls()) {
            if (!file.isLocalFile() || !isImageFile(file.toLocalFile()))
                continue;
            if (!readData) {
                source.data = QByteArray(1, '\0');
                return source;
            }
            QByteArray bytes;
            Error error;
            // A file that breaks the cover's limits or cannot be read is logged, and the next file
            // gets its turn.
            if (ImageReading::readFile(file.toLocalFile(), QUCoverImageManagedObject::imageReadLimits(), &error,
                                       &bytes)) {
                source.data = bytes;
                return source;
            }
            qCInfo(lcWindow).noquote() << "A dropped picture was not taken:" << error.localizedDescription();
        }
    }
    return source;
}

// Offers the cover as TIFF and as JPEG 2000. The caller owns the result, which is null when the
// bytes are empty, cannot be decoded, or could be written in neither format.
QMimeData* QUSynopsesView::mimeDataForCoverData(const QByteArray& stored)
{
    if (stored.isEmpty())
        return nullptr;
    const std::optional<QImage> image = ImageReading::read(stored, QUCoverImageManagedObject::imageReadLimits());
    if (!image || image->isNull())
        return nullptr;
    auto* mimeData = new QMimeData;
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1);  // LZW
    if (writer.write(*image))
        mimeData->setData(TiffMimeType, tiff);
    else
        qCWarning(lcWindow).noquote() << "The cover could not be written as TIFF:" << writer.errorString();
    // Other programs are told JPEG 2000 only when it is: a stored cover of
    // another kind is encoded.
    if (Jpeg2000::sniff(stored) == Jpeg2000::Container::JP2) {
        mimeData->setData(Jpeg2000MimeType, stored);
    } else if (const std::optional<QByteArray> jp2 = Jpeg2000::encodeLossless(*image)) {
        mimeData->setData(Jpeg2000MimeType, *jp2);
    }
    // Reached with nothing inside when both encodings failed; an empty object would wipe the
    // clipboard for no gain.
    if (mimeData->formats().isEmpty()) {
        delete mimeData;
        return nullptr;
    }
    return mimeData;
}

bool QUSynopsesView::isShownSynopsis(const ManagedObject* synopsis)
{
    // The cast also turns away a null pointer and objects of other classes.
    const auto* text = dynamic_cast<const QURichTextContainerManagedObject*>(synopsis);
    if (!text)
        return false;
    if (text->source().startsWith(QStringLiteral("Download")))
        return false;
    static const QRegularExpression whitespace(wordsSplitPattern());
    // Needs at least ten pieces, so nine words with single spaces between them are not shown and
    // ten are. Each whitespace character splits, and the empty pieces between two in a row count
    // as well.
    return text->string().split(whitespace).size() > 9;
}

// ---- The view --------------------------------------------------------------------

QUSynopsesView::QUSynopsesView(QWidget* parent) : QUSimpleStackingCollectionView(parent)
{
    setObjectName(QStringLiteral("synopsesView"));
    setAccessibleName(QULocalizedString("Synopsis"));
    setItemPrototype(&RichTextItemRow::makeForContainer, QSize(200, 60));
    setAcceptDrops(true);
    // Without a medium there is no cover to copy or paste; placeTopViews turns click focus on once
    // there is one.
    setFocusPolicy(Qt::NoFocus);

    scratch_ = new QUUserSynopsisEditingScratchObject(this);
    editor_ = new QTextEdit(this);
    editor_->setObjectName(QStringLiteral("userSynopsisTextView"));
    editor_->setAccessibleName(scratch_->source());
    editor_->setAcceptRichText(true);
    editor_->setTabChangesFocus(true);
    // The editor needs no scroll bars, as userSynopsisHeight makes it as high as its text.
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stays read-only and hidden until editingModeChanged and placeTopViews decide otherwise.
    editor_->setReadOnly(true);
    editor_->hide();
    editor_->installEventFilter(this);
    // The event is posted, not sent, so the document has finished its change before its height is
    // measured.
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
        // The view's height follows the text as it is typed.
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    });
    connect(scratch_, &QUUserSynopsisEditingScratchObject::attributedStringChanged, this,
            &QUSynopsesView::reloadUserSynopsis);
    // Re-stacking can move the space left for the editor, so the editor is placed again each time.
    connect(this, &QUSimpleStackingCollectionView::itemsChanged, this, &QUSynopsesView::placeTopViews);
}

QUSynopsesView::~QUSynopsesView()
{
    // QObject would cut these connections too, but only after this class's own members are gone.
    for (const auto& connection : std::as_const(helperConnections_))
        disconnect(connection);
    // The editing object and the editor are children: they must not call
    // back into a view half destroyed.
    if (scratch_)
        disconnect(scratch_, nullptr, this, nullptr);
    if (editor_) {
        editor_->removeEventFilter(this);
        disconnect(editor_->document(), nullptr, this, nullptr);
    }
}

void QUSynopsesView::setController(ArrayController* controller)
{
    if (controller) {
        // Another item, or its cover changed: the cover is drawn again.
        connect(controller, &ArrayController::selectionChanged, this, &QUSynopsesView::coverMayHaveChanged,
                Qt::UniqueConnection);
        connect(controller, &ArrayController::selectedObjectsChanged, this, &QUSynopsesView::coverMayHaveChanged,
                Qt::UniqueConnection);
    }
    // The scratch object gets the controller before the base does, because imageSize and
    // showsUserSynopsis, on which the top of the columns depends, ask it for the medium.
    scratch_->setController(controller);
    QUSimpleStackingCollectionView::setController(controller);
}

LibraryDocumentDetailsHelper* QUSynopsesView::detailsHelper() const
{
    return detailsHelper_;
}

void QUSynopsesView::setDetailsHelper(LibraryDocumentDetailsHelper* helper)
{
    for (const auto& connection : std::as_const(helperConnections_))
        disconnect(connection);
    helperConnections_.clear();
    detailsHelper_ = helper;
    if (helper)
        helperConnections_.append(connect(helper, &LibraryDocumentDetailsHelper::isEditingDetailViewChanged, this,
                                          &QUSynopsesView::editingModeChanged));
    // Takes up the new helper's state at once instead of waiting for its next signal. No helper
    // counts as not editing.
    editingModeChanged();
}

QUMedia* QUSynopsesView::selectedMedium() const
{
    return scratch_ ? scratch_->selectedMedium() : nullptr;
}

QSize QUSynopsesView::imageSize() const
{
    const QUMedia* medium = selectedMedium();
    if (!medium)
        return {};
    int visibleWidth = width();
    int visibleHeight = height();
    if (QScrollArea* area = enclosingScrollArea()) {
        visibleWidth = area->viewport()->width();
        // Room for the scroll bar is set aside whether it shows or not. With a bar 15 wide, a
        // viewport of 300 without it and one of 285 with it both give 285; otherwise the cover
        // would change size with the bar, and the content height that decides about the bar would
        // change in turn.
        if (area->verticalScrollBar() && area->verticalScrollBar()->isVisible())
            visibleWidth += area->verticalScrollBar()->width();
        visibleWidth -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        visibleHeight = area->viewport()->height();
    }
    const double side = std::min(visibleWidth, visibleHeight);
    const QSizeF inches = medium->realWorldSizeInInches();
    // Written as a negated comparison so that NaN is turned away as well as zero and negative
    // sizes.
    if (side <= 0 || !(inches.width() > 0) || !(inches.height() > 0))
        return {};
    const double factor = std::min(side / inches.width(), side / inches.height());
    return {int(std::rint(inches.width() * factor)), int(std::rint(inches.height() * factor))};
}

bool QUSynopsesView::showsUserSynopsis() const
{
    if (!selectedMedium())
        return false;
    // While editing, an empty text is shown too, so there is a place to type.
    if (detailsHelper_ && detailsHelper_->isEditingDetailView())
        return true;
    const QTextDocument* text = selectedMedium()->userSynopsisAttributedString();
    return text && !text->isEmpty();
}

QList<ManagedObject*> QUSynopsesView::sortedManagedObjectsToInspect() const
{
    ManagedObject* entry = QUReviewsView::sharedCacheEntry(controller());
    // Without a cache entry the list is empty and just the cover and the user's synopsis remain.
    if (!entry)
        return {};
    QList<ManagedObject*> synopses;
    for (ManagedObject* synopsis : entry->toMany(QUAmazonPerCountryCacheEntryManagedObjectSynopsesRelationshipKey)) {
        if (isShownSynopsis(synopsis))
            synopses.append(synopsis);
    }
    SortDescriptor::sort(synopses, sortDescriptors());
    return synopses;
}

int QUSynopsesView::columnWidthForSize(QSize size, qsizetype) const
{
    // One column over the full width, however many items there are.
    return std::max(0, size.width());
}

int QUSynopsesView::userSynopsisHeight(int width) const
{
    // The lower bound keeps a very narrow view from giving the document a negative width.
    const int editorWidth = std::max(width - 2 * UserSynopsisMargin, 40);
    QTextDocument* document = editor_->document();
    // Wraps the document at the width it will have inside the editor, so that its height can be
    // read below. With a width of 300, a frame of 1 and a document margin of 4, the editor is 284
    // wide and the text wraps at 274.
    document->setTextWidth(editorWidth - 2 * (editor_->frameWidth() + int(document->documentMargin())));
    const int lines = editor_->fontMetrics().lineSpacing() * 3;
    // Never lower than three lines, so a short or empty text still leaves a usable field.
    return std::max(int(std::ceil(document->size().height())), lines) + 2 * editor_->frameWidth() + 4;
}

int QUSynopsesView::topOfColumnsWithWidth(int width) const
{
    // A cover 300 high and an editor 60 high put the first item at 300 + 60 + 16 = 376; without
    // the editor it is at 300. placeTopViews has to use the same heights, or the editor would
    // overlap the items.
    int top = imageSize().height();
    if (showsUserSynopsis())
        top += userSynopsisHeight(width) + 2 * UserSynopsisMargin;
    return top;
}

QRect QUSynopsesView::coverRect() const
{
    const QSize size = imageSize();
    if (size.isEmpty())
        return {};
    return {(width() - size.width()) / 2, 0, size.width(), size.height()};
}

void QUSynopsesView::placeTopViews()
{
    const bool show = showsUserSynopsis();
    if (show) {
        editor_->setGeometry(UserSynopsisMargin, imageSize().height() + UserSynopsisMargin,
                             width() - 2 * UserSynopsisMargin, userSynopsisHeight(width()));
    }
    if (editor_->isVisible() != show) {
        // Typed text is committed while the editor still has the focus and its contents, before it
        // disappears.
        if (!show && editor_->hasFocus())
            commitUserSynopsis();
        editor_->setVisible(show);
    }
    setFocusPolicy(selectedMedium() ? Qt::ClickFocus : Qt::NoFocus);
    update();
}

void QUSynopsesView::reloadUserSynopsis()
{
    // The text the user is typing is not replaced under their hands.
    if (editor_->hasFocus() && editor_->document()->isModified())
        return;
    const std::unique_ptr<QTextDocument> text = scratch_->attributedString();
    const QString html = text ? text->toHtml() : QString();
    // Setting the HTML resets the cursor and the undo history, so a text that is already there is
    // left alone.
    if (html != editor_->toHtml()) {
        // Keeps the constructor's contentsChanged handler from posting a layout request for a text
        // that was loaded, not typed; placeTopViews measures it below.
        const QSignalBlocker blocker(editor_->document());
        if (text)
            editor_->setHtml(html);
        else
            editor_->clear();
    }
    // From here on a modified document means text typed by the user, which is what
    // commitUserSynopsis and the check above rely on.
    editor_->document()->setModified(false);
    resetCollectionViewItems();
    placeTopViews();
}

void QUSynopsesView::editingModeChanged()
{
    const bool editing = detailsHelper_ && detailsHelper_->isEditingDetailView();
    // Must come before setReadOnly: commitUserSynopsis does nothing on a read-only editor, and the
    // last typed text would be lost.
    if (!editing)
        commitUserSynopsis();
    editor_->setReadOnly(!editing);
    // The mode decides whether an empty synopsis takes up room, so the items have to be stacked
    // again.
    resetCollectionViewItems();
    placeTopViews();
}

void QUSynopsesView::coverMayHaveChanged()
{
    cover_ = QImage();
    // With no medium remembered, the next paint cannot match the selected one and fetches the
    // picture anew, even if the key is the same.
    coverMedium_ = nullptr;
    update();
}

void QUSynopsesView::commitUserSynopsis()
{
    if (!editor_ || !editor_->document()->isModified() || editor_->isReadOnly())
        return;
    // Cleared before storing, so that a change signal from the scratch object is not held back by
    // reloadUserSynopsis, and a second commit, such as the focus loss after Return, ends at once.
    editor_->document()->setModified(false);
    // The helper saves only when the scratch object reports that it took the text.
    if (scratch_->setAttributedString(editor_->document()) && detailsHelper_)
        detailsHelper_->saveChanges();
}

// ---- The cover well --------------------------------------------------------------

void QUSynopsesView::paintEvent(QPaintEvent* event)
{
    QUSimpleStackingCollectionView::paintEvent(event);
    QUMedia* medium = selectedMedium();
    const QRect rect = coverRect();
    if (!medium || rect.isEmpty())
        return;
    const ManagedObject* cover = medium->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // The cover's UUID and the size, ending in /225x300 for example, so another cover object or a
    // resize fetches a new picture. A medium without a cover object has an empty first part and is
    // still asked for a picture.
    const QByteArray key =
        (cover ? cover->valueForKey(QUAbstractManagedObjectUUIDStringAttributeKey).toString() : QString()).toUtf8()
        + '/' + QByteArray::number(rect.width()) + 'x' + QByteArray::number(rect.height());
    if (coverMedium_ != medium || coverDataKey_ != key) {
        cover_ = medium->fancyCoverImageWithSize(QSizeF(rect.size()));
        coverMedium_ = medium;
        coverDataKey_ = key;
    }
    QPainter painter(this);
    // Drawn before the cover and two pixels larger on each side, so the frame shows around the
    // picture and not across it.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect.adjusted(-2, -2, 2, 2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    if (!cover_.isNull())
        painter.drawImage(rect.topLeft(), cover_);
}

bool QUSynopsesView::copyCover()
{
    QUMedia* medium = selectedMedium();
    if (!medium)
        return false;
    // Copies the plain cover data, not the picture made for display in paintEvent.
    QMimeData* mimeData = mimeDataForCoverData(medium->plainCoverImageData());
    if (!mimeData)
        return false;
    // The clipboard takes ownership of the object.
    QGuiApplication::clipboard()->setMimeData(mimeData);
    return true;
}

bool QUSynopsesView::canTakeCoverFrom(const QMimeData* mimeData) const
{
    // Asked on every drag move, hence the check that does not read the data.
    return selectedMedium() && !coverSourceFromMimeData(mimeData, false).isEmpty();
}

bool QUSynopsesView::pasteCover(const QMimeData* mimeData)
{
    QUMedia* medium = selectedMedium();
    if (!medium)
        return false;
    // Here the data is really read, so this can come up empty although canTakeCoverFrom said yes.
    const CoverSource source = coverSourceFromMimeData(mimeData);
    if (source.isEmpty())
        return false;
    // The item checks the bytes against the cover's limits, registers the
    // undo and saves.
    if (!medium->setCustomCoverFromImageURL(source.data.isEmpty() ? source.url : QUrl(), source.data))
        return false;
    // Drops the kept picture, which paintEvent would otherwise go on using as long as its key
    // stays the same.
    coverMayHaveChanged();
    return true;
}

void QUSynopsesView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyCover();
    } else if (event->matches(QKeySequence::Cut)) {
        cutCover();
    } else if (event->matches(QKeySequence::Paste)) {
        pasteCover(QGuiApplication::clipboard()->mimeData());
    } else {
        QUSimpleStackingCollectionView::keyPressEvent(event);
        return;
    }
    // Accepted even when there was nothing to copy or take, so the key does not travel on to the
    // parent widget.
    event->accept();
}

void QUSynopsesView::mousePressEvent(QMouseEvent* event)
{
    // A click on the cover takes the focus for copy and paste; below it
    // the items are selected as everywhere.
    if (coverRect().contains(event->position().toPoint())) {
        // The base does not see this click, so the selected items stay as they are.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QUSimpleStackingCollectionView::mousePressEvent(event);
}

namespace {

// A drop the well takes is a copy; anything else is refused.
void answerDrop(QDropEvent* event, bool takes)
{
    if (takes) {
        // A source that proposed a move is told that it was a copy, so it does not remove its
        // original.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace

void QUSynopsesView::dragEnterEvent(QDragEnterEvent* event)
{
    // Refusing here means that no move or drop events follow for this drag.
    answerDrop(event, canTakeCoverFrom(event->mimeData()));
}

void QUSynopsesView::dragMoveEvent(QDragMoveEvent* event)
{
    answerDrop(event, canTakeCoverFrom(event->mimeData()));
}

void QUSynopsesView::dropEvent(QDropEvent* event)
{
    // The cover is set first, and the drop is accepted only if that worked.
    answerDrop(event, pasteCover(event->mimeData()));
}

void QUSynopsesView::focusInEvent(QFocusEvent* event)
{
    QUSimpleStackingCollectionView::focusInEvent(event);
    // The focus frame around the cover is drawn in paintEvent, so gaining or losing the focus
    // needs a repaint.
    update();
}

void QUSynopsesView::focusOutEvent(QFocusEvent* event)
{
    QUSimpleStackingCollectionView::focusOutEvent(event);
    update();
}

bool QUSynopsesView::event(QEvent* event)
{
    // Copy, cut and paste in the well are the well's, not the window's
    // commands on the selected items.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // keyPressEvent then handles, instead of triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QUSimpleStackingCollectionView::event(event);
}

bool QUSynopsesView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_) {
        if (event->type() == QEvent::FocusOut) {
            // The event is not swallowed: it goes on to the base below, and the editor still
            // handles its loss of focus.
            commitUserSynopsis();
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool lineBreak = key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !lineBreak) {
                // Return ends the edit, as in every other field of the
                // pane; Shift- or Alt-Return breaks the line.
                commitUserSynopsis();
                if (detailsHelper_)
                    detailsHelper_->setUserRequestsEditingDetailView(false);
                // Swallows the key, otherwise the editor would also insert a line break after the
                // commit.
                return true;
            }
        }
    }
    return QUSimpleStackingCollectionView::eventFilter(watched, event);
}
