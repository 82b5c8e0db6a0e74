/*
 * Gathers what a phone or a player receives from the library. The take functions walk live shelves
 * and reduce them to plain requests of object identifiers and attribute maps; the read functions
 * load those items in batches and copy them into plain contents. On the phone route records refer
 * to items by position, so items that vanish between the two steps force a renumbering. On the
 * player route each shelf carries its own identifiers and its notes are sorted after reading.
 */
#include "DeviceLibrary.h"

#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "PublishedShelves.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverImageManagedObject.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace DeviceLibrary {

namespace {

// Items read per query; the read context lets go of them after each batch.
constexpr qsizetype BatchSize = 500;

Error cancelledError()
{
    return Error::make(QStringLiteral("Quindle Library"), 1, QULocalizedString("Cancelled."));
}

// Zero and false count as values here; only invalid, null and empty text or bytes do not.
bool hasValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (value.typeId() == QMetaType::QString)
        return !value.toString().isEmpty();
    if (value.typeId() == QMetaType::QByteArray)
        return !value.toByteArray().isEmpty();
    return true;
}

QList<ManagedObjectID> membersOf(QUShelf* shelf)
{
    QList<ManagedObjectID> members;
    const QSet<ManagedObject*> items = shelf->media();
    members.reserve(items.size());
    for (const ManagedObject* item : items) {
        if (item && !item->isDeleted())
            members.append(item->objectID());
    }
    // One order whatever the set's: the file does not change needlessly.
    std::sort(members.begin(), members.end(),
              [](const ManagedObjectID& a, const ManagedObjectID& b) { return a.primaryKey() < b.primaryKey(); });
    return members;
}

// Reads `ids` through `context` a batch at a time, calling `take` for each
// loaded item that is not deleted; the context lets go of each batch.
bool readItems(const QList<ManagedObjectID>& ids, ManagedObjectContext& context, Progress* progress, Error* error,
               const std::function<void(qsizetype index, const QUMedia& item)>& take)
{
    // With 1200 identifiers the batches start at 0, 500 and 1000, and the progress reads 500, 1000
    // and 1200.
    for (qsizetype start = 0; start < ids.size(); start += BatchSize) {
        // Cancelling is noticed only between batches, so the batch under way is still finished.
        if (progress && progress->isCancelled()) {
            if (error)
                *error = cancelledError();
            return false;
        }
        const QList<ManagedObjectID> batch = ids.mid(start, BatchSize);
        if (!PublishedShelves::prefetchItemsAndCovers(context, batch, error))
            return false;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            // An item that is not registered after the prefetch, or is no QUMedia, gives null and
            // is passed over without an error.
            const auto* item = dynamic_cast<const QUMedia*>(context.objectRegisteredForID(batch.at(i)));
            // The index handed on is the position in ids, not a count of loaded items, so the
            // caller can tell which ones are missing.
            if (item && !item->isDeleted())
                take(start + i, *item);
        }
        // The items of this batch are not to be used after this, so take must copy whatever it
        // wants to keep.
        context.reset();
        if (progress)
            progress->setCompletedUnitCount(std::min<qint64>(start + batch.size(), ids.size()));
    }
    return true;
}

PhoneDatabase::Item phoneItem(const QUMedia& medium)
{
    PhoneDatabase::Item item;
    item.entityName = medium.valueForKey(QStringLiteral("type")).toString();
    item.attributes = storedAttributes(&medium);
    item.seriesForSorting = medium.seriesSingularStringForSorting();
    item.creatorsForSorting = medium.creatorsCompositeStringForSorting();
    const double rating = medium.ratingOrNetRating();
    // A rating of zero or less is not copied, which leaves the field as the new item had it.
    if (rating > 0)
        item.rating = rating;
    QVariant date = medium.valueForKey(QStringLiteral("theatricalDate"));
    // The theatrical date wins when it is valid; otherwise the publish date is used, and if that
    // is missing too the sorting date is invalid.
    if (!date.toDateTime().isValid())
        date = medium.valueForKey(QStringLiteral("publishDate"));
    item.publishDateForSorting = date.toDateTime();
    // An item without a cover keeps its three cover fields as they were created.
    if (const auto* cover = dynamic_cast<const QUCoverImageManagedObject*>(
            medium.toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))) {
        item.coverImageData = cover->plainCoverImageData();
        item.coverModificationDate = cover->valueForKey(QStringLiteral("lastModificationDate")).toDateTime();
        item.coverUuidString = cover->valueForKey(QStringLiteral("uuidString")).toString();
    }
    item.synopsis = medium.primaryDescriptionString();
    return item;
}

