#pragma once

#include "ModelTestSupport.h"
#include "QUCoverImageManagedObject.h"

#include <QByteArray>
#include <QStringList>

// A library with cover images and rich texts, and a small holder family
// of our own for the covers to hang on: an abstract holder with items and
// recommendations below it, and nearby libraries that items may sit in.
namespace covertest {

std::shared_ptr<ManagedObjectModel> makeCoverModel();

class CoverFixture : public modeltest::LibraryFixture {
protected:
    CoverFixture() { model = makeCoverModel(); }

    // A new cover with a new holder of `holderEntityName` showing it (a
    // cover without holders goes at the end of the event).
    QUCoverImageManagedObject* newCover(const QString& holderEntityName = QStringLiteral("Medium"))
    {
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        holderOf(cover, holderEntityName);
        return cover;
    }
    // A holder of `entityName` ("Medium" or "Recommendation") showing `cover`.
    ManagedObject* holderOf(QUCoverImageManagedObject* cover, const QString& entityName)
    {
        ManagedObject* holder = context->insertNewObject(entityName);
        holder->setToOne(cover, QStringLiteral("coverImage"));
        return holder;
    }
};

// The bytes of an image ImageMagick makes: `convert ARGS... <folder>/<name>`.
// Fails the current test (and returns nothing) when convert is missing or fails.
QByteArray makeImage(const QString& folder, const QStringList& arguments, const QString& name);

}  // namespace covertest
