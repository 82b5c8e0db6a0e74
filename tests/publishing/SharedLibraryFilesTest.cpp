/*
 * Checks the two files a library is shared through, a bzip2-compressed property list of items and
 * shelves and a small control file about the library and its owner. Most tests fill a library,
 * save it, write both files into the home folder and read them back, with a Python script, with
 * the program's own reader or as a plain property list tree. The others call the dump functions
 * directly, to compare writing from the main context with writing from the store, or test the
 * batch loading of items and covers. Expected counts follow from the loops that make the items,
 * with the private ones taken off.
 */
#include "SharedLibraryTestSupport.h"

#include "BKImageExtensions.h"
#include "BKbzip2.h"
#include "ParallelBzip2.h"
#include "Progress.h"
#include "PropertyList.h"
#include "PropertyListXmlStream.h"
#include "PublishedShelves.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverImageManagedObject.h"
#include "QUReadOnlySharedLibraryReader.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUUserShelvesHeaderShelf.h"
#include "SiteFileTree.h"
#include "SiteFolderWriter.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <vector>

using namespace sharedlibrarytest;

namespace {

// What Debian's python3 reads from the two files (read_shared_library.py).
QJsonObject pythonReadsSharedLibrary(const QString& dump, const QString& control, const QStringList& words = {})
{
    // The script gets the dump first and the control file second. Words after --grep come back
    // under "found" in its JSON, each with a flag telling whether it occurs.
    QStringList arguments{testsupport::sourcePath(QStringLiteral("tests/publishing/read_shared_library.py")), dump,
                          control};
    if (!words.isEmpty())
        arguments << QStringLiteral("--grep") << words;
    const testsupport::ProcessResult result = testsupport::run(testsupport::debianPython(), arguments);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns one. After a failure the caller goes on with whatever the output
    // parses to, an empty object if it is not JSON.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// QJsonObject::keys() comes back sorted, while uuids are made in no useful order, so expected
// lists are sorted before the two are compared.
QStringList sortedList(QStringList list)
{
    list.sort();
    return list;
}

// Sorting drops the order in the file, so checks made through this function only tell which
// strings are present and how often.
QStringList sortedJsonStrings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list.append(entry.toString());
    list.sort();
    return list;
}

// Adds the writing of both files to the library fixture, so that a test only has to choose the
// shelves and look at the result.
class SharedLibraryFilesTest : public LibraryFixture {
protected:
    // Writes both files of `shelves` into the home; their paths.
    std::pair<QString, QString> writeFiles(const QList<QUShelf*>& shelves)
    {
        // The writer puts its files into an in-memory tree under their fixed names, and from there
        // they are copied to disk under the same names. No progress object is passed. If a file is
        // not in the tree, value_or makes it an empty one on disk, so the reading step fails as
        // well as the check here.
        QUReadOnlySharedLibraryWriter writer(&document);
        SiteFileTree tree;
        Error error;
        EXPECT_TRUE(writer.addFilesToSiteFileTree(tree, shelves, nullptr, &error)) << error.toString().toStdString();
        const QString dump = home.filePath(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename());
        const QString control = home.filePath(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryControlFileFilename());
        EXPECT_TRUE(testsupport::writeFile(dump, tree.fileData(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename()).value_or(QByteArray())));
        EXPECT_TRUE(testsupport::writeFile(
            control,
            tree.fileData(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryControlFileFilename()).value_or(QByteArray())));
        return {dump, control};
    }
};

TEST_F(SharedLibraryFilesTest, ItemsAndShelvesRoundTripAndPrivateItemsAppearNowhere)
{
    // Each item covers one case: Dune has a zero rating, Emma's title holds XML special characters
    // and a dollar name that must come back untouched, Alien is of a second kind with a real
    // rating, and the diary is private.
    QUMedia* dune = medium(QStringLiteral("Dune"), QUBookMediumType, {{QStringLiteral("rating"), 0}});
    QUMedia* emma = medium(QStringLiteral("Emma <&> \"$shelfName\""));
    QUMedia* alien = medium(QStringLiteral("Alien"), QUMovieMediumType, {{QStringLiteral("rating"), 4}});
    QUMedia* secret = medium(QStringLiteral("Secret Diary"), QUBookMediumType,
                             {{QUMediaPrivateCollectionAttributeKey, true}});
    // The private item is put on a user shelf on purpose: it must be left out of that shelf's list
    // as well as out of the items.
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"), {dune, secret, alien});
    QUYourShelf* untitled = userShelf(QString(), {dune});
    QUSmartShelf* picks = smartShelf(QStringLiteral("Picks"), QStringLiteral("Dune"));
    save();
    // The two shelves of all books and all movies bring in the items. Emma is on no user shelf and
    // reaches the dump only through the first of them.
    const QList<QUShelf*> shelves = {
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType),
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUMovieMediumType), attic, untitled,
        picks};
    const auto [dumpPath, controlPath] = writeFiles(shelves);

    // Both the title and the uuid of the private item are searched for, since a shelf list could
    // give it away by uuid alone.
    const QJsonObject read = pythonReadsSharedLibrary(dumpPath, controlPath, {QStringLiteral("Secret Diary"), secret->uuidString()});
    const QJsonObject media = read.value("media").toObject();
    EXPECT_EQ(media.keys(), (QStringList{"Book", "Movie"}));
    const QJsonObject books = media.value("Book").toObject();
    EXPECT_EQ(books.keys(), sortedList({dune->uuidString(), emma->uuidString()}));
    EXPECT_EQ(books.value(emma->uuidString()).toString(), emma->valueForKey("title").toString());
    EXPECT_EQ(media.value("Movie").toObject().keys(), QStringList{alien->uuidString()});
    // Nothing of the private item, anywhere.
    EXPECT_FALSE(read.value("found").toObject().value("Secret Diary").toBool());
    EXPECT_FALSE(read.value("found").toObject().value(secret->uuidString()).toBool());
    // The flag's own key must not be written for shared items either, as it would tell that
    // private items exist.
    EXPECT_FALSE(sortedJsonStrings(read.value("itemKeys")).contains("privateCollection"));

    const QJsonObject shelfKinds = read.value("shelves").toObject();
    // Only two kinds of shelf are listed: the shelves of all books and all movies supply items but
    // have no entry of their own.
    EXPECT_EQ(shelfKinds.keys(), (QStringList{"SmartShelf", "YourShelf"}));
    // Keyed by uuid, so the checks do not depend on the order in which the file lists the shelves.
    QMap<QString, QJsonObject> userShelves;
    for (const QJsonValue& shelf : shelfKinds.value("YourShelf").toArray())
        userShelves.insert(shelf.toObject().value("uuidString").toString(), shelf.toObject());
    ASSERT_EQ(userShelves.size(), 2);
    EXPECT_EQ(userShelves.value(attic->uuidString()).value("name").toString(), "Attic");
    EXPECT_EQ(sortedJsonStrings(userShelves.value(attic->uuidString()).value("media")),
              sortedList({dune->uuidString(), alien->uuidString()}));
    // The shelf was made with an empty name, and the writer puts this text in its place.
    EXPECT_EQ(userShelves.value(untitled->uuidString()).value("name").toString(), "untitled shelf");
    const QJsonObject smart = shelfKinds.value("SmartShelf").toArray().at(0).toObject();
    EXPECT_EQ(smart.value("name").toString(), "Picks");
    EXPECT_EQ(smart.value("predicateString").toString(), picks->predicateString());

    // Our own reader finds the same, and the zero rating is no value.
    Error error;
    const std::optional<SharedLibraryDump> dump =
        QUReadOnlySharedLibraryReader::readDump(testsupport::readFile(dumpPath), &error);
    ASSERT_TRUE(dump) << error.toString().toStdString();
    // Dune, Emma and Alien make three. Dune is on the book shelf and on two user shelves but
    // counts once.
    EXPECT_EQ(dump->itemCount(), 3);
    // Both counters at zero mean the reader took in everything the writer wrote, so neither side
    // disagrees about keys or value types.
    EXPECT_EQ(dump->droppedEntries, 0);
    EXPECT_EQ(dump->droppedValues, 0);
    for (const QVariantMap& item : dump->media.value(QUBookMediumType)) {
        if (item.value("uuidString") == dune->uuidString()) {
            EXPECT_FALSE(item.contains("rating"));
        }
    }
    EXPECT_EQ(dump->media.value(QUMovieMediumType).value(0).value("rating").toInt(), 4);
    // Attic, the untitled shelf and Picks.
    EXPECT_EQ(dump->shelves.size(), 3);
}

