#include "LibraryModel.h"

#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractFriendShelf.h"
#include "QUAbstractManagedObject.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUBonjourFriend.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUDisambiguationManagedObject.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QUHeaderShelf.h"
#include "QULibraryManagedObject.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUMediaSortKeys.h"
#include "QURecommendationManagedObject.h"
#include "QURichTextContainerManagedObject.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"

namespace LibraryModel {

QList<EntityClass> entityClasses()
{
    // What each later version adds, one line each: "Library 5" records
    // when a loan began.
    static const QList<EntityClass> classes = entityClassesOfLibrary4() << QULoan::lentDateEntityClass();
    return classes;
}

QList<EntityClass> entityClassesOfNearbyLibraries()
{
    static const QList<EntityClass> classes = entityClasses() << QUBonjourFriend::entityClass();
    return classes;
}

QList<EntityClass> entityClassesOfLibrary4()
{
    // "Library 4" mirrors the music player's albums, audiobooks, movies and
    // shows with their tracks.
    static const QList<EntityClass> classes = entityClassesOfLibrary3()
        << QUiTunesAbstractCollectionMedia::entityClass();
    return classes;
}

QList<EntityClass> entityClassesOfLibrary3()
{
    // "Library 3" has items keep their title, series and creators sort keys.
    static const QList<EntityClass> classes = entityClassesOfLibrary2() << QUMediaSortKeys::entityClass();
    return classes;
}

QList<EntityClass> entityClassesOfLibrary2()
{
    // One line per entity class of the library. Libraries of this version
    // exist: what changes the model goes in entityClasses() instead.
    static const QList<EntityClass> classes = {
        {&QUAbstractAmazonAttributesHolderManagedObject::defineEntity,
         &QUAbstractAmazonAttributesHolderManagedObject::registerBehaviour},
        QUCoverImageManagedObject::entityClass(),
        QURichTextContainerManagedObject::entityClass(),
        QURecommendationManagedObject::entityClass(),
        // After the rich-text entities: the item joins its own texts.
        QUMedia::entityClass(),
        // After the item, its texts and the similar products: the catalogue
        // cache entry adds both sides of its links to them.
        QUAmazonPerCountryCacheEntryManagedObject::entityClass(),
        // After the item: the shelves add its side of their membership
        // and its root shelf.
        QUShelf::entityClass(),
        QUYourShelf::entityClass(),
        QUSmartShelf::entityClass(),
        QUAllMediaOfASingleEntityTypeShelf::entityClass(),
        QUiTunesShelf::entityClass(),
        QUBorrowedItemsShelfManagedObject::entityClass(),
        QUHeaderShelf::entityClass(),
        QUFriendsShelvesHeaderShelf::entityClass(),
        QUUserShelvesHeaderShelf::entityClass(),
        QULibraryManagedObject::entityClass(),
        QUiTunesShelvesHeaderShelf::entityClass(),
        QUBonjourShelvesHeaderShelf::entityClass(),
        // After the item and the library: a loan links both, and a friend
        // is a library that borrows.
        QULoan::entityClass(),
        QUAbstractFriendShelf::entityClass(),
        QUFriend::entityClass(),
        // Keyword matches, then the lookup jobs that hold them.
        QUDisambiguationManagedObject::entityClass(),
        QUMediaDataFetcherManagedObject::entityClass(),
    };
    return classes;
}

std::shared_ptr<ManagedObjectModel> buildStructure(const QString& versionIdentifier, const QList<EntityClass>& classes)
{
    auto model = std::make_shared<ManagedObjectModel>(versionIdentifier);
    QUAbstractManagedObject::defineEntity(*model);
    for (const EntityClass& entityClass : classes) {
        if (entityClass.define)
            entityClass.define(*model);
    }
    model->finish();
    return model;
}

std::shared_ptr<ManagedObjectModel> build(const QString& versionIdentifier, const QList<EntityClass>& classes)
{
    std::shared_ptr<ManagedObjectModel> model = buildStructure(versionIdentifier, classes);
    QUAbstractManagedObject::registerBehaviour(*model);
    for (const EntityClass& entityClass : classes) {
        if (entityClass.behave)
            entityClass.behave(*model);
    }
    model->invalidateDependents();
    return model;
}

}  // namespace LibraryModel
