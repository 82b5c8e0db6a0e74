#include "MetadataTestSupport.h"

#include "EntityDescription.h"
#include "LibraryDocument.h"
#include "LibraryDocumentSpotlightHelper.h"

#include <QDir>
#include <QFileInfo>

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
    EXPECT_TRUE(ui.alerts.isEmpty()) << ui.alerts.join(QLatin1Char('\n')).toStdString();
    document.close();
}

}  // namespace
