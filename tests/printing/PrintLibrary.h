#pragma once

// A library of the application's own model, kept in memory: real items
// (with covers when asked) on user shelves, as printing is given them.

#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUShelf.h"
#include "QUYourShelf.h"

#include <gtest/gtest.h>

#include <memory>

namespace printtest {

class PrintLibrary {
public:
    PrintLibrary()
        : coordinator_(std::make_unique<QUPersistentStoreCoordinator>(
              QULibraryManagedObjectContext::managedObjectModel()))
    {
        Error error;
        EXPECT_TRUE(coordinator_->addPersistentStore(PersistentStore::Type::InMemory, QString(), {}, &error))
            << error.toString().toStdString();
        context_ = std::make_unique<QULibraryManagedObjectContext>(nullptr, coordinator_.get());
        context_->setExitAction([](int) {});
        library_ = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context_.get());
        EXPECT_NE(library_, nullptr);
    }

    // A book of the library with these stored values, and the picture
    // file `cover` as its cover when not empty.
    QUMedia* item(const QVariantMap& values, const QByteArray& cover = {})
    {
        auto* medium = dynamic_cast<QUMedia*>(context_->insertNewObject(QUMediumEntityName));
        EXPECT_NE(medium, nullptr);
        medium->setToOne(library_, QUShelfRootShelfRelationshipKey);
        medium->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            medium->setValueForKey(it.value(), it.key());
        if (!cover.isEmpty()) {
            auto* image = dynamic_cast<QUCoverImageManagedObject*>(context_->insertNewObject(QUCoverImageEntityName));
            image->setPlainCoverImageData(cover);
            medium->setToOne(image, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        return medium;
    }

    QUShelf* shelf(const QString& name, const QList<QUMedia*>& items)
    {
        auto* made = QUShelf::newShelfInRootShelf<QUYourShelf>(library_);
        made->setName(name);
        for (QUMedia* medium : items)
            made->addToMany(medium, QUShelfMediaRelationshipKey);
        context_->processPendingChanges();
        return made;
    }

private:
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator_;
    std::unique_ptr<QULibraryManagedObjectContext> context_;
    QULibraryManagedObject* library_ = nullptr;
};

}  // namespace printtest