// The dump is written while the items are read; its bytes are still those
// the whole tree is written as at once (compact, without indentation),
// also when it spans several compressed pieces and items of two kinds
// come mixed.
TEST_F(SharedLibraryFilesTest, ALargeDumpIsTheWholeTreeAsThePropertyListLayerWritesIt)
{
    QList<QUMedia*> items;
    // The text is 25 characters long, so each note has 10,000. With 135 shared items carrying one,
    // the XML passes 1.35 million characters even before the special characters are escaped.
    const QString notes = QStringLiteral("Read twice & liked <it>. ").repeated(400);
    for (int i = 0; i < 150; ++i) {
        // Every third item, starting with the first, is a movie, so the kinds alternate in the
        // order of making while the file groups them by kind. Items 7, 17, 27 and so on are
        // private.
        items.append(medium(QStringLiteral("Item %1").arg(i), i % 3 ? QUBookMediumType : QUMovieMediumType,
                            {{QStringLiteral("notes"), notes},
                             {QStringLiteral("pages"), i + 1},
                             {QUMediaPrivateCollectionAttributeKey, i % 10 == 7}}));
    }
    // A control character no XML reader accepts is left out of the file.
    items.append(medium(QStringLiteral("Bell\u0007 and tab\t"), QUMovieMediumType));
    QUYourShelf* shelf = userShelf(QStringLiteral("Everything"), items);
    save();
    const auto [dumpPath, controlPath] = writeFiles(
        {QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType),
         QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUMovieMediumType), shelf});
    Error error;
    const std::optional<QByteArray> xml =
        BKbzip2::dataDecompressedWithBzip2Error(testsupport::readFile(dumpPath), &error);
    ASSERT_TRUE(xml) << error.toString().toStdString();
    // Guards the test's own premise: with less than two pieces of XML the joins between compressed
    // pieces would not be exercised.
    ASSERT_GT(xml->size(), 2 * ParallelBzip2::PieceSize);
    const std::optional<QVariant> tree = PropertyList::read(*xml, &error);
    ASSERT_TRUE(tree) << error.toString().toStdString();
    // Builds the expected bytes from the decoded tree: header, the tree as one compact value at
    // depth 0, footer. Equality therefore asks for the same key order, escaping and number format
    // from the streaming writer as from the property list layer.
    QByteArray whole = PropertyListXmlStream::header();
    ASSERT_TRUE(PropertyListXmlStream::appendValue(whole, *tree, 0, &error, PropertyListXmlStream::Layout::Compact));
    whole.append(PropertyListXmlStream::footer());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two documents of more than a
    // million characters.
    EXPECT_TRUE(whole == *xml);
    // A line break followed by a tab would be indentation. The one tab in the data stands at the
    // end of a title, so it cannot trigger this.
    EXPECT_FALSE(xml->contains("\n\t"));
    const QVariantMap media = tree->toMap().value(QUSharedLibraryMediaKey).toMap();
    // Of 150 items 100 are books and 15 are private. Five of the private ones are movies (27, 57,
    // 87, 117, 147), so 100 - 10 = 90 books remain.
    EXPECT_EQ(media.value(QUBookMediumType).toList().size(), 90);
    // 50 - 5 = 45 movies from the loop, plus the Bell item.
    EXPECT_EQ(media.value(QUMovieMediumType).toList().size(), 46);
    EXPECT_TRUE(xml->contains("<string>Bell and tab\t</string>"));
    const QJsonObject read = pythonReadsSharedLibrary(dumpPath, controlPath);
    EXPECT_EQ(read.value("media").toObject().value("Movie").toObject().size(), 46);
    const QJsonArray shelves = read.value("shelves").toObject().value("YourShelf").toArray();
    ASSERT_EQ(shelves.size(), 1);
    // The shelf holds all 151 items, and its list leaves out the 15 private ones just as the item
    // lists do: 90 + 46 = 136.
    EXPECT_EQ(shelves.at(0).toObject().value("media").toArray().size(), 136);
}