// A note's value as text; empty when the note leaves the field out.
QString noteValue(const QVariant& value)
{
    if (!hasValue(value))
        return {};
    QString text;
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // Converted to local time before the time of day is cut off, so the note shows the day as
        // it falls in the user's time zone.
        text = QLocale().toString(value.toDateTime().toLocalTime().date(), QLocale::LongFormat);
        break;
    case QMetaType::QDate:
        text = QLocale().toString(value.toDate(), QLocale::LongFormat);
        break;
    case QMetaType::Bool:
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        text = QString::number(value.toDouble());
        break;
    default:
        text = value.toString();
    }
    // A text of 0 means left out, whatever the type: a false flag, a zero price and a count of 0
    // all disappear, while a true flag stays as 1.
    return text == QLatin1String("0") ? QString() : text;
}

}  // namespace

QVariantMap storedAttributes(const ManagedObject* object)
{
    QVariantMap attributes;
    if (!object)
        return attributes;
    for (const AttributeDescription* attribute : object->entity()->attributes()) {
        // Transient attributes are not part of what is stored, so they do not travel with the
        // record.
        if (attribute->isTransient())
            continue;
        const QVariant value = object->primitiveValueForKey(attribute->name());
        if (hasValue(value))
            attributes.insert(attribute->name(), value);
    }
    return attributes;
}

PhoneRequest takePhoneShelves(const QList<QUShelf*>& chosen, const QList<QUShelf*>& userShelves,
                              const QList<QUShelf*>& friends)
{
    PhoneRequest request;
    // Maps each identifier to its position in request.items; itemsOf keeps those positions for
    // each chosen shelf.
    QHash<ManagedObjectID, int> indexOf;
    QHash<const QUShelf*, QList<int>> itemsOf;
    for (QUShelf* shelf : chosen) {
        if (!shelf || shelf->isDeleted())
            continue;
        // The entry is made even when the shelf has no members, so an empty user shelf is still
        // found below and sent. The reference stays valid because nothing else is inserted into
        // itemsOf during the inner loop.
        QList<int>& indices = itemsOf[shelf];
        for (const ManagedObjectID& id : membersOf(shelf)) {
            auto found = indexOf.constFind(id);
            // An item on several shelves is listed once. If one shelf holds items 7 and 9 and the
            // next 9 and 12, the list is 7, 9, 12 and the shelves get positions 0, 1 and 1, 2.
            if (found == indexOf.constEnd()) {
                found = indexOf.insert(id, int(request.items.size()));
                request.items.append(id);
            }
            indices.append(*found);
        }
    }
    for (QUShelf* shelf : userShelves) {
        // Null and deleted shelves were never entered above, so they drop out here before the
        // pointer is used.
        const auto taken = itemsOf.constFind(shelf);
        if (taken == itemsOf.constEnd())
            continue;
        QString entityName;
        // Shelves of other kinds get no record of their own, but their items remain in
        // request.items and are still sent.
        if (shelf->isKindOfEntity(QUYourShelfEntityName))
            entityName = QUYourShelfEntityName;
        else if (shelf->isKindOfEntity(QUSmartShelfEntityName))
            entityName = QUSmartShelfEntityName;
        else
            continue;
        request.shelves.append({entityName, storedAttributes(shelf), *taken});
    }
    for (QUShelf* friendShelf : friends) {
        if (!friendShelf || friendShelf->isDeleted())
            continue;
        PhoneRequest::Friend borrower;
        for (const ManagedObject* loan : friendShelf->toMany(QULibraryLoansRelationshipKey)) {
            const ManagedObject* item = loan ? loan->toOne(QULoanMediumRelationshipKey) : nullptr;
            // A loan without an item, or of an item outside the chosen shelves, ends up at
            // constEnd and is left out.
            const auto index = item ? indexOf.constFind(item->objectID()) : indexOf.constEnd();
            if (index != indexOf.constEnd())
                borrower.loans.append({*index, storedAttributes(loan)});
        }
        if (borrower.loans.isEmpty())
            continue;
        borrower.attributes = storedAttributes(friendShelf);
        request.friends.append(std::move(borrower));
    }
    return request;
}

