/*
 * Turns drags, pasted links and scans into filing, copying, lending or checking in. For the
 * program's own items, validateDrop must run before acceptDrop: it stores the approved operation,
 * and acceptDrop picks its branch from that stored value. Data without our media format takes a
 * separate path: outsideItemUrls filters it, and what is left goes to the document's scanner or
 * file import. The handlers for our own items close each undo group they open and then save, while
 * scanMediumOntoShelves leaves both grouping and saving to its caller.
 */
#include "LibraryDrops.h"

#include "CatalogueStores.h"
#include "DocumentLogging.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocument.h"
#include "LibraryMediaCommands.h"
#include "LibraryMediaPasteboard.h"
#include "LocalizedStrings.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUSpeechManager.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "UPCAndEANAndISBN.h"
#include "UndoManager.h"

#include <QMimeData>
#include <QUrlQuery>

namespace {

QString titleOf(const ManagedObject* medium)
{
    return medium ? medium->valueForKey(QStringLiteral("title")).toString() : QString();
}

// A null shelf gives false: the cast fails first, so isKindOfEntity is never called on it.
bool isLibraryRoot(const ManagedObject* shelf)
{
    return dynamic_cast<const QULibraryManagedObject*>(shelf) && !shelf->isKindOfEntity(QUBonjourFriendEntityName);
}

// Pieces of `text` between separators: anything but A-Z, digits, "-" and
// a lower-case "x" (an ISBN's check digit).
QString firstItemNumberIn(const QString& text)
{
    QString piece;
    // Tests the piece gathered so far and empties it, so that the next one starts afresh. Two
    // separators in a row leave an empty piece, which is skipped without a lookup.
    auto tryPiece = [&]() -> QString {
        if (piece.isEmpty())
            return {};
        const QString found = UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(piece);
        piece.clear();
        return found;
    };
    for (const QChar c : text) {
        // Lower-case letters other than "x" split the text, which takes the words of a link apart:
        // "/Some-Book/dp/0306406152" is tried as "S", "-B" and then "0306406152". The first piece
        // the lookup accepts wins.
        const bool kept = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'x';
        if (kept) {
            piece.append(c);
            continue;
        }
        if (const QString found = tryPiece(); !found.isEmpty())
            return found;
    }
    // A number at the very end has no separator after it, so the last piece is tried here.
    return tryPiece();
}

}  // namespace

// The document is borrowed and never deleted here. It may be null: the public methods that act on
// it test for that first, and the private handlers rely on that test.
LibraryDrops::LibraryDrops(LibraryDocument* document) : document_(document) { }

bool LibraryDrops::save()
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    return context && context->processPendingChangesAndSave();
}

// Items from the item views

LibraryDrops::Validation LibraryDrops::validateDrop(const QMimeData* data, QUShelf* proposed, bool onRow,
                                                    bool copyModifier, const ParentOf& parentOf)
{
    // Cleared before any check, so a refused drop leaves None behind. acceptDrop then has no
    // branch that acts, even if an earlier position of the same drag had been approved.
    lastApprovedDragOperation_ = None;
    if (!document_ || !proposed || !onRow || proposed->isDeleted())
        return {};
    // Null data also takes this way and is refused, since it yields no URLs.
    if (!data || !data->hasFormat(LibraryMediaPasteboard::MediaIDsType)) {
        const Validation outside = validateOutsideDrop(data, proposed);
        lastApprovedDragOperation_ = outside.operation;
        return outside;
    }
    const QList<QUMedia*> media =
        LibraryMediaPasteboard::mediaFromMimeData(data, document_->libraryManagedObjectContext());
    if (media.isEmpty())
        return {};
    ManagedObject* library = document_->library();
    // Every item must belong to a library (the user's or a friend's); the
    // source is the one they share, or mixed.
    ManagedObject* source = nullptr;
    // The source stays the first owner found, and one differing owner sets the flag for good:
    // owners A, A, B give source A and mixed true.
    bool mixed = false;
    for (const QUMedia* medium : media) {
        ManagedObject* owner = medium->rootShelf();
        if (!isLibraryRoot(owner))
            return {};
        if (!source)
            source = owner;
        else if (owner != source)
            mixed = true;
    }
    QURootShelfManagedObject* targetRoot = proposed->rootShelf();
    if (!targetRoot || targetRoot->isKindOfEntity(QUiTunesShelvesHeaderShelfEntityName)
        || targetRoot->isKindOfEntity(QUBonjourFriendEntityName) || proposed->isKindOfEntity(QUBonjourFriendEntityName))
        return {};
    // Filing is the one case where a user shelf keeps the drop on its own row. It needs every item
    // to be the library's own and no copy modifier. A drag that mixes in a friend's item falls
    // through and is moved to the library's row, where it counts as lending or checking in.
    if (dynamic_cast<QUYourShelf*>(proposed) && targetRoot == library && !mixed && source == library && !copyModifier) {
        lastApprovedDragOperation_ = Link;
        return {Link, proposed};
    }
    // Copies are made into the user's library only, so the modifier over a friend's row refuses
    // the drop instead of turning it into a loan.
    if (copyModifier && targetRoot != library)
        return {};
    // The borrowed items shelf stays the target as it is; lendOrReturn works out its owner later.
    QUShelf* target = proposed;
    if (!dynamic_cast<QUBorrowedItemsShelfManagedObject*>(proposed)) {
        // Up the outline to the row of the target's owner; user shelves sit
        // under their header rather than the library's row, and go to the
        // library's row all the same.
        target = proposed;
        // Ends at the owner's row or past the top of the outline. Without a parentOf function the
        // first step already gives null, and the fallback below picks the owner directly.
        while (target && target != targetRoot)
            target = parentOf ? parentOf(target) : nullptr;
        if (!target)
            target = targetRoot;
    }
    lastApprovedDragOperation_ = copyModifier ? Copy : Link;
    return {lastApprovedDragOperation_, target};
}

