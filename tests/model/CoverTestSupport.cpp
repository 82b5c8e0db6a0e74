/*
 * Builds what the cover tests work on: an object model and real image files. makeCoverModel joins
 * the local holder entities with the cover image and rich text entity classes, and CoverFixture
 * takes the result in its constructor. makeImage runs ImageMagick's convert and returns the bytes
 * of the file it wrote, recording a test failure itself when that does not work.
 */
#include "CoverTestSupport.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "QURichTextContainerManagedObject.h"

#include <QDir>

namespace covertest {

namespace {

// Entities are named by string, so Medium can point to BonjourFriend before that entity is added.
// The coverImage relationship that CoverFixture::holderOf sets is not among those defined here.
void defineHolders(ManagedObjectModel& model)
{
    EntityDescription& holder = model.addEntity(QStringLiteral("AbstractAmazonAttributesHolder"));
    holder.setSuperentityName(QUAbstractManagedObjectEntityName);
    holder.setAbstract(true);
    holder.addAttribute(QStringLiteral("title"), AttributeDescription::Type::String);
    EntityDescription& medium = model.addEntity(QStringLiteral("Medium"));
    medium.setSuperentityName(QStringLiteral("AbstractAmazonAttributesHolder"));
    // The two sides name each other as inverse, so renaming rootShelf or media means changing both
    // definitions.
    medium.addRelationship(QStringLiteral("rootShelf"), QStringLiteral("BonjourFriend"), false)
        .setInverseName(QStringLiteral("media"));
    EntityDescription& nearby = model.addEntity(QStringLiteral("BonjourFriend"));
    nearby.setSuperentityName(QUAbstractManagedObjectEntityName);
    nearby.addRelationship(QStringLiteral("media"), QStringLiteral("Medium"), true)
        .setInverseName(QStringLiteral("rootShelf"));
    model.addEntity(QStringLiteral("Recommendation"))
        .setSuperentityName(QStringLiteral("AbstractAmazonAttributesHolder"));
}

}  // namespace

std::shared_ptr<ManagedObjectModel> makeCoverModel()
{
    // The holders first: the cover entity then joins them from its side.
    return LibraryModel::build(QStringLiteral("Cover Test Library 1"),
                               {{&defineHolders, nullptr},
                                QUCoverImageManagedObject::entityClass(),
                                QURichTextContainerManagedObject::entityClass()});
}

QByteArray makeImage(const QString& folder, const QStringList& arguments, const QString& name)
{
    // ADD_FAILURE does not stop the test: the caller goes on with a null array.
    if (!testsupport::haveProgram(QStringLiteral("convert"))) {
        ADD_FAILURE() << "ImageMagick's convert is needed to make the test images";
        return {};
    }
    const QString path = QDir(folder).filePath(name);
    // The output path goes last, where convert expects it, and the extension in the name picks the
    // image format.
    const testsupport::ProcessResult result =
        testsupport::run(QStringLiteral("convert"), QStringList(arguments) << path);
    if (result.exitCode != 0 || result.crashedOrFailedToStart) {
        ADD_FAILURE() << "convert " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << result.standardError.toStdString();
        return {};
    }
    return testsupport::readFile(path);
}

}  // namespace covertest