// Read from the store, the items are read, and then written, on several
// threads a batch each; the file is still the one the main context writes
// alone, byte for byte, with items of two kinds mixed over many batches,
// a shelf's list of them, and the private ones left out.
TEST_F(SharedLibraryFilesTest, ADumpReadOnSeveralThreadsIsTheOneReadOnOne)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 2600; ++i) {
        // Every seventh item is a movie and every tenth is private. The two cycles do not line up,
        // so kinds and omissions fall at changing places within the batches.
        items.append(medium(QStringLiteral("Item %1").arg(i), i % 7 ? QUBookMediumType : QUMovieMediumType,
                            {{QStringLiteral("pages"), i + 1}, {QUMediaPrivateCollectionAttributeKey, i % 10 == 7}}));
    }
    QList<QUMedia*> everyThird;
    for (qsizetype i = 0; i < items.size(); i += 3)
        everyThird.append(items.at(i));
    const QList<QUShelf*> shelves{
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType),
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUMovieMediumType),
        userShelf(QStringLiteral("Every third"), everyThird)};
    // The store path reads what has been saved, not what is pending in the main context, so the
    // save has to come before the two dumps are compared.
    save();
    const QUReadOnlySharedLibraryWriter::Contents contents = QUReadOnlySharedLibraryWriter::contentsOfShelves(shelves);
    // 2600 items less 260 private ones. They are already gone from the contents, before anything
    // is written.
    ASSERT_EQ(contents.media.size(), 2340);
    Error error;
    // The reference result, made from the objects of the main context without a progress object.
    const std::optional<QByteArray> alone = QUReadOnlySharedLibraryWriter::dumpData(contents, *context, nullptr, &error);
    ASSERT_TRUE(alone) << error.toString().toStdString();
    const std::shared_ptr<Progress> progress = Progress::create();
    const std::optional<QByteArray> fromStore = QUReadOnlySharedLibraryWriter::dumpDataFromStore(
        PublishedShelves::take(shelves), coordinator.get(), progress.get(), &error);
    ASSERT_TRUE(fromStore) << error.toString().toStdString();
    // The compressed bytes are compared, not only the XML, so the batches must be joined in their
    // original order whichever thread finishes first.
    EXPECT_TRUE(*fromStore == *alone);
    // The finished work must add up to exactly the announced total, though several threads
    // contribute to it.
    EXPECT_EQ(progress->completedUnitCount(), progress->totalUnitCount());
    const std::optional<QByteArray> xml = BKbzip2::dataDecompressedWithBzip2Error(*fromStore, &error);
    ASSERT_TRUE(xml) << error.toString().toStdString();
    const std::optional<QVariant> tree = PropertyList::read(*xml, &error);
    ASSERT_TRUE(tree) << error.toString().toStdString();
    const QVariantMap media = tree->toMap().value(QUSharedLibraryMediaKey).toMap();
    EXPECT_EQ(media.value(QUBookMediumType).toList().size() + media.value(QUMovieMediumType).toList().size(), 2340);
    const QVariantList userShelves = tree->toMap().value(QUSharedLibraryShelvesKey).toMap().value("YourShelf").toList();
    ASSERT_EQ(userShelves.size(), 1);
    // Items 0, 3, 6 up to 2598 are 867. Those both on the shelf and private are 27, 57 up to 2577,
    // which is 86, leaving 867 - 86 = 781.
    EXPECT_EQ(userShelves.first().toMap().value(QUSharedLibraryShelfMediaKey).toList().size(), 781);
}