std::optional<PhoneDatabase::Contents> readPhoneContents(const PhoneRequest& request, ManagedObjectContext& context,
                                                         Progress* progress, Error* error)
{
    // An empty request still gets a total of 1, never 0.
    if (progress)
        progress->setTotalUnitCount(std::max<qint64>(1, request.items.size()));
    // Requested index to the index in the contents, -1 for an item gone.
    QList<int> placed(request.items.size(), -1);
    PhoneDatabase::Contents contents;
    contents.items.reserve(request.items.size());
    if (!readItems(request.items, context, progress, error, [&](qsizetype index, const QUMedia& medium) {
            // The position is noted before the append, so it equals the new item's index. If the
            // second of three items is gone, placed holds 0, -1, 1, and a shelf with 0, 1, 2
            // becomes 0, 1.
            placed[index] = int(contents.items.size());
            contents.items.append(phoneItem(medium));
        }))
        return std::nullopt;
    for (const PhoneDatabase::Shelf& taken : request.shelves) {
        PhoneDatabase::Shelf shelf{taken.entityName, taken.attributes, {}};
        for (int index : taken.items) {
            // The default of -1 also covers an index outside the list, so at() is reached only
            // with a valid one.
            if (placed.value(index, -1) >= 0)
                shelf.items.append(placed.at(index));
        }
        // A shelf is kept even if all its items are gone, unlike a friend, who is dropped below
        // when no loan remains.
        contents.shelves.append(std::move(shelf));
    }
    for (const PhoneRequest::Friend& taken : request.friends) {
        PhoneDatabase::Friend borrower{taken.attributes, {}, {}};
        for (const auto& [index, attributes] : taken.loans) {
            if (placed.value(index, -1) >= 0)
                borrower.loans.append({placed.at(index), attributes});
        }
        if (!borrower.loans.isEmpty())
            contents.friends.append(std::move(borrower));
    }
    return contents;
}

PlayerRequest takePlayerShelves(const QList<QUShelf*>& chosen)
{
    PlayerRequest request;
    for (QUShelf* shelf : chosen) {
        if (!shelf || shelf->isDeleted())
            continue;
        PlayerRequest::Shelf taken;
        if (const auto* builtIn = dynamic_cast<const QUAllMediaOfASingleEntityTypeShelf*>(shelf)) {
            taken.builtIn = true;
            // The leading space marks the built-in folder name, which comes from the medium type
            // and not from the shelf's own name.
            taken.folderName = QLatin1Char(' ') + builtIn->mediaType();
        } else {
            taken.folderName = shelf->name();
            if (taken.folderName.isEmpty())
                taken.folderName = QULocalizedString("untitled shelf");
        }
        taken.items = membersOf(shelf);
        // Empty shelves are dropped here, whereas the phone request keeps them.
        if (!taken.items.isEmpty())
            request.shelves.append(std::move(taken));
    }
    return request;
}