// The target should be the row that validateDrop returned, not the one under the pointer, because
// the stored operation was approved for that row. The stored operation is not cleared afterwards.
bool LibraryDrops::acceptDrop(const QMimeData* data, QUShelf* target, bool onRow)
{
    if (!document_ || !target || !onRow || target->isDeleted())
        return false;
    if (!data || !data->hasFormat(LibraryMediaPasteboard::MediaIDsType))
        return lastApprovedDragOperation_ != None && acceptOutsideDrop(data, target);
    const QList<QUMedia*> media =
        LibraryMediaPasteboard::mediaFromMimeData(data, document_->libraryManagedObjectContext());
    if (media.isEmpty())
        return false;
    const bool ownerRow = isLibraryRoot(target) || dynamic_cast<QUBorrowedItemsShelfManagedObject*>(target);
    if (!ownerRow) {
        // A row that is no owner's can only be filed on, so a Copy approval is refused here, as is
        // any shelf that is not a user shelf.
        if (!dynamic_cast<QUYourShelf*>(target) || lastApprovedDragOperation_ != Link)
            return false;
        return fileOnShelf(media, target);
    }
    if (lastApprovedDragOperation_ == Copy)
        return copyIntoLibrary(media);
    if (lastApprovedDragOperation_ == Link)
        return lendOrReturn(media, target);
    return false;
}

bool LibraryDrops::fileOnShelf(const QList<QUMedia*>& media, QUShelf* shelf)
{
    UndoManager* undo = document_->undoManager();
    const QSet<ManagedObject*> present = shelf->media();
    bool changed = false;
    // One item not yet on the shelf is enough to go on. If all are there already, the method
    // returns before an undo group is opened or anything is saved.
    for (QUMedia* medium : media)
        changed = changed || !present.contains(medium);
    if (!changed)
        return false;
    if (undo)
        undo->beginUndoGrouping();
    // Must come before the items are added, while the shelf still holds its former contents.
    LibraryMediaCommands::registerShelfMediaUndo(shelf, undo);
    for (QUMedia* medium : media)
        shelf->addToMany(medium, QUShelfMediaRelationshipKey);
    if (undo) {
        // The wording follows the number of items dragged, not the number newly added: three items
        // of which two were already there still read "Add Items".
        undo->setActionName((media.size() == 1 ? QULocalizedString("Add Item to \"%1\" Shelf")
                                               : QULocalizedString("Add Items to \"%1\" Shelf"))
                                .arg(shelf->nameAndIconAndCount()));
        undo->endUndoGrouping();
    }
    // Filed like every other drop: saved at once, so a crash does not lose it.
    save();
    return true;
}

bool LibraryDrops::copyIntoLibrary(const QList<QUMedia*>& media)
{
    UndoManager* undo = document_->undoManager();
    if (undo)
        undo->beginUndoGrouping();
    int copies = 0;
    for (QUMedia* medium : media) {
        // A null result means that this item gave no copy; the others are still tried.
        if (medium->mediumFromAddingThisToLibrary())
            ++copies;
    }
    if (undo) {
        if (copies > 0)
            undo->setActionName(media.size() == 1 ? QULocalizedString("Copy %1").arg(media.first()->bestKnownTitle())
                                                  : QULocalizedString("Copy Items"));
        // Closed even when nothing was copied, to match the group opened above; only the name is
        // left out then.
        undo->endUndoGrouping();
    }
    save();
    return copies > 0;
}

