#include "MetadataTestSupport.h"

#include "EntityDescription.h"
#include "Jpeg2000.h"
#include "LibraryDocument.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace metadatatest;

namespace {

QUMedia* itemOfTheLibrary(LibraryDocument& document, const QString& type, const QString& title)
{
    auto* item = dynamic_cast<QUMedia*>(document.libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    item->setValuesForKeys({{QStringLiteral("type"), type}, {QStringLiteral("title"), title}});
    if (item->entity()->relationshipNamed(QStringLiteral("rootShelf")))
        item->setToOne(document.library(), QStringLiteral("rootShelf"));
    return item;
}

TEST(MetadataHelper, WritesAfterSavesAndRebuildsAFlushedFolder)
{
    testsupport::IsolatedHome home;
    SilentUserInterface ui;
    LibraryDocument document(&ui);
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
    document.setLibraryFolder(home.filePath(QStringLiteral("Library")));
    ASSERT_TRUE(document.open());
    auto* helper = new LibraryDocumentSpotlightHelper;
    document.addHelper(helper);
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();

    QUMedia* book = itemOfTheLibrary(document, QStringLiteral("Book"), QStringLiteral("Kept"));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    const QString bookPath = helper->metadataFiles().pathForMedium(*book);
    EXPECT_TRUE(QFileInfo::exists(bookPath));
    EXPECT_EQ(QFileInfo(bookPath).path(), LibraryDocumentSpotlightHelper::metadataFilesDirectory());

    // A brand-new library starts without files; the next save brings back
    // every item's file, not only the one saved.
    EXPECT_TRUE(LibraryDocumentSpotlightHelper::flushAllMetadata());
    EXPECT_FALSE(QFileInfo::exists(bookPath));
    QUMedia* movie = itemOfTheLibrary(document, QStringLiteral("Movie"), QStringLiteral("New"));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    EXPECT_TRUE(QFileInfo::exists(helper->metadataFiles().pathForMedium(*movie)));
    EXPECT_TRUE(QFileInfo::exists(bookPath));
    EXPECT_TRUE(ui.alerts.isEmpty()) << ui.messages().join(QLatin1Char('\n')).toStdString();
    document.close();
}

// A bookmark dragged out of the window shows the item as the window draws
// it: the fancy cover at 512 pixels, the type's placeholder for an item
// without a picture of its own.
class BookmarkTest : public MetadataLibrary { };

TEST_F(BookmarkTest, CarriesTheDrawnCoverAtBookmarkSize)
{
    QUMedia* item =
        medium({{QStringLiteral("type"), QStringLiteral("Book")}, {QStringLiteral("title"), QStringLiteral("Bare")}});
    const QImage drawn = item->fancyCoverImageWithMaximumSideLengthInPixels(512);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(std::max(drawn.width(), drawn.height()), 512);

    LibraryDocumentSpotlightHelper helper;
    const QString path = home.filePath(QStringLiteral("Bare.quindle2book"));
    ASSERT_TRUE(helper.writeBookmarkForMedium(item, path));
    const std::optional<QVariant> read = PropertyList::readFile(path);
    ASSERT_TRUE(read);
    const QByteArray picture = read->toMap().value(QUQuickLookCoverImageDataKey).toByteArray();
    const std::optional<Jpeg2000::Header> header = Jpeg2000::readHeader(picture);
    ASSERT_TRUE(header) << "the bookmark carries a JPEG 2000 picture";
    EXPECT_EQ(header->size, drawn.size());
    EXPECT_EQ(read->toMap().value(QUQuickLookTitleStringKey).toString(), QStringLiteral("Bare"));

    EXPECT_FALSE(helper.writeBookmarkForMedium(item, QString()));
    EXPECT_FALSE(helper.writeBookmarkForMedium(nullptr, path + QStringLiteral(".other")));
}

}  // namespace