QStringList noteFieldKeyPaths()
{
    // The order here is the order of the fields in each note, and an empty entry makes a blank
    // line. A new key path needs a readable name for its first part, because the label is made
    // from that.
    return {QString(),
            QStringLiteral("creatorsCompositeString"),
            QStringLiteral("publishersCompositeString"),
            QStringLiteral("publishDate"),
            QStringLiteral("theatricalDate"),
            QStringLiteral("illustratorsCompositeString"),
            QStringLiteral("composersCompositeString"),
            QStringLiteral("conductorsCompositeString"),
            QStringLiteral("screenwritersCompositeString"),
            QStringLiteral("actorsCompositeString"),
            QString(),
            QStringLiteral("seriesSingularString"),
            QStringLiteral("numberInSeries"),
            QStringLiteral("genresCompositeString"),
            QStringLiteral("audienceRecommendedAgeSingularString"),
            QString(),
            QStringLiteral("editionsCompositeString"),
            QStringLiteral("formatSingularString"),
            QStringLiteral("languagesCompositeString"),
            QStringLiteral("tracksCompositeString"),
            QStringLiteral("minutes"),
            QStringLiteral("numberOfMedia"),
            QString(),
            QStringLiteral("rating"),
            QStringLiteral("netRating"),
            QString(),
            QStringLiteral("purchaseDate"),
            QStringLiteral("buyPrice"),
            QStringLiteral("price"),
            QStringLiteral("currentValue"),
            QStringLiteral("rare"),
            QStringLiteral("isSigned"),
            QStringLiteral("used"),
            QStringLiteral("hasExperienced"),
            QStringLiteral("conditionSingularString"),
            QStringLiteral("ean"),
            QStringLiteral("asin"),
            QString(),
            QStringLiteral("locationSingularString"),
            QStringLiteral("ownerSingularString"),
            QStringLiteral("loan.borrower.name"),
            QStringLiteral("loan.dueDate")};
}

std::optional<QList<PlayerNotes::Shelf>> readPlayerShelves(const PlayerRequest& request,
                                                           ManagedObjectContext& context, Error* error)
{
    const QStringList keyPaths = noteFieldKeyPaths();
    QStringList labels;
    // Labels are worked out once for all items and run in step with keyPaths, so one index serves
    // both lists.
    for (const QString& keyPath : keyPaths) {
        // Only the part before the first dot names the field, so loan.dueDate is labelled by the
        // key loan.
        const QString key = keyPath.section(QLatin1Char('.'), 0, 0);
        labels.append(keyPath.isEmpty() ? QString() : BKExtensions::iCapitalizedString(QUMediumKeyPathHolder::humanReadableNameForKey(key)));
    }
    QList<PlayerNotes::Shelf> shelves;
    for (const PlayerRequest::Shelf& taken : request.shelves) {
        PlayerNotes::Shelf shelf{taken.folderName, taken.builtIn, {}};
        QList<QPair<QString, PlayerNotes::Item>> items;
        // No progress is passed, so this read cannot be cancelled and nullopt here means that
        // reading failed.
        if (!readItems(taken.items, context, nullptr, error, [&](qsizetype, const QUMedia& medium) {
                PlayerNotes::Item item;
                item.title = medium.valueForKey(QStringLiteral("title")).toString();
                // An item without a title or a type gets no note.
                if (item.title.isEmpty() || medium.valueForKey(QStringLiteral("type")).toString().isEmpty())
                    return;
                for (qsizetype i = 0; i < keyPaths.size(); ++i) {
                    if (keyPaths.at(i).isEmpty())
                        item.fields.append({{}, {}, true});
                    else
                        item.fields.append({labels.at(i), noteValue(medium.valueForKeyPath(keyPaths.at(i))), false});
                }
                // The identifier travels beside the note only to settle the order of equal titles.
                items.append({medium.valueForKey(QStringLiteral("uuidString")).toString(), std::move(item)});
            }))
            return std::nullopt;
        // Titles that differ only in case, such as Dune and dune, compare as equal. The identifier
        // then decides, which is needed because std::sort does not keep the order of equal
        // elements.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            const int byTitle = QString::compare(a.second.title, b.second.title, Qt::CaseInsensitive);
            return byTitle != 0 ? byTitle < 0 : a.first < b.first;
        });
        for (auto& [uuid, item] : items)
            shelf.items.append(std::move(item));
        // A shelf whose items have all gone since the request is still returned, with no items.
        shelves.append(std::move(shelf));
    }
    return shelves;
}

}  // namespace DeviceLibrary