TEST_F(SharedLibraryFilesTest, ABatchIsReadWithItsCoversAndTheirPicturesAndLetGoOfTogether)
{
    QList<QUMedia*> made;
    QList<QByteArray> pictures;
    for (int i = 0; i < 3; ++i) {
        made.append(medium(QStringLiteral("Item %1").arg(i)));
        // The last item has no cover.
        if (i == 2)
            continue;
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        ASSERT_NE(cover, nullptr);
        QImage picture(4, 6, QImage::Format_RGB32);
        // Hues 0 and 90 give two different pictures, so a cover attached to the wrong item would
        // show in the comparison further down.
        picture.fill(QColor::fromHsv(i * 90, 200, 200));
        pictures.append(BKImageExtensions::pngData(picture));
        cover->setPlainCoverImageData(pictures.last());
        made.last()->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    }
    save();
    QList<ManagedObjectID> batch;
    for (const QUMedia* item : std::as_const(made))
        batch.append(item->objectID());

    // A second context on the same store starts without the objects made above, so whatever is
    // found loaded in it was brought in by the prefetch. It sees the items because they were saved
    // first.
    ManagedObjectContext reader(coordinator.get(), ManagedObjectContext::Connection::OwnReadConnection);
    Error error;
    ASSERT_TRUE(PublishedShelves::prefetchItemsAndCovers(reader, batch, &error)) << error.toString().toStdString();
    // Item, cover and picture record of each, as they are registered.
    const auto chain = [&reader](const ManagedObjectID& id) {
        ManagedObject* item = reader.objectRegisteredForID(id);
        ManagedObject* cover = item && !item->isFault()
            ? item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)
            : nullptr;
        ManagedObject* picture =
            cover && !cover->isFault() ? cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey) : nullptr;
        return std::array<ManagedObject*, 3>{item, cover, picture};
    };
    std::vector<std::array<ManagedObject*, 3>> read;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(i);
        const std::array<ManagedObject*, 3> objects = chain(batch[i]);
        read.push_back(objects);
        // Items 0 and 1 have all three objects. Item 2 has no cover, so only the item itself is
        // expected and the other two places must be null.
        const int expected = i == 2 ? 1 : 3;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(objects[size_t(k)] != nullptr, k < expected) << k;
            if (objects[size_t(k)]) {
                EXPECT_FALSE(objects[size_t(k)]->isFault()) << k;
            }
        }
    }
    // The first index is the item, the second the place in the chain, so this is the cover of item
    // 1, read in the second context and compared with the bytes stored for it.
    EXPECT_EQ(dynamic_cast<const QUCoverImageManagedObject*>(read[1][1])->plainCoverImageData(), pictures[1]);

    // Releasing turns the objects back into faults but keeps them registered: the pointers
    // collected above are used again below, so they must stay valid.
    PublishedShelves::releaseItemsAndCovers(reader, batch);
    for (const auto& objects : read) {
        for (const ManagedObject* object : objects)
            EXPECT_TRUE(!object || object->isFault());
    }
    // Read again, the values are back.
    ASSERT_TRUE(PublishedShelves::prefetchItemsAndCovers(reader, batch, &error)) << error.toString().toStdString();
    // The old pointers are used on purpose: the second prefetch has to fill the same objects
    // again, down to the picture record.
    EXPECT_EQ(read[0][0]->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Item 0"));
    EXPECT_FALSE(read[0][2]->isFault());
}

