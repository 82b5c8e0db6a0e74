/*
 * Tests the metadata files kept outside the library, one for each item of a known type, named by
 * the item's UUID and its type. The fixture connects the context to the writer: changes are noted
 * as they are announced, and a save then writes, replaces or removes files. Noting comes first
 * because a changed type also changes the file name, and the file under the old name has to go.
 * Two tests cut the connection for saves and run the plan and its execution separately, to watch
 * progress and cancelling. Where other programs can judge the result, they read the files, and
 * those tests are skipped when the programs are missing.
 */
#include "MetadataTestSupport.h"

#include "ItemMetadataFiles.h"
#include "Jpeg2000.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUCoverImageManagedObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTextDocument>

#include <atomic>
#include <thread>

using namespace metadatatest;

namespace {

const QString kType = QStringLiteral("type");
const QString kTitle = QStringLiteral("title");

TEST(MetadataFileNames, TypesAndExtensions)
{
    struct Case {
        QString type;
        QString uti;
        QString extension;
    };
    // Types are matched exactly, so "book" in small letters gets no file. A type without a file
    // has both an empty identifier and an empty extension, and callers can test either.
    const QList<Case> cases{
        {QStringLiteral("Book"), QStringLiteral("com.brightkettle.quindle2book"), QStringLiteral("quindle2book")},
        {QStringLiteral("Movie"), QStringLiteral("com.brightkettle.quindle2movie"), QStringLiteral("quindle2movie")},
        {QStringLiteral("Music"), QStringLiteral("com.brightkettle.quindle2music"), QStringLiteral("quindle2music")},
        {QStringLiteral("VideoGame"), QStringLiteral("com.brightkettle.quindle2videogame"),
         QStringLiteral("quindle2videogame")},
        {QStringLiteral("Software"), QStringLiteral("com.brightkettle.quindle2software"),
         QStringLiteral("quindle2software")},
        {QStringLiteral("Tool"), QStringLiteral("com.brightkettle.quindle2tool"), QStringLiteral("quindle2tool")},
        {QStringLiteral("Toy"), QStringLiteral("com.brightkettle.quindle2toy"), QStringLiteral("quindle2toy")},
        // The gadget's identifier ends in "electronic".
        {QStringLiteral("Gadget"), QStringLiteral("com.brightkettle.quindle2electronic"),
         QStringLiteral("quindle2electronic")},
        {QStringLiteral("Apparel"), QStringLiteral("com.brightkettle.quindle2apparel"),
         QStringLiteral("quindle2apparel")},
        // Mirrored music-player items and anything else get no file.
        {QStringLiteral("iTunesAlbum"), {}, {}},
        {QStringLiteral("iTunesAudiobook"), {}, {}},
        {QStringLiteral("iTunesMovie"), {}, {}},
        {QStringLiteral("iTunesShow"), {}, {}},
        {QStringLiteral("book"), {}, {}},
        {QString(), {}, {}},
    };
    // Equals the number of rows above that have an extension. A type added to the map fails here
    // until it gets a row of its own.
    EXPECT_EQ(ItemMetadataFiles::mediaTypesToUTIs().size(), 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(ItemMetadataFiles::utiForMediumType(c.type), c.uti);
        EXPECT_EQ(ItemMetadataFiles::metadataExtensionForMediumType(c.type), c.extension);
        // Without an extension there is no file name to build, so the path checks apply only to
        // types that have a file.
        if (!c.extension.isEmpty()) {
            EXPECT_TRUE(ItemMetadataFiles::isMetadataFilePath(QStringLiteral("/x/ABC.") + c.extension));
            // An object made without a folder uses the standard one. The path is that folder, the
            // UUID and the extension: "U-1" and Book end in "/U-1.quindle2book".
            EXPECT_EQ(ItemMetadataFiles().pathForUUIDString(QStringLiteral("U-1"), c.type),
                      ItemMetadataFiles::standardDirectory() + QStringLiteral("/U-1.") + c.extension);
        }
    }
    // Names that come close: an extension made from the type Gadget, which really uses
    // "electronic", the common beginning without a type, and the right word without a dot before
    // it.
    for (const QString& path : {QStringLiteral("a.quindle2gadget"), QStringLiteral("a.quindle2"),
                                QStringLiteral("a.plist"), QStringLiteral("quindle2book"), QString()})
        EXPECT_FALSE(ItemMetadataFiles::isMetadataFilePath(path)) << path.toStdString();
}

TEST(MetadataFileNames, FolderInTheUsersCaches)
{
    // Has to live until the checks are done, because the standard folder is worked out from the
    // environment that it sets.
    testsupport::IsolatedHome home;
    EXPECT_EQ(ItemMetadataFiles::standardDirectory(),
              QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/.cache/Metadata/Quindle Library 2"))
        << "XDG_CACHE_HOME is " << qgetenv("XDG_CACHE_HOME").toStdString();
}

// Joins a test library to a writer of metadata files. Tests change items and call save(); the
// files follow through the two connections made here.
class MetadataFilesTest : public MetadataLibrary {
protected:
    void SetUp() override
    {
        // The base comes first, because the connections below need its context.
        MetadataLibrary::SetUp();
        // A folder inside the test's own home, so that the user's real cache is not touched.
        files = std::make_unique<ItemMetadataFiles>(home.filePath(QStringLiteral("cache/Metadata/Quindle Library 2")));
        // What the helper does with the context's announcements.
        QObject::connect(context.get(), &ManagedObjectContext::objectsDidChange, context.get(),
                         [this](const ObjectChanges& changes) { files->noteChanges(changes); });
        // The context is named as the receiver too. Tests that do the writing by hand rely on this
        // to cut the connection. The callback hands over the whole library, which is needed when
        // the folder has to be rebuilt and the changes alone are not enough.
        QObject::connect(context.get(), &ManagedObjectContext::didSave, context.get(),
                         [this](const ObjectChanges& changes) {
                             Error error;
                             EXPECT_TRUE(files->update(
                                 changes, [this] { return allMedia(); }, &error))
                                 << error.toString().toStdString();
                         });
    }

    // Walks the objects the context has registered, which include the items a test has inserted.
    // Deleted ones are left out, or a rebuild would write their files again.
    QList<const QUMedia*> allMedia() const
    {
        QList<const QUMedia*> media;
        for (ManagedObject* object : context->registeredObjects()) {
            if (auto* medium = dynamic_cast<const QUMedia*>(object); medium && !medium->isDeleted())
                media.append(medium);
        }
        return media;
    }

    // Empty for an item whose type gets no file.
    QString pathOf(const QUMedia* item) const { return files->pathForMedium(*item); }
    // Hidden and system entries are listed as well, so that a temporary file left behind shows up
    // in the counts.
    QStringList fileNames() const
    {
        return QDir(files->directory()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    std::unique_ptr<ItemMetadataFiles> files;
};

TEST_F(MetadataFilesTest, ContentReadBackByPlistutil)
{
    if (!testsupport::haveProgram(QStringLiteral("plistutil")))
        GTEST_SKIP() << "plistutil (libplist-utils) is needed as the judge";

    // coverURL is used only when cover is set. The UUID is added to the expected values later,
    // since it is known only once the item exists.
    struct Case {
        const char* name;
        QVariantMap values;
        QString description;
        bool cover;
        QString coverURL;
        QJsonObject expected;  // besides the UUID
    };
    // Title, creators and description are present in every file: the title falls back to
    // "Untitled", the other two to empty strings. The numbers and the cover address are left out
    // when unknown. The dictionaries are compared whole, so an extra key fails just like a missing
    // one.
    const QList<Case> cases{
        {"every field",
         {{kType, QStringLiteral("Book")},
          {kTitle, QStringLiteral("Der Zauberberg \u00e9\u6f22")},
          {QStringLiteral("creatorsCompositeString"), QStringLiteral("Thomas Mann\nAnother Person")},
          {QStringLiteral("asin"), QStringLiteral("B000ABCDEF")},
          {QStringLiteral("isbn"), QStringLiteral("3100483032")}},
         QStringLiteral("A long stay\nin the mountains."),
         true,
         QStringLiteral("http://images.example/large.jpg"),
         {{QStringLiteral("QUQuickLookTitleStringKey"), QStringLiteral("Der Zauberberg \u00e9\u6f22")},
          {QStringLiteral("QUQuickLookCreatorsStringKey"), QStringLiteral("Thomas Mann\nAnother Person")},
          {QStringLiteral("QUQuickLookDescriptionStringKey"), QStringLiteral("A long stay\nin the mountains.")},
          {QStringLiteral("QUQuickLookAmazonASINStringKey"), QStringLiteral("B000ABCDEF")},
          {QStringLiteral("QUQuickLookISBNStringKey"), QStringLiteral("3100483032")},
          {QStringLiteral("QUQuickLookCoverImageURLStringKey"), QStringLiteral("http://images.example/large.jpg")}}},
        {"nothing known",
         {{kType, QStringLiteral("Gadget")}},
         {},
         false,
         {},
         {{QStringLiteral("QUQuickLookTitleStringKey"), QStringLiteral("Untitled")},
          {QStringLiteral("QUQuickLookCreatorsStringKey"), QString()},
          {QStringLiteral("QUQuickLookDescriptionStringKey"), QString()}}},
        {"cover without address",
         {{kType, QStringLiteral("Movie")}, {kTitle, QStringLiteral("Heat")}},
         {},
         true,
         QString(),
         {{QStringLiteral("QUQuickLookTitleStringKey"), QStringLiteral("Heat")},
          {QStringLiteral("QUQuickLookCreatorsStringKey"), QString()},
          {QStringLiteral("QUQuickLookDescriptionStringKey"), QString()}}},
    };

    QList<QUMedia*> items;
    for (const Case& c : cases) {
        QUMedia* item = medium(c.values);
        if (!c.description.isEmpty()) {
            // This text lives only to the end of the block, while the file is written at the later
            // save, so the item must take its content during the call. The line feed splits the
            // text into two paragraphs and has to come back as a line feed.
            QTextDocument text;
            text.setPlainText(c.description);
            item->setUserSynopsisAttributedString(&text);
        }
        // A cover object without an address is a case of its own: the file must then leave out the
        // address key and not hold an empty string.
        if (c.cover) {
            ManagedObject* cover = context->insertNewObject(QUCoverImageEntityName);
            if (!c.coverURL.isEmpty())
                cover->setValueForKey(c.coverURL, QUCoverImageLargeImageURLAttributeKey);
            item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        items.append(item);
    }
    // A single save writes the files of all the cases; the loop below pairs them with the items by
    // index.
    save();

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString path = pathOf(items[i]);
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        // The mark at the start of a binary property list. An XML list would satisfy the judge
        // just as well, so the format is checked apart from it.
        EXPECT_TRUE(testsupport::readFile(path).startsWith("bplist00"));
        QString problem;
        QJsonObject read = judgedDictionary(path, &problem);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        QJsonObject expected = cases[i].expected;
        // Added for each item, as the UUID is made with the item and differs from run to run.
        expected.insert(QStringLiteral("QUQuickLookUUIDStringKey"), items[i]->uuidString());
        EXPECT_EQ(read, expected) << QJsonDocument(read).toJson().toStdString();
    }
}

TEST_F(MetadataFilesTest, SavesWriteExactlyTheFilesOfChangedItems)
{
    QUMedia* book = medium({{kType, QStringLiteral("Book")}, {kTitle, QStringLiteral("One")}});
    QList<QUMedia*> others;
    for (const QString& type : {QStringLiteral("Movie"), QStringLiteral("Toy"), QStringLiteral("Apparel")})
        others.append(medium({{kType, type}, {kTitle, type}}));
    QUMedia* mirrored = medium({{kType, QStringLiteral("iTunesAlbum")}, {kTitle, QStringLiteral("Mirrored")}});
    save();
    // The book and the three others have files; the mirrored album has none.
    EXPECT_EQ(fileNames().size(), 4);
    EXPECT_FALSE(pathOf(book).isEmpty());
    EXPECT_TRUE(pathOf(mirrored).isEmpty());
    const QString bookName = book->uuidString() + QStringLiteral(".quindle2book");
    EXPECT_TRUE(fileNames().contains(bookName));

    // A change to one item replaces its file and no other.
    const QHash<QString, QString> before = fileIdentities(files->directory());
    // The writer counts over its whole life, so only the difference belongs to the next save.
    const qint64 written = files->filesWritten();
    book->setValueForKey(QStringLiteral("One, revised"), kTitle);
    // Changed in the same save on purpose. An item without a file must not add to the number of
    // files written.
    mirrored->setValueForKey(QStringLiteral("Mirrored, revised"), kTitle);
    save();
    EXPECT_EQ(files->filesWritten() - written, 1);
    const QHash<QString, QString> after = fileIdentities(files->directory());
    ASSERT_EQ(after.size(), before.size());
    // Both sides are true or false: a file's identity must differ exactly when it is the book's.
    // This catches a neighbour that was rewritten with the same content, which reading the files
    // would not show.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        EXPECT_EQ(it.value() != before.value(it.key()), it.key() == bookName) << it.key().toStdString();
    EXPECT_EQ(PropertyList::readFile(pathOf(book))->toMap().value(QUQuickLookTitleStringKey).toString(),
              QStringLiteral("One, revised"));

    // Deleting the item removes its file.
    const QString bookPath = pathOf(book);
    context->deleteObject(book);
    save();
    EXPECT_FALSE(QFileInfo::exists(bookPath));
    EXPECT_EQ(fileNames().size(), 3);
}

TEST_F(MetadataFilesTest, TypeChangesLeaveNoFileUnderTheOldType)
{
    struct Case {
        const char* name;
        QStringList types;  // the types set one after the other before the save
        QString finalExtension;
    };
    // The file on disk belongs to the type of the last save, however many types came between.
    // Going through Music to Movie has to remove the Book file and must not leave a Music file.
    // Going to Music and back is the reverse danger: the old name is also the new one and must not
    // be removed.
    const QList<Case> cases{
        {"book to music", {QStringLiteral("Music")}, QStringLiteral("quindle2music")},
        {"book to movie through music",
         {QStringLiteral("Music"), QStringLiteral("Movie")},
         QStringLiteral("quindle2movie")},
        {"book to a mirrored type", {QStringLiteral("iTunesMovie")}, {}},
        {"book to music and back", {QStringLiteral("Music"), QStringLiteral("Book")}, QStringLiteral("quindle2book")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUMedia* item = medium({{kType, QStringLiteral("Book")}, {kTitle, QString::fromUtf8(c.name)}});
        save();
        // Kept as a string, because it is still needed to look for files after the item is
        // deleted.
        const QString uuid = item->uuidString();
        for (const QString& type : c.types) {
            item->setValueForKey(type, kType);
            QCoreApplication::processEvents();  // each change announced on its own
        }
        save();
        QStringList expected;
        // A mirrored type gets no file, so nothing at all is expected under the UUID.
        if (!c.finalExtension.isEmpty())
            expected.append(uuid + QLatin1Char('.') + c.finalExtension);
        // The pattern finds files of this item under any type, so a file left under the old name
        // is seen next to the new one.
        EXPECT_EQ(QDir(files->directory()).entryList({uuid + QStringLiteral(".*")}, QDir::Files), expected);
        context->deleteObject(item);
        save();
        EXPECT_TRUE(QDir(files->directory()).entryList({uuid + QStringLiteral(".*")}, QDir::Files).isEmpty());
    }

    // Changed and deleted in the same save: both names go.
    QUMedia* item = medium({{kType, QStringLiteral("Toy")}});
    save();
    const QString uuid = item->uuidString();
    // The file on disk still ends in "quindle2toy" while the item now says Tool. A removal that
    // went by the item's present type would miss it.
    item->setValueForKey(QStringLiteral("Tool"), kType);
    QCoreApplication::processEvents();
    context->deleteObject(item);
    save();
    EXPECT_TRUE(QDir(files->directory()).entryList({uuid + QStringLiteral(".*")}, QDir::Files).isEmpty());
}

TEST_F(MetadataFilesTest, MissingFolderIsRebuiltFromTheWholeLibrary)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 5; ++i)
        items.append(medium({{kType, QStringLiteral("Music")}, {kTitle, QString::number(i)}}));
    save();
    ASSERT_EQ(fileNames().size(), 5);

    // The order of the rounds does not matter, as each first removes the folder that the one
    // before left behind.
    for (bool folderIsAFile : {false, true}) {
        SCOPED_TRACE(folderIsAFile ? "a file in its place" : "folder removed");
        ASSERT_TRUE(QDir(files->directory()).removeRecursively());
        // With a plain file at its path the folder is missing too, and that file has to make way
        // before the folder can be made.
        if (folderIsAFile) {
            ASSERT_TRUE(testsupport::writeFile(files->directory(), "not a folder"));
        }
        // A save that touches one item rewrites every file.
        items[0]->setValueForKey(folderIsAFile ? QStringLiteral("changed again") : QStringLiteral("changed"), kTitle);
        // Only the first item has changed, with a different title in each round so that there is
        // something to save. The files of the other four can come only from a rebuild.
        save();
        ASSERT_TRUE(QFileInfo(files->directory()).isDir());
        QStringList expected;
        for (const QUMedia* item : items)
            expected.append(item->uuidString() + QStringLiteral(".quindle2music"));
        // Sorted to agree with fileNames(), which lists by name.
        expected.sort();
        EXPECT_EQ(fileNames(), expected);
    }
    // The folder is the user's own.
    EXPECT_EQ(QFileInfo(files->directory()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST_F(MetadataFilesTest, RewriteClearsTheFolderAndReportsFolderErrors)
{
    QUMedia* item = medium({{kType, QStringLiteral("Software")}});
    save();
    // A file that belongs to no item of the library. A save would have no reason to touch it; only
    // a full rewrite clears it away.
    ASSERT_TRUE(testsupport::writeFile(files->directory() + QStringLiteral("/stray.quindle2book"), "old"));
    Error error;
    ASSERT_TRUE(files->rewriteAll({item}, &error)) << error.toString().toStdString();
    EXPECT_EQ(fileNames(), QStringList{item->uuidString() + QStringLiteral(".quindle2software")});

    // A folder that cannot be made is an error, and nothing is written.
    ItemMetadataFiles blocked(home.filePath(QStringLiteral("blocker/Metadata/Quindle Library 2")));
    // The path needs "blocker" to be a folder. With a file of that name the folders below it
    // cannot be made.
    ASSERT_TRUE(testsupport::writeFile(home.filePath(QStringLiteral("blocker")), "a file, not a folder"));
    // Emptied first, so that an error found afterwards comes from the call below.
    error = {};
    EXPECT_FALSE(blocked.rewriteAll({item}, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(blocked.filesWritten(), 0);
}

TEST_F(MetadataFilesTest, ProgressFromTwoHundredAndOneFiles)
{
    // The fixture writes every save at once; these batches are planned
    // and carried out by hand.
    QObject::disconnect(context.get(), &ManagedObjectContext::didSave, context.get(), nullptr);
    // Planned while the save is announced, as the helper does: the
    // objects of a save's changes are good only then.
    ItemMetadataFiles::WriteBatch batch;
    // Each save replaces the batch, so it always holds the plan of the latest one. The plan is
    // carried out after the signal has returned and so cannot rely on the objects in the changes.
    QObject::connect(context.get(), &ManagedObjectContext::didSave, context.get(), [&](const ObjectChanges& changes) {
        batch = files->planUpdate(changes, [this] { return allMedia(); });
    });
    // The folder has to be there before the first save. Without it the plan would be a rebuild of
    // everything and not an update with the changed items.
    ASSERT_TRUE(files->createDirectory());

    struct Case {
        int count;
        bool panel;
    };
    // 200 files are the most that go without progress, 201 the fewest that show it.
    for (const Case& c : {Case{200, false}, Case{201, true}}) {
        SCOPED_TRACE(c.count);
        QList<QUMedia*> items;
        for (int i = 0; i < c.count; ++i)
            items.append(medium({{kType, QStringLiteral("Book")}, {kTitle, QString::number(i)}}));
        save();
        // The plan alone decides this, before a file has been written, so a caller can put up the
        // panel in time.
        EXPECT_EQ(batch.showsProgress(), c.panel);
        // Made without a total. The check below shows that perform() sets it to the number of
        // files.
        const auto progress = Progress::create();
        int changes = 0;
        QObject::connect(progress.get(), &Progress::changed, [&] {
            ++changes;
            progress->state();  // read, so that every step is told
        });
        EXPECT_EQ(files->perform(batch, progress.get()), ItemMetadataFiles::Outcome::Done);
        EXPECT_EQ(progress->totalUnitCount(), c.count);
        EXPECT_EQ(progress->completedUnitCount(), c.count);
        // At least as many, because a change of something other than the count may be announced
        // too.
        EXPECT_GE(changes, c.count) << "every file is a step";
        EXPECT_EQ(fileNames().size(), c.count);

        // Removals count too.
        for (QUMedia* item : items)
            context->deleteObject(item);
        // The batch now holds removals in place of files to write, and the same limit applies to
        // them.
        save();
        EXPECT_EQ(batch.showsProgress(), c.panel);
        // A progress is optional; here the work runs without one.
        EXPECT_EQ(files->perform(batch), ItemMetadataFiles::Outcome::Done);
        // Also the starting point for the next row, whose file count would be wrong if anything
        // were left.
        EXPECT_TRUE(fileNames().isEmpty());
    }
}

TEST_F(MetadataFilesTest, CancelStopsBeforeTheNextFileAndLeavesNoPartialFolder)
{
    // With the connection cut, save() stores the items but writes no files, so the batches below
    // are the only work done in the folder.
    QObject::disconnect(context.get(), &ManagedObjectContext::didSave, context.get(), nullptr);
    QList<const QUMedia*> items;
    for (int i = 0; i < 50; ++i)
        items.append(medium({{kType, QStringLiteral("Book")}, {kTitle, QString::number(i)}}));
    save();
    // One plan serves all three rows. It is constant, so carrying it out does not use it up.
    const ItemMetadataFiles::WriteBatch batch = files->planRewrite(items);
    ASSERT_TRUE(batch.rebuild);

    struct Case {
        const char* name;
        int cancelAfter;  // files written when Cancel comes; -1 before the start
    };
    for (const Case& c : {Case{"before the start", -1}, Case{"after the first file", 1}, Case{"midway", 25}}) {
        SCOPED_TRACE(c.name);
        // Puts a complete folder with one file in place first. Otherwise a missing folder at the
        // end of the row would prove nothing, above all when the cancel comes before the start.
        ASSERT_EQ(files->perform(files->planRewrite({items.first()})), ItemMetadataFiles::Outcome::Done);
        const auto progress = Progress::create();
        qint64 completedAtCancel = 0;
        if (c.cancelAfter < 0)
            progress->cancel();
        QObject::connect(progress.get(), &Progress::changed, [&] {
            const Progress::State state = progress->state();
            // Cancelling may be announced as a change itself and bring this function back with the
            // same count. The check for a cancelled state keeps it from cancelling a second time.
            if (c.cancelAfter >= 0 && !state.cancelled && state.completedUnitCount == c.cancelAfter) {
                completedAtCancel = state.completedUnitCount;
                progress->cancel();
            }
        });
        EXPECT_EQ(files->perform(batch, progress.get()), ItemMetadataFiles::Outcome::Cancelled);
        if (c.cancelAfter >= 0) {
            // The count stands still at 1 or 25 once cancelled, though the batch has 50 files.
            EXPECT_EQ(progress->completedUnitCount(), completedAtCancel) << "not one step more";
        }
        // The folder of a cancelled rebuild is gone, not short of files:
        // the next save rebuilds it whole.
        EXPECT_FALSE(files->directoryExists());
        // No item has changed, so an ordinary update would have nothing to do. The missing folder
        // alone turns the plan into a rebuild with all 50 files.
        ObjectChanges none;
        const ItemMetadataFiles::WriteBatch next = files->planUpdate(none, [&] { return items; });
        EXPECT_TRUE(next.rebuild);
        EXPECT_EQ(next.files.size(), items.size());
    }
}

TEST_F(MetadataFilesTest, ReaderNeverSeesAPartialFile)
{
    QUMedia* item = medium({{kType, QStringLiteral("Book")}, {kTitle, QStringLiteral("start")}});
    save();
    const QString path = pathOf(item);

    // The two threads share only these values and the constant path. The items and the context
    // stay with the main thread.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    // The file is opened anew each time, so the reader gets whichever file has the name at that
    // moment. Put no ASSERT between here and the join: it would leave the function with the thread
    // still running, and destroying such a std::thread ends the program.
    std::thread reader([&] {
        while (!stop.load()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ++broken;  // the name must never be missing
                continue;
            }
            const QByteArray data = file.readAll();
            // A cut or mixed file does not parse as a property list, so this one check covers
            // empty, short and overlong content.
            if (!PropertyList::read(data))
                ++broken;
            ++reads;
        }
    });
    // Goes on past 300 saves until the reader has managed 50 reads, as a slow start could
    // otherwise leave little tested. Failed opens do not count as reads, so the limit of 5000
    // below keeps the loop from running for ever. The title lengths jump: 1, 2920, 839 and 3758
    // for the first four rounds.
    for (int i = 0; i < 300 || reads.load() < 50; ++i) {
        // Sizes that go up and down, so a file written in place would be
        // seen empty, short or with a stale tail.
        item->setValueForKey(QString(1 + (i * 7919) % 5000, QChar(u'a' + i % 26)), kTitle);
        save();
        if (i > 5000)
            break;
    }
    // Must come before the join, which waits for the reader to see it. After the join the counters
    // no longer change.
    stop = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(fileNames(), QStringList{QFileInfo(path).fileName()}) << "no temporary file is left behind";
}

TEST_F(MetadataFilesTest, BookmarkCarriesTheCoverWhereThePreviewLooks)
{
    if (!testsupport::haveProgram(QStringLiteral("plistutil")) || !testsupport::haveProgram(QStringLiteral("opj_dump")))
        GTEST_SKIP() << "plistutil and opj_dump are needed as judges";
    QUMedia* item = medium({{kType, QStringLiteral("Book")}, {kTitle, QStringLiteral("Covered")}});
    // Width and height differ, so a picture with the two swapped would be noticed.
    QImage cover(24, 36, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 10));

    struct Case {
        const char* name;
        QString url;
    };
    // The order matters, because both rows use the same item: the row without an address must come
    // before the one that gives it a cover object.
    for (const Case& c :
         {Case{"no address", {}}, Case{"with address", QStringLiteral("http://covers.example/c.jpg")}}) {
        SCOPED_TRACE(c.name);
        if (!c.url.isEmpty()) {
            ManagedObject* coverImage = context->insertNewObject(QUCoverImageEntityName);
            coverImage->setValueForKey(c.url, QUCoverImageLargeImageURLAttributeKey);
            item->setToOne(coverImage, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        const QString path = home.filePath(QStringLiteral("Desktop/Covered.quindle2book"));
        // The test's home may have no Desktop yet, and the folder has to be there for the file.
        QDir().mkpath(QFileInfo(path).path());
        Error error;
        // The picture is passed in and does not come from the item, so the first row has one
        // although the item has no cover object. The second row writes over the file of the first.
        ASSERT_TRUE(ItemMetadataFiles::writeBookmark(*item, path, cover, &error)) << error.toString().toStdString();

        QString problem;
        const QJsonObject read = judgedDictionary(path, &problem);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(read.value(QUQuickLookCoverImageDataKey).isObject()) << "the picture is data, under the data key";
        // Without an address the key is left out, so a reader can tell by its presence alone.
        if (c.url.isEmpty())
            EXPECT_FALSE(read.contains(QUQuickLookCoverImageURLStringKey));
        else
            EXPECT_EQ(read.value(QUQuickLookCoverImageURLStringKey).toString(), c.url);

        // The picture is a JPEG 2000 file of the cover's size.
        const QByteArray picture =
            PropertyList::readFile(path)->toMap().value(QUQuickLookCoverImageDataKey).toByteArray();
        // The bare picture is written to a file of its own, since opj_dump reads a JPEG 2000 file
        // and not a property list.
        const QString picturePath = home.filePath(QStringLiteral("cover.jp2"));
        ASSERT_TRUE(testsupport::writeFile(picturePath, picture));
        const testsupport::ProcessResult dump =
            testsupport::run(QStringLiteral("opj_dump"), {QStringLiteral("-i"), picturePath});
        EXPECT_EQ(dump.exitCode, 0) << dump.standardError.toStdString();
        // The judge reports the right and bottom edges of the image, which are its width and
        // height when it starts at zero.
        EXPECT_TRUE(dump.standardOutput.contains("x1=24, y1=36")) << dump.standardOutput.toStdString();
    }
    // The metadata file itself never carries the picture.
    save();
    EXPECT_FALSE(PropertyList::readFile(pathOf(item))->toMap().contains(QUQuickLookCoverImageDataKey));
}

}  // namespace
