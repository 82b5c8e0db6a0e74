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

    QUCoverImageManagedObject* newCover()
    {
        return dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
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