TEST_F(SharedLibraryFilesTest, ACancelledDumpEndsWithTheCancellationError)
{
    medium(QStringLiteral("Dune"));
    save();
    const QUReadOnlySharedLibraryWriter::Contents contents = QUReadOnlySharedLibraryWriter::contentsOfShelves(
        {QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType)});
    // Makes sure there is an item to write, so the cancellation is not tested on an empty dump.
    ASSERT_EQ(contents.media.size(), 1);
    const std::shared_ptr<Progress> progress = Progress::create();
    // Cancelled before either dump starts, so both must notice it themselves and return nothing.
    // The same progress object serves both rounds.
    progress->cancel();
    // From the main context and from the store alike.
    for (const bool fromStore : {false, true}) {
        Error error;
        EXPECT_FALSE(fromStore ? QUReadOnlySharedLibraryWriter::dumpDataFromStore(contents, coordinator.get(),
                                                                                  progress.get(), &error)
                               : QUReadOnlySharedLibraryWriter::dumpData(contents, *context, progress.get(), &error));
        // Code and domain together identify an error, so a caller can tell a cancellation from a
        // real failure on both paths.
        EXPECT_EQ(error.code(), SiteFolderWriter::cancelledError().code());
        EXPECT_EQ(error.domain(), SiteFolderWriter::cancelledError().domain());
    }
}