bool LibraryDrops::lendOrReturn(const QList<QUMedia*>& media, QUShelf* target)
{
    UndoManager* undo = document_->undoManager();
    // The borrowed items shelf stands for the owner above it. Any other target has to be an
    // owner's row itself, otherwise the drop is refused before an undo group is opened.
    QURootShelfManagedObject* borrower = dynamic_cast<QUBorrowedItemsShelfManagedObject*>(target)
        ? target->rootShelf()
        : dynamic_cast<QURootShelfManagedObject*>(target);
    if (!borrower)
        return false;
    if (undo)
        undo->beginUndoGrouping();
    int returned = 0;
    int lent = 0;
    for (QUMedia* medium : media) {
        const ManagedObject* oldLoan = medium->loan();
        // Read before loanWithMedium, which can change the loan; the counts below compare the
        // borrower before with the one after.
        ManagedObject* oldBorrower = oldLoan ? oldLoan->toOne(QULoanBorrowerRelationshipKey) : nullptr;
        QULoan* loan = QULoan::loanWithMedium(medium, borrower, true);
        // An item that had a borrower and now has no loan was returned. One whose loan names a new
        // borrower was lent, including one passed from friend A to friend B. An item that stays
        // with the same borrower counts as neither, so dropping it again reports no change.
        if (oldBorrower && !loan)
            ++returned;
        else if (loan && loan->toOne(QULoanBorrowerRelationshipKey) != oldBorrower)
            ++lent;
    }
    const QString name = target->nameAndIconAndCount();
    if (undo) {
        // Names are set for two or more items one way, or for a mix: 2 lent and 0 returned is a
        // loan, 1 and 1 is "Loan and Return". A single item lent or returned gets no name here.
        if (returned == 0 && lent > 1)
            undo->setActionName(QULocalizedString("Loan Items to %1").arg(name));
        else if (lent == 0 && returned > 1)
            undo->setActionName(QULocalizedString("Return Items to %1").arg(name));
        else if (lent > 0 && returned > 0)
            undo->setActionName(QULocalizedString("Loan and Return Items to %1").arg(name));
        undo->endUndoGrouping();
    }
    save();
    return returned + lent > 0;
}

bool LibraryDrops::scanMediumOntoShelves(QUMedia* medium, const QList<ManagedObject*>& shelves)
{
    if (!document_ || !medium || medium->isDeleted())
        return false;
    ManagedObject* library = document_->library();
    UndoManager* undo = document_->undoManager();
    bool acted = false;
    // Each shelf takes the first branch that fits, so the order matters: an item on loan that is
    // scanned onto a user shelf is filed there and not checked in. Entries that are deleted or not
    // shelves are skipped without stopping the rest.
    for (ManagedObject* object : shelves) {
        auto* shelf = dynamic_cast<QUShelf*>(object);
        if (!shelf || shelf->isDeleted())
            continue;
        ManagedObject* shelfRoot = shelf->rootShelf();
        // The test for a null library keeps a shelf without a root from matching a document
        // without a library.
        if (auto* yours = dynamic_cast<QUYourShelf*>(shelf); yours && library && shelfRoot == library) {
            LibraryMediaCommands::registerShelfMediaUndo(yours, undo);
            yours->addToMany(medium, QUShelfMediaRelationshipKey);
            if (undo)
                undo->setActionName(QULocalizedString("Scan Item onto \"%1\" Shelf").arg(yours->nameAndIconAndCount()));
            acted = true;
        } else if (auto* person = dynamic_cast<QUFriend*>(shelfRoot)) {
            QULoan::loanWithMedium(medium, person, true);
            QUSpeechManager::speakString(
                QULocalizedString("\"%1\" was loaned to %2.").arg(titleOf(medium), person->name()),
                QStringLiteral("Alex"));
            // Reached for the library's own rows other than user shelves, and only when the item
            // is on loan; otherwise the scan does nothing for this shelf.
            acted = true;
        } else if (ManagedObject* loan = medium->loan(); loan && library && shelfRoot == library) {
            // The borrower is looked up and spoken before the loan is changed below, while the
            // loan still names them.
            auto* borrower = dynamic_cast<QUShelf*>(loan->toOne(QULoanBorrowerRelationshipKey));
            QUSpeechManager::speakString(QULocalizedString("\"%1\" has been checked in from %2.")
                                             .arg(titleOf(medium), borrower ? borrower->name() : QString()),
                                         QStringLiteral("Alex"));
            // Checking in is the same call as lending, with the library as the borrower.
            QULoan::loanWithMedium(medium, dynamic_cast<QUAbstractManagedObject*>(library), true);
            acted = true;
        }
    }
    return acted;
}

