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
    ASSERT_TRUE(helper->waitForWrites());
    const QString bookPath = helper->metadataFiles().pathForMedium(*book);
    EXPECT_TRUE(QFileInfo::exists(bookPath));
    EXPECT_EQ(QFileInfo(bookPath).path(), LibraryDocumentSpotlightHelper::metadataFilesDirectory());

    // A brand-new library starts without files; the next save brings back
    // every item's file, not only the one saved.
    EXPECT_TRUE(LibraryDocumentSpotlightHelper::flushAllMetadata());
    EXPECT_FALSE(QFileInfo::exists(bookPath));
    QUMedia* movie = itemOfTheLibrary(document, QStringLiteral("Movie"), QStringLiteral("New"));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    ASSERT_TRUE(helper->waitForWrites());
    EXPECT_TRUE(QFileInfo::exists(helper->metadataFiles().pathForMedium(*movie)));
    EXPECT_TRUE(QFileInfo::exists(bookPath));
    // The rebuild reads the items from the library as saved: each file
    // holds what the item itself gives.
    for (const QUMedia* item : {static_cast<const QUMedia*>(book), static_cast<const QUMedia*>(movie)}) {
        const std::optional<QVariant> written = PropertyList::readFile(helper->metadataFiles().pathForMedium(*item));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->toMap(), ItemMetadataFiles::dictionaryForMedium(*item));
    }
    EXPECT_TRUE(ui.alerts.isEmpty()) << ui.messages().join(QLatin1Char('\n')).toStdString();
    document.close();
}

// The saves of an import write their files on the worker, without a
// panel: once it is done every saved item has its file and every deleted
// one has none, and closing the document waits for what is still queued.
TEST(MetadataHelper, SavesWriteOnTheWorkerAndClosingWaitsForThem)
{
    testsupport::IsolatedHome home;
    SilentUserInterface ui;
    auto document = std::make_unique<LibraryDocument>(&ui);
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
    document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
    ASSERT_TRUE(document->open());
    auto* helper = new LibraryDocumentSpotlightHelper;
    document->addHelper(helper);
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    // The folder is there before the import, as in a library in use.
    itemOfTheLibrary(*document, QStringLiteral("Book"), QStringLiteral("First"));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    ASSERT_TRUE(helper->waitForWrites());

    // Slices of an import, each one save of more items than a panel is
    // shown for; some of the items go again in a later save.
    QList<QUMedia*> items;
    QStringList paths;
    for (int slice = 0; slice < 3; ++slice) {
        for (int i = 0; i < ItemMetadataFiles::ProgressThreshold + 50; ++i) {
            items.append(itemOfTheLibrary(*document, i % 2 ? QStringLiteral("Book") : QStringLiteral("Movie"),
                                          QStringLiteral("Item %1.%2").arg(slice).arg(i)));
            paths.append(helper->metadataFiles().pathForMedium(*items.last()));
        }
        ASSERT_TRUE(context->processPendingChangesAndSave());
    }
    // Nothing was written on this thread: the worker reports back through
    // this thread's events, which have not run.
    EXPECT_GT(helper->pendingWriteCount(), 0);
    QStringList deletedPaths;
    for (qsizetype i = 0; i < items.size(); i += 3) {
        deletedPaths.append(paths.at(i));
        context->deleteObject(items.at(i));
    }
    ASSERT_TRUE(context->processPendingChangesAndSave());
    ASSERT_TRUE(helper->waitForWrites());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        EXPECT_EQ(QFileInfo::exists(paths.at(i)), i % 3 != 0);
    }
    EXPECT_TRUE(ui.progressPanels.isEmpty()) << "the saves of an import show no panel of their own";

    // Closing right after a large save leaves every file written.
    QStringList last;
    for (int i = 0; i < 2 * ItemMetadataFiles::ProgressThreshold; ++i)
        last.append(helper->metadataFiles().pathForMedium(
            *itemOfTheLibrary(*document, QStringLiteral("Book"), QStringLiteral("Last %1").arg(i))));
    ASSERT_TRUE(context->processPendingChangesAndSave());
    document->close();
    for (const QString& path : std::as_const(last))
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(ui.alerts.isEmpty()) << ui.messages().join(QLatin1Char('\n')).toStdString();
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