TEST_F(SharedLibraryFilesTest, ALibraryWithoutShelvesOfItsOwnListsEveryItemAndNoShelf)
{
    medium(QStringLiteral("Dune"));
    medium(QStringLiteral("Heat"), QUMovieMediumType);
    save();
    const auto [dumpPath, controlPath] =
        writeFiles({QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType),
                    QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUMovieMediumType)});
    // The shelves of all books and all movies are the only ones given. They supply one item each,
    // and the shelf section stays empty.
    const QJsonObject read = pythonReadsSharedLibrary(dumpPath, controlPath);
    EXPECT_TRUE(read.value("shelves").toObject().isEmpty());
    EXPECT_EQ(read.value("media").toObject().value("Book").toObject().size(), 1);
    EXPECT_EQ(read.value("media").toObject().value("Movie").toObject().size(), 1);
}

// Dates of every century are shared: a friend's copy and python's plistlib
// read back the moments the items hold.
TEST_F(SharedLibraryFilesTest, DatesOfEveryCenturyAreSharedExactly)
{
    struct Case {
        const char* title;
        QDateTime date;
        const char* text;  // as python prints it
    };
    // The dates lie on both sides of 1970 and 2001, with one far in the past and one in the
    // future. QDate and Python both carry the Gregorian calendar back without a break, so the day
    // in 1455 has the same text in both.
    const Case cases[] = {
        {"Old Book", QDateTime(QDate(1931, 8, 1), QTime(0, 0), Qt::UTC), "1931-08-01T00:00:00"},
        {"Future Book", QDateTime(QDate(2100, 3, 4), QTime(5, 6, 7), Qt::UTC), "2100-03-04T05:06:07"},
        {"Ancient Book", QDateTime(QDate(1455, 2, 23), QTime(12, 0), Qt::UTC), "1455-02-23T12:00:00"},
        {"Recent Book", QDateTime(QDate(1999, 8, 1), QTime(0, 0), Qt::UTC), "1999-08-01T00:00:00"},
    };
    // The files identify items by uuid, so this leads from an item that was read back to the case
    // it was made from.
    QMap<QString, const Case*> caseOfItem;
    for (const Case& c : cases)
        caseOfItem.insert(medium(QString::fromUtf8(c.title), QUBookMediumType, {{QStringLiteral("publishDate"), c.date}})->uuidString(),
                          &c);
    save();
    const auto [dumpPath, controlPath] =
        writeFiles({QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType)});
    Error error;
    const std::optional<SharedLibraryDump> dump =
        QUReadOnlySharedLibraryReader::readDump(testsupport::readFile(dumpPath), &error);
    ASSERT_TRUE(dump) << error.toString().toStdString();
    const QJsonObject python = pythonReadsSharedLibrary(dumpPath, controlPath).value("dates").toObject();
    QStringList found;
    for (const QVariantMap& item : dump->media.value(QUBookMediumType)) {
        const QString uuid = item.value("uuidString").toString();
        const Case* c = caseOfItem.value(uuid);
        // An unknown uuid gives a null pointer, which must stop the test before the title is read
        // through it.
        ASSERT_TRUE(c) << uuid.toStdString();
        SCOPED_TRACE(c->title);
        found.append(uuid);
        EXPECT_EQ(item.value("title").toString(), QString::fromUtf8(c->title));
        EXPECT_EQ(item.value("publishDate").toDateTime(), c->date);
        EXPECT_EQ(python.value(uuid).toObject().value("publishDate").toString().toStdString(), c->text);
    }
    // The loop only checks items that are present. Comparing the whole list of uuids also catches
    // one that was lost or written twice.
    EXPECT_EQ(sortedList(found), sortedList(caseOfItem.keys()));
}