// From other programs

QString LibraryDrops::asinFromURL(const QUrl& url)
{
    if (!url.isValid())
        return {};
    // The path goes first, so a number in the query counts only when the path has none.
    if (const QString found = firstItemNumberIn(url.path(QUrl::FullyDecoded)); !found.isEmpty())
        return found;
    // The query is decoded before it is split. Left encoded, "%2F0306406152" would give the piece
    // "2F0306406152", because the digits and capitals of the escape would stick to the number.
    return firstItemNumberIn(QUrl::fromPercentEncoding(url.query(QUrl::FullyEncoded).toLatin1()));
}

QList<QUrl> LibraryDrops::outsideItemUrls(const QMimeData* data)
{
    QList<QUrl> result;
    if (!data)
        return result;
    QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    // Read only when the data has no ordinary URL list, so the same link is not taken twice.
    if (urls.isEmpty() && data->hasFormat(LibraryMediaPasteboard::MozUrlType)) {
        // text/x-moz-url: the link, a line feed, its title (UTF-16 from
        // some programs, UTF-8 from ours).
        const QByteArray raw = data->data(LibraryMediaPasteboard::MozUrlType);
        // A link starts with plain letters, so a zero second byte tells UTF-16 with the low byte
        // first ("h" is 68 00) from UTF-8, where the second byte is the next letter.
        const QString text = raw.size() >= 2 && raw.at(1) == '\0'
            ? QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2)
            : QString::fromUtf8(raw);
        // Trimming also drops a carriage return before the line feed. A malformed link becomes an
        // invalid URL, which has no scheme and so fails the filter below.
        urls.append(QUrl(text.section(u'\n', 0, 0).trimmed(), QUrl::StrictMode));
    }
    for (const QUrl& url : std::as_const(urls)) {
        if (url.isLocalFile() ? ItemMetadataFiles::isMetadataFilePath(url.toLocalFile())
                              : (url.scheme() == u"http" || url.scheme() == u"https") && !asinFromURL(url).isEmpty())
            result.append(url);
    }
    return result;
}

LibraryDrops::Validation LibraryDrops::validateOutsideDrop(const QMimeData* data, QUShelf* proposed)
{
    if (outsideItemUrls(data).isEmpty())
        return {};
    QURootShelfManagedObject* root = proposed->rootShelf();
    if (!root || root->isKindOfEntity(QUiTunesShelvesHeaderShelfEntityName)
        || root->isKindOfEntity(QUBonjourFriendEntityName))
        return {};
    // The proposed row is kept, unlike for our own items: the scan itself decides what the row
    // means.
    return {Copy, proposed};
}

bool LibraryDrops::acceptOutsideDrop(const QMimeData* data, QUShelf* target)
{
    const QList<QUrl> urls = outsideItemUrls(data);
    if (urls.isEmpty())
        return false;
    QStringList files;
    // Links are scanned one at a time as they come, while files are gathered and handed over in a
    // single call. The number cannot be empty here, since outsideItemUrls drops links without one.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
        else
            document_->scannerSawStringOntoShelves(asinFromURL(url),
                                                   CatalogueStores::countryCodeFromHostname(url.host()), {target});
    }
    if (!files.isEmpty())
        document_->dropFilesOntoShelves(files, {target});
    // Says that the drop was taken, not that the scan found an item.
    return true;
}

bool LibraryDrops::canDropOnTable(const QMimeData* data)
{
    if (!data || data->hasFormat(LibraryMediaPasteboard::MediaIDsType))
        return false;
    const QList<QUrl> urls = outsideItemUrls(data);
    // Item files alone are refused: the table needs at least one web link.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return !url.isLocalFile(); });
}

bool LibraryDrops::dropOnTable(const QMimeData* data)
{
    if (!document_ || !canDropOnTable(data))
        return false;
    // Only the first link is scanned: a file followed by two links skips the file, scans the first
    // link and ignores the second.
    for (const QUrl& url : outsideItemUrls(data)) {
        if (url.isLocalFile())
            continue;
        document_->scannerSawString(asinFromURL(url), CatalogueStores::countryCodeFromHostname(url.host()));
        return true;
    }
    return false;
}
