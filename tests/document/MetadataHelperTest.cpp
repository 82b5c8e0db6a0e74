#include "MetadataTestSupport.h"

#include "EntityDescription.h"
#include "Jpeg2000.h"
#include "LibraryDocument.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "LongUnitOfWork.h"
#include "PropertyList.h"

#include <QCoreApplication>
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

// Opens `document` on a library folder in `home` and gives it the helper;
// null when the library did not open.
LibraryDocumentSpotlightHelper* openWithHelper(LibraryDocument& document, const testsupport::IsolatedHome& home)
{
    const QString folder = home.filePath(QStringLiteral("Library"));
    if (!QDir().mkpath(folder))
        return nullptr;
    document.setLibraryFolder(folder);
    if (!document.open())
        return nullptr;
    auto* helper = new LibraryDocumentSpotlightHelper;
    document.addHelper(helper);
    return helper;
}

TEST(MetadataHelper, WritesAfterSavesAndRebuildsAFlushedFolder)
{
    testsupport::IsolatedHome home;
    SilentUserInterface ui;
    LibraryDocument document(&ui);
    LibraryDocumentSpotlightHelper* helper = openWithHelper(document, home);
    ASSERT_NE(helper, nullptr);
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
    LibraryDocumentSpotlightHelper* helper = openWithHelper(*document, home);
    ASSERT_NE(helper, nullptr);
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

// The saves of an import are one long unit of work, which may end in a
// rollback (a failure, or Discard after Cancel): no file may stand for an
// item the library never kept, and a file the unit's deletion would remove
// stays while the item does. Only once the unit has committed are the
// files written, one per item, read back from the library; a brand-new
// library's missing folder is then rebuilt whole, without a panel.
TEST(MetadataHelper, AnImportsFilesWaitForItsCommitAndARollbackLeavesNone)
{
    enum class End { RolledBack, Committed, CommittedInBackground };
    const struct {
        const char* name;
        End end;
        bool folderMissing;
    } cases[] = {
        {"rolled back", End::RolledBack, false},
        {"rolled back with the folder missing", End::RolledBack, true},
        {"committed", End::Committed, false},
        {"committed on a worker", End::CommittedInBackground, false},
        {"committed with the folder missing", End::Committed, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testsupport::IsolatedHome home;
        SilentUserInterface ui;
        LibraryDocument document(&ui);
        LibraryDocumentSpotlightHelper* helper = openWithHelper(document, home);
        ASSERT_NE(helper, nullptr);
        QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
        const ItemMetadataFiles& files = helper->metadataFiles();

        // Two items kept before the import: one the import leaves alone,
        // one it deletes.
        QUMedia* kept = itemOfTheLibrary(document, QStringLiteral("Book"), QStringLiteral("Kept"));
        QUMedia* deleted = itemOfTheLibrary(document, QStringLiteral("Movie"), QStringLiteral("Deleted"));
        ASSERT_TRUE(context->processPendingChangesAndSave());
        ASSERT_TRUE(helper->waitForWrites());
        const QString keptPath = files.pathForMedium(*kept);
        const QString deletedPath = files.pathForMedium(*deleted);
        ASSERT_TRUE(QFileInfo::exists(keptPath));
        ASSERT_TRUE(QFileInfo::exists(deletedPath));
        if (each.folderMissing) {
            ASSERT_TRUE(LibraryDocumentSpotlightHelper::flushAllMetadata());
        }

        Error error;
        auto unit = std::make_unique<LongUnitOfWork>(*context, &error);
        ASSERT_TRUE(unit->isActive()) << error.toString().toStdString();
        QStringList paths;
        for (int slice = 0; slice < 3; ++slice) {
            for (int i = 0; i < ItemMetadataFiles::ProgressThreshold + 20; ++i)
                paths.append(files.pathForMedium(
                    *itemOfTheLibrary(document, i % 2 ? QStringLiteral("Book") : QStringLiteral("Toy"),
                                      QStringLiteral("Imported %1.%2").arg(slice).arg(i))));
            if (slice == 1)
                context->deleteObject(deleted);
            ASSERT_TRUE(unit->save(&error)) << error.toString().toStdString();
            QCoreApplication::processEvents();
            ASSERT_TRUE(helper->waitForWrites());
            // Nothing of the unit is on disk while it may still go back.
            EXPECT_EQ(std::count_if(paths.cbegin(), paths.cend(),
                                    [](const QString& path) { return QFileInfo::exists(path); }),
                      0);
            EXPECT_EQ(QFileInfo::exists(deletedPath), !each.folderMissing);
        }

        bool committed = false;
        if (each.end == End::RolledBack) {
            unit->rollback();
        } else if (each.end == End::Committed) {
            committed = unit->commit(&error);
            ASSERT_TRUE(committed) << error.toString().toStdString();
        } else {
            QObject receiver;
            bool ended = false;
            ASSERT_TRUE(unit->commitInBackground(
                &receiver,
                [&](bool done, const Error&) {
                    ended = true;
                    committed = done;
                },
                &error))
                << error.toString().toStdString();
            ASSERT_TRUE(testsupport::eventually([&] { return ended; }, 30000));
            ASSERT_TRUE(committed);
        }
        unit.reset();
        QCoreApplication::processEvents();
        ASSERT_TRUE(helper->waitForWrites());
        QCoreApplication::processEvents();

        QStringList written = QDir(files.directory()).entryList(QDir::Files);
        for (const QString& path : std::as_const(paths))
            EXPECT_EQ(QFileInfo::exists(path), committed) << path.toStdString();
        EXPECT_EQ(QFileInfo::exists(deletedPath), !committed && !each.folderMissing);
        EXPECT_EQ(QFileInfo::exists(keptPath), !each.folderMissing || committed);
        if (committed) {
            // One file per item of the library, each holding what the item
            // gives.
            EXPECT_EQ(written.size(), paths.size() + 1);
            const QList<ManagedObject*> items = context->executeFetchRequest(FetchRequest(QUMediumEntityName));
            EXPECT_EQ(items.size(), paths.size() + 1);
            for (ManagedObject* item : items) {
                const auto* medium = dynamic_cast<const QUMedia*>(item);
                ASSERT_NE(medium, nullptr);
                const std::optional<QVariant> read = PropertyList::readFile(files.pathForMedium(*medium));
                ASSERT_TRUE(read);
                EXPECT_EQ(read->toMap(), ItemMetadataFiles::dictionaryForMedium(*medium));
            }
        }
        EXPECT_TRUE(ui.progressPanels.isEmpty()) << "an import's files are written unseen";
        EXPECT_TRUE(ui.alerts.isEmpty()) << ui.messages().join(QLatin1Char('\n')).toStdString();

        // The next save after a rollback writes as before.
        QUMedia* later = itemOfTheLibrary(document, QStringLiteral("Book"), QStringLiteral("Later"));
        ASSERT_TRUE(context->processPendingChangesAndSave());
        ASSERT_TRUE(helper->waitForWrites());
        EXPECT_TRUE(QFileInfo::exists(files.pathForMedium(*later)));
        document.close();
    }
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