TEST_F(SharedLibraryFilesTest, ControlFileTellsAsMuchOfTheOwnerAsTheLevelAllows)
{
    struct Case {
        const char* name;
        bool card;
        int level;  // -1: not set, the default
        QStringList keys;
    };
    const QStringList fixed = {"earliest compatible file format version", "file format version",
                               "modification time interval since reference date", "uuid"};
    const QStringList names = {"First", "Last"};
    const QStringList place = {"City", "CountryCode"};
    // The key lists are exact, so anything extra fails too: street and postal code are on the card
    // but may appear at no level. Each level adds to the one below, and an unset level acts like
    // 2. Without a card of the user's own, even level 2 adds nothing.
    const QList<Case> cases = {
        {"no card of the user's own", false, 2, fixed},
        {"level 0", true, 0, fixed + QStringList{"Quindle Library"}},
        {"level 1", true, 1, fixed + QStringList{"Quindle Library"} + names},
        {"level 2", true, 2, fixed + QStringList{"Quindle Library"} + names + place},
        {"the default level", true, -1, fixed + QStringList{"Quindle Library"} + names + place},
    };
    medium(QStringLiteral("Dune"));
    save();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a vCard a prefix such as item2 ties lines together: the label belongs to the URL, and
        // the code "se" to the address. The latter is what comes out as the country code, not the
        // written "Sweden".
        if (c.card) {
            // No nickname and no state: empty fields are never written.
            setMeCard("N:Lindqvist;Maja;;;\r\nFN:Maja Lindqvist\r\n"
                      "item2.ADR;type=HOME;type=pref:;;Storgatan 1;Uppsala;;75220;Sweden\r\n"
                      "item2.X-ABADR:se\r\n"
                      "item1.URL:https://example.se/maja/quindlelibrary\r\nitem1.X-ABLabel:Quindle Library\r\n");
        } else {
            document.book->setMeUniqueId(QString());
        }
        // The defaults are shared between the rounds, so the key has to be removed for the unset
        // case; otherwise the level of the previous round would still apply.
        if (c.level < 0)
            UserDefaults::standard().removeObjectForKey(LibraryShouldPublishUserInformationIntegerLevelPreference);
        else
            UserDefaults::standard().setInteger(LibraryShouldPublishUserInformationIntegerLevelPreference, c.level);
        // No shelves are given, since the control file describes the library and its owner and not
        // the items.
        const auto [dumpPath, controlPath] = writeFiles({});
        const QJsonObject control = pythonReadsSharedLibrary(dumpPath, controlPath).value("control").toObject();
        QStringList expected = c.keys;
        expected.sort();
        EXPECT_EQ(control.keys(), expected);
        EXPECT_EQ(control.value("uuid").toString(), context->uuidString());
        // The version is held as a float and widened, which gives about 1.10000002. Comparing with
        // a plain 1.1 would fail, as the two differ by far more than this check tolerates.
        EXPECT_DOUBLE_EQ(control.value("file format version").toDouble(), double(1.1f));
        EXPECT_DOUBLE_EQ(control.value("earliest compatible file format version").toDouble(), 1.0);
        // The library file was written moments ago, long after 2001.
        EXPECT_GT(control.value("modification time interval since reference date").toDouble(), 7.0e8);
        // The names are expected from level 1 up and also when the level is unset, which is stored
        // here as -1.
        if (c.card && c.level != 0) {
            EXPECT_EQ(control.value("First").toString(), "Maja");
            EXPECT_EQ(control.value("Last").toString(), "Lindqvist");
        }
        if (c.card && (c.level == 2 || c.level < 0)) {
            EXPECT_EQ(control.value("City").toString(), "Uppsala");
            EXPECT_EQ(control.value("CountryCode").toString(), "se");
        }
    }
}

}  // namespace
