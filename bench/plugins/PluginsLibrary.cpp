/*
 * Builds library stores and metadata files for the benchmarks out of plain Item values.
 * writeLibrary opens a SQLite store, finds or makes the root shelf, turns each Item into a medium
 * with its optional cover, synopsis, loan and shelves, and saves once at the end. The UUIDs it
 * returns are in the order of the items, so a caller can pair them with files from
 * writeMetadataFile, which needs no open store. pngCover supplies image bytes that fit
 * Item::cover.
 */
#include "PluginsLibrary.h"

#include "Person.h"
#include "PropertyList.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUShelf.h"
#include "QUYourShelf.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QTextDocument>
#include <QUuid>

namespace pluginslibrary {

// An empty result means failure only if `items` was not empty: with no items the list is empty
// too, and `problem` is left untouched.
QStringList writeLibrary(const QString& path, const QList<Item>& items, QString* problem)
{
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).path());
    QUPersistentStoreCoordinator coordinator(QULibraryManagedObjectContext::managedObjectModel());
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error)) {
        *problem = error.toString();
        return {};
    }
    // The context works on the coordinator through a pointer, so the coordinator is declared first
    // and destroyed last.
    QULibraryManagedObjectContext context(nullptr, &coordinator);
    context.setExitAction([](int) { });
    QULibraryManagedObject* library = QULibraryManagedObject::loadOrMakeInManagedObjectContext(&context);
    if (!library) {
        *problem = QStringLiteral("no library root shelf");
        return {};
    }
    QStringList uuids;
    QHash<QString, QUShelf*> shelves;
    int friendNumber = 0;
    for (const Item& item : items) {
        auto* medium = dynamic_cast<QUMedia*>(context.insertNewObject(QUMediumEntityName));
        medium->setToOne(library, QUShelfRootShelfRelationshipKey);
        for (auto it = item.values.cbegin(); it != item.values.cend(); ++it)
            medium->setValueForKey(it.value(), it.key());
        if (!item.cover.isEmpty()) {
            auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context.insertNewObject(QUCoverImageEntityName));
            medium->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
            cover->setPlainCoverImageData(item.cover);
        }
        if (!item.synopsis.isEmpty()) {
            QTextDocument synopsis;
            synopsis.setPlainText(item.synopsis);
            medium->setUserSynopsisAttributedString(&synopsis);
        }
        // The due date alone decides whether there is a loan; borrower names without a valid date
        // are ignored.
        if (item.dueDate.isValid()) {
            Person card;
            // The number goes up with every loan, so two items lent to the same names carry
            // different ids, plugins-friend-1 and plugins-friend-2.
            card.uniqueId = QStringLiteral("plugins-friend-%1").arg(++friendNumber);
            card.firstName = item.borrowerFirstName;
            card.lastName = item.borrowerLastName;
            QUFriend* borrower = QUFriend::friendWithABRecord(card, false, library);
            if (!borrower) {
                *problem = QStringLiteral("no friend");
                return {};
            }
            borrower->setValueForKey(card.firstName, QUFriendFirstNameAttributeKey);
            borrower->setValueForKey(card.lastName, QUFriendLastNameAttributeKey);
            QULoan* loan = QULoan::loanWithMedium(medium, borrower, false);
            if (!loan) {
                *problem = QStringLiteral("no loan");
                return {};
            }
            // The date becomes midnight in the time zone that loans use, not in that of the
            // machine.
            loan->setDueDate(item.dueDate.startOfDay(QULoan::loanTimeZone()));
        }
        for (const QString& name : item.shelves) {
            // A reference into the hash: an unknown name gets a null entry, and the assignment
            // below fills that same entry. Later items naming the shelf then reuse it instead of
            // making a second one.
            QUShelf*& shelf = shelves[name];
            if (!shelf) {
                shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library);
                shelf->setName(name);
            }
            shelf->addToMany(medium, QUShelfMediaRelationshipKey);
        }
        uuids.append(medium->uuidString());
    }
    context.processPendingChanges();
    // The loop's early returns leave before this save.
    if (!context.save(&error)) {
        *problem = error.toString();
        return {};
    }
    return uuids;
}

bool writeMetadataFile(const QString& path, const QString& uuidString, const QString& title, const QString& creators,
                       const QString& description, const QByteArray& cover)
{
    QVariantMap dictionary{
        {QStringLiteral("QUQuickLookUUIDStringKey"), uuidString},
        {QStringLiteral("QUQuickLookTitleStringKey"), title},
        {QStringLiteral("QUQuickLookCreatorsStringKey"), creators},
        {QStringLiteral("QUQuickLookDescriptionStringKey"), description},
    };
    // The cover key is left out when there is no cover, while the other four keys are written even
    // when their text is empty.
    if (!cover.isEmpty())
        dictionary.insert(QStringLiteral("QUQuickLookCoverImageDataKey"), cover);
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, dictionary, PropertyList::Format::Binary);
}

// The stripe starts a third of the way down and is a tenth of the height: for 750 rows it covers
// rows 250 to 324. Below a height of 10 the division gives 0 and there is no stripe.
QByteArray pngCover(int width, int height, unsigned rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    // A stripe, so that the picture is not one flat colour.
    for (int y = height / 3; y < height / 3 + height / 10; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xfff0e0c0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

}  // namespace pluginslibrary
