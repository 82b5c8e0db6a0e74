/*
 * Tests items in the user's library together with the catalogue entries, covers, shelves and undo
 * stack they are tied to. The fixture gives each test a saved library root, an empty undo stack
 * and a lookup host that records the jobs asked of it. Tests act through the item's or the
 * catalogue object's own methods, then read relationships, fetch results and the undo action's
 * name. Deleted objects may come back from undo as new ones, so tests keep UUID strings and look
 * the objects up again. Where an undo should cover one action alone, the event has to end before
 * the next action starts.
 */
#include "ItemTestSupport.h"

#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QULibraryManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUSynopsisManagedObject.h"
#include "QUYourShelf.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "RecordingLookupHost.h"
#include "ScriptCommand.h"

#include <QFile>
#include <QTextDocument>

#include <functional>

using namespace itemtest;

namespace {

const QString CoverKey = QStringLiteral("coverImage");
const QString EntryKey = QStringLiteral("amazonPerCountryCacheEntry");

// Items in a library with its root shelf, catalogue entries and covers.
class ItemLibraryTest : public ItemFixture {
protected:
    void SetUp() override
    {
        ItemFixture::SetUp();
        library = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        ASSERT_NE(library, nullptr);
        libraryDocument.root = library;
        // Saving the root first and emptying the undo stack afterwards means that the first undo
        // in a test takes back the test's own action and not the making of the library.
        save();
        libraryDocument.undo->removeAllActions();
        libraryDocument.lookupHost = &host;
    }
    void TearDown() override
    {
        // The document holds a bare pointer to host, a member of this fixture, so the link is cut
        // before the base class takes its own part down.
        libraryDocument.lookupHost = nullptr;
        ItemFixture::TearDown();
    }

    // The link to the library's root shelf is what sets this apart from a bare medium(): without
    // it the item counts as not the user's and refuses edits and deletion.
    QUMedia* ownItem(const QVariantMap& values = {})
    {
        QUMedia* item = medium(values);
        item->setToOne(library, QStringLiteral("rootShelf"));
        return item;
    }
    // Expects the entry to be new, so asking twice for the same number and country within one test
    // fails here. Items that are given no countryCode join entries made with the default country,
    // which is why many tests below leave it out.
    QUAmazonPerCountryCacheEntryManagedObject* entry(const QString& asin, const QString& country = QStringLiteral("us"))
    {
        bool isNew = false;
        auto* made = QUAmazonPerCountryCacheEntryManagedObject::amazonPerCountryCacheForASIN(
            asin, country, context.get(), true, &isNew);
        EXPECT_TRUE(isNew);
        return made;
    }
    QUCoverImageManagedObject* coverOfItem(const ManagedObject* item) const
    {
        // Gives null for an item without a cover, since a dynamic_cast of null is null. The item
        // itself must not be null.
        return dynamic_cast<QUCoverImageManagedObject*>(item->toOne(CoverKey));
    }
    QUMedia* byUUID(const QString& uuid) { return context->managedObjectWithUUIDString<QUMedia>(uuid); }
    QString undoName() const { return libraryDocument.undo->undoActionName(); }
    void undo()
    {
        // Ending the event first closes the change as a step of its own before it is undone.
        // Ending it again afterwards keeps the undo's work apart from whatever the test does next.
        endEvent();
        libraryDocument.undo->undo();
        endEvent();
    }
    void redo()
    {
        endEvent();
        libraryDocument.undo->redo();
        endEvent();
    }
    // A catalogue description of `entry`.
    void describe(ManagedObject* entry, const QString& text)
    {
        auto* synopsis = dynamic_cast<QURichTextContainerManagedObject*>(context->insertNewObject("Synopsis"));
        // A failed ASSERT returns from this helper only, and the calling test runs on. It compiles
        // here because the helper returns void.
        ASSERT_NE(synopsis, nullptr);
        synopsis->setHtmlString(text);
        synopsis->setValueForKey(1, "order");
        entry->addToMany(synopsis, "synopses");
    }

    QULibraryManagedObject* library = nullptr;
    RecordingLookupHost host;
};

TEST_F(ItemLibraryTest, OnlyTheUsersOwnItemsCanBeEditedOrDeleted)
{
    auto* mirror =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    ASSERT_NE(mirror, nullptr);
    QUMedia* own = ownItem();
    QUMedia* mirrored = medium();
    mirrored->setToOne(mirror, QStringLiteral("rootShelf"));
    QUMedia* nowhere = medium();
    // Ownership follows the root shelf: the library's gives true, the mirrored shelf gives false,
    // and so does having no root shelf at all. Being in the library, editable and deletable must
    // give the same answer in each case.
    const QList<std::pair<QUMedia*, bool>> cases = {{own, true}, {mirrored, false}, {nowhere, false}};
    for (const auto& [item, ownedByUser] : cases) {
        EXPECT_EQ(item->isInUsersPersonalLibrary(), ownedByUser);
        EXPECT_EQ(item->isEditableByUser(), ownedByUser);
        EXPECT_EQ(item->isDeletableByUser(), ownedByUser);
    }
    EXPECT_FALSE(mirrored->userRequestsDelete());
    EXPECT_FALSE(mirrored->isDeleted());
    // The bytes are a proper picture of the kind other tests set successfully, so this refusal
    // comes from the item not being the user's and not from the data.
    EXPECT_FALSE(mirrored->setCustomCoverFromImageURL({}, picture({"-size", "20x30", "xc:red"})));
    EXPECT_EQ(mirrored->toOne(CoverKey), nullptr);
}

TEST_F(ItemLibraryTest, AddingACatalogueProductMakesAnItemThatSharesItsCover)
{
    auto* recommendation = dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject("Recommendation"));
    ASSERT_NE(recommendation, nullptr);
    recommendation->setValuesForKeys({{"type", "Book"},
                                      {"title", "Emma"},
                                      {"creatorsCompositeString", "Jane Austen"},
                                      {"asin", "0140439935"},
                                      {"countryCode", "UK"},
                                      {"pages", 474}});
    QUCoverImageManagedObject* cover = coverOf(recommendation, picture({"-size", "20x30", "xc:red"}));

    // One second of slack keeps the later comparison true even if a stored date loses its
    // fraction: an item made at 12:00:00.7 and kept as 12:00:00 is still later than 11:59:59.7.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QUMedia* first = recommendation->mediumFromAddingThisToLibrary();
    // Adding the same product again makes a second item with a UUID of its own; it does not hand
    // back the first.
    QUMedia* second = recommendation->mediumFromAddingThisToLibrary();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->uuidString(), second->uuidString());
    EXPECT_NE(first->uuidString(), recommendation->uuidString());
    for (QUMedia* item : {first, second}) {
        for (const char* key : {"type", "title", "creatorsCompositeString", "asin", "pages"})
            EXPECT_EQ(item->valueForKey(key), recommendation->valueForKey(key)) << key;
        // The country is checked apart from the copied keys because it does not come over
        // unchanged: the product says "UK" and the item must say "gb".
        EXPECT_EQ(item->valueForKey("countryCode").toString(), "gb");
        // The cover is compared by pointer: both items and the recommendation refer to one cover
        // object, not to copies of it.
        EXPECT_EQ(item->toOne(CoverKey), cover);
        EXPECT_EQ(item->rootShelf(), library);
        EXPECT_TRUE(item->isInUsersPersonalLibrary());
        EXPECT_GE(item->valueForKey("purchaseDate").toDateTime(), before);
        EXPECT_TRUE(item->creationDateForBeamInEffectOnly().isValid());
        // The item's own attributes keep their defaults.
        EXPECT_EQ(item->valueForKey("rating").toInt(), 0);
        EXPECT_FALSE(item->valueForKey("notes").isValid());
    }
    EXPECT_EQ(undoName(), "Add \"Emma\"");
    save();

    // Undo takes back what was added in the event.
    const QStringList uuids = {first->uuidString(), second->uuidString()};
    // Both items were added in the same event, so one undo must remove the two of them. Their
    // UUIDs were read beforehand because the pointers are of no use once the items are gone.
    undo();
    for (const QString& uuid : uuids)
        EXPECT_EQ(byUUID(uuid), nullptr);

    // Without a type nothing is made; without a number the item is.
    auto* untyped = dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject("Recommendation"));
    untyped->setValueForKey("Untyped", "title");
    // Counting the media before and after shows that the refusal leaves no half-made item behind,
    // which the null result alone would not tell.
    const qsizetype itemsBefore = fetchAll(QUMediumEntityName).size();
    EXPECT_EQ(untyped->mediumFromAddingThisToLibrary(), nullptr);
    EXPECT_EQ(fetchAll(QUMediumEntityName).size(), itemsBefore);
    untyped->setValueForKey("Toy", "type");
    QUMedia* numberless = untyped->mediumFromAddingThisToLibrary();
    ASSERT_NE(numberless, nullptr);
    EXPECT_EQ(numberless->amazonPerCountryCacheEntry(), nullptr);
    EXPECT_EQ(numberless->copy()->valueForKey("title").toString(), "Untyped");
}

TEST_F(ItemLibraryTest, AnItemJoinsTheCatalogueEntryOfItsNumberAndCountry)
{
    auto* emma = entry("0140439935", "gb");
    QUCoverImageManagedObject* catalogueCover = coverOf(emma, picture({"-size", "20x30", "xc:blue"}));
    emma->setValuesForKeys({{"netRating", 4.2}, {"title", "Emma"}});

    QUMedia* item = ownItem({{"title", "Emma"}, {"asin", "0140439935"}, {"countryCode", "gb"}});
    // The entry is looked up from the item's asin and countryCode, and both match the entry made
    // above. The same call serves later to drop a link that no longer fits the number.
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    EXPECT_EQ(item->amazonPerCountryCacheEntry(), emma);
    EXPECT_EQ(item->toOne(CoverKey), catalogueCover);
    // The item has no rating of its own, so the entry's 4.2 is used and raised to 4.3. The
    // comparison tolerates a few units in the last place, because 4.2 and 0.1 have no exact binary
    // form.
    EXPECT_DOUBLE_EQ(item->ratingOrNetRating(), 4.3) << "the catalogue's rating raised by a tenth";

    // A number with no answer yet: the stale link goes, the number stays.
    item->setValueForKey("B000123456", "asin");
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    EXPECT_EQ(item->amazonPerCountryCacheEntry(), nullptr);
    EXPECT_EQ(item->valueForKey("asin").toString(), "B000123456");
    // The cover outlives the link: with no new entry to supply another picture, the item keeps the
    // one it had from the old entry.
    EXPECT_EQ(item->toOne(CoverKey), catalogueCover);

    // Taking an entry over copies its number and country; a cover the
    // user dragged in stays.
    auto* other = entry("B000ABCDEF", "de");
    QUCoverImageManagedObject* otherCover = coverOf(other, picture({"-size", "20x30", "xc:green"}));
    ASSERT_TRUE(item->setCustomCoverFromImageURL({}, picture({"-size", "30x30", "xc:white"}, "custom.png")));
    QUCoverImageManagedObject* custom = coverOfItem(item);
    // This works the other way round from reconnecting. There the item's number picks the entry;
    // here the entry dictates the number and country, so B000123456 in "gb" becomes B000ABCDEF in
    // "de".
    item->setCountryCodeAndAsinWithAmazonPerCountryCacheEntry(other);
    EXPECT_EQ(item->valueForKey("asin").toString(), "B000ABCDEF");
    EXPECT_EQ(item->valueForKey("countryCode").toString(), "de");
    EXPECT_EQ(item->toOne(CoverKey), custom);
    EXPECT_NE(custom, otherCover);
}

TEST_F(ItemLibraryTest, DescriptionComesFromTheUserElseTheFirstCatalogueSynopsis)
{
    auto* emma = entry("0140439935");
    QUMedia* item = ownItem({{"asin", "0140439935"}});
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    ASSERT_EQ(item->amazonPerCountryCacheEntry(), emma);
    EXPECT_TRUE(item->primaryDescriptionString().isEmpty());
    // With nothing to describe the item, the string form is empty while the document form is null,
    // so a caller has to check the pointer before using it.
    EXPECT_EQ(item->primaryDescriptionAttributedString(), nullptr);

    // The synopses go in as 2, 1, 3, so the one wanted is neither the first nor the last inserted.
    // Getting "First" therefore shows that the order attribute decides and not the order of
    // insertion.
    for (const auto& [order, text] : QList<std::pair<int, QString>>{{2, "Second"}, {1, "First"}, {3, "Third"}}) {
        auto* synopsis = dynamic_cast<QURichTextContainerManagedObject*>(context->insertNewObject("Synopsis"));
        ASSERT_NE(synopsis, nullptr);
        synopsis->setHtmlString(text);
        synopsis->setValueForKey(order, "order");
        emma->addToMany(synopsis, "synopses");
    }
    EXPECT_EQ(item->primaryDescriptionString(), "First");
    ASSERT_NE(item->primaryDescriptionAttributedString(), nullptr);
    EXPECT_EQ(item->primaryDescriptionAttributedString()->toPlainText(), "First");

    QTextDocument own;
    own.setPlainText(QStringLiteral("Mine"));
    item->setUserSynopsisAttributedString(&own);
    // The three catalogue synopses are still linked to the entry at this point, so this shows the
    // user's text taking precedence over them. Reading through the key must give the same answer
    // as the method.
    EXPECT_EQ(item->primaryDescriptionString(), "Mine");
    EXPECT_EQ(item->valueForKey(QUMediaPrimaryDescriptionStringKey).toString(), "Mine");
}

TEST_F(ItemLibraryTest, CustomCoversComeAndGoWithUndo)
{
    auto* emma = entry("0140439935");
    QUCoverImageManagedObject* catalogueCover = coverOf(emma, picture({"-size", "20x30", "xc:blue"}));
    QUMedia* item = ownItem({{"title", "Emma"}, {"asin", "0140439935"}});
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    // Saving and clearing the stack here leaves only the cover changes below for undo to work on,
    // and gives the later check for unsaved changes a clean start.
    save();
    libraryDocument.undo->removeAllActions();

    // Nothing given, or no picture: nothing changes.
    EXPECT_FALSE(item->setCustomCoverFromImageURL({}, {}));
    EXPECT_FALSE(item->setCustomCoverFromImageURL({}, QByteArray("not a picture")));
    // The address is a well-formed local one, but no file was written there, so a failed read must
    // be reported as false just as undecodable data is.
    EXPECT_FALSE(item->setCustomCoverFromImageURL(QUrl::fromLocalFile(home.filePath("missing.png")), {}));
    EXPECT_FALSE(item->removeCustomCover()) << "the catalogue's cover is no custom cover";
    EXPECT_EQ(item->toOne(CoverKey), catalogueCover);

    const QByteArray bytes = picture({"-size", "30x40", "xc:yellow"}, "yellow.png");
    ASSERT_TRUE(item->setCustomCoverFromImageURL({}, bytes));
    QUCoverImageManagedObject* custom = coverOfItem(item);
    ASSERT_NE(custom, nullptr);
    EXPECT_NE(custom, catalogueCover);
    // The data must match byte for byte, so the picture is kept as it was given and not encoded
    // anew.
    EXPECT_EQ(custom->plainCoverImageData(), bytes);
    EXPECT_TRUE(custom->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool());
    EXPECT_EQ(undoName(), "Add Custom Cover to \"Emma\"");
    // No save() stands between the setter and this check, so setting a custom cover has to save by
    // itself.
    EXPECT_FALSE(item->hasChanges()) << "saved";

    undo();
    // Comparing pointers works here because the catalogue's cover stayed in the context all along,
    // held by its entry while the item showed another.
    EXPECT_EQ(coverOfItem(item), catalogueCover);

    // A file given by its address; a picture on the web by its address.
    const QString file = home.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(testsupport::writeFile(file, bytes));
    ASSERT_TRUE(item->setCustomCoverFromImageURL(QUrl::fromLocalFile(file), {}));
    EXPECT_EQ(coverOfItem(item)->plainCoverImageData(), bytes);
    // Ending the event makes each cover change a step of its own. Without the breaks, the undo
    // further down could take back the web cover together with its removal and land on an earlier
    // cover.
    endEvent();
    ASSERT_TRUE(item->setCustomCoverFromImageURL(QUrl("http://127.0.0.1:9/cover.jpg"), {}));
    custom = coverOfItem(item);
    // For a picture on the web the cover records the address, and that is what is checked here
    // instead of image data.
    EXPECT_EQ(custom->valueForKey(QUCoverImageLargeImageURLAttributeKey).toString(), "http://127.0.0.1:9/cover.jpg");
    const QString customUUID = custom->uuidString();
    endEvent();

    // Removing goes back to the catalogue's cover; undo brings the custom
    // one back by its UUID.
    ASSERT_TRUE(item->removeCustomCover());
    EXPECT_EQ(undoName(), "Remove Custom Cover from \"Emma\"");
    EXPECT_EQ(coverOfItem(item), catalogueCover);
    save();
    undo();
    ASSERT_NE(coverOfItem(item), nullptr);
    // The cover is compared by UUID and not by pointer, since the removed object may have been
    // made again by the undo.
    EXPECT_EQ(coverOfItem(item)->uuidString(), customUUID);
}

TEST_F(ItemLibraryTest, DeleteTakesTheItemsOwnObjectsAndUndoPutsEverythingBack)
{
    auto* emma = entry("0140439935");
    coverOf(emma, picture({"-size", "20x30", "xc:blue"}));
    QUMedia* item = ownItem({{"title", "Emma"}, {"asin", "0140439935"}, {"notes", "first edition"}});
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    QTextDocument own;
    own.setPlainText(QStringLiteral("Mine"));
    item->setUserSynopsisAttributedString(&own);
    // The shelf is not deleted with the item, so its pointer stays usable after the undo and can
    // be compared directly below.
    auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library);
    ASSERT_NE(shelf, nullptr);
    shelf->setName(QStringLiteral("Favourites"));
    shelf->addToMany(item, QUShelfMediaRelationshipKey);
    save();
    libraryDocument.undo->removeAllActions();
    // Both UUIDs must be read while the item and its cover are still alive; after the deletion
    // they are the only way to find the restored objects.
    const QString uuid = item->uuidString();
    const QString coverUUID = coverOfItem(item)->uuidString();

    ASSERT_TRUE(item->userRequestsDelete());
    save();
    EXPECT_EQ(byUUID(uuid), nullptr);
    // The user's own description belongs to the item and must not be left behind as an orphan. The
    // check for "Mine" after the undo shows that it is made again too.
    EXPECT_TRUE(fetchAll("UserSynopsis").isEmpty());

    undo();
    QUMedia* back = byUUID(uuid);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->valueForKey("notes").toString(), "first edition");
    EXPECT_EQ(back->rootShelf(), library);
    EXPECT_TRUE(back->isInUsersPersonalLibrary());
    ASSERT_NE(coverOfItem(back), nullptr);
    EXPECT_EQ(coverOfItem(back)->uuidString(), coverUUID);
    ASSERT_NE(back->amazonPerCountryCacheEntry(), nullptr);
    // This was the only item using the entry, so the entry went with it and is recognised here by
    // its number instead of by the old pointer.
    EXPECT_EQ(back->amazonPerCountryCacheEntry()->valueForKey("asin").toString(), "0140439935");
    EXPECT_EQ(back->primaryDescriptionString(), "Mine");
    EXPECT_TRUE(back->toMany(QStringLiteral("shelves")).contains(shelf)) << "back on the shelf it was on";
    // The user's shelves must be exactly this one, whereas the full list for scripts is only
    // required to contain it and may hold others.
    EXPECT_EQ(back->userShelvesForAppleScript(), QList<QUShelf*>{shelf});
    EXPECT_TRUE(back->shelvesForAppleScript().contains(shelf));
    // Nothing was saved explicitly after undo(), so putting the item back has to end with a saved
    // context.
    EXPECT_FALSE(back->hasChanges()) << "saved";
}

TEST_F(ItemLibraryTest, ScriptsSetTheCoverFromAPictureFileOrAddress)
{
    QUMedia* item = ownItem({{"title", "Emma"}});
    // The picture is also left in the home directory under this name, where the first case below
    // reads it.
    const QByteArray bytes = picture({"-size", "30x40", "xc:yellow"}, "scripted.png");
    const QString file = home.filePath(QStringLiteral("scripted.png"));
    const QString text = home.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(testsupport::writeFile(text, "not a picture"));
    struct Case {
        QString url;
        bool sets;
    };
    // The two web addresses differ only in their ending, .jpg against .txt, and that alone decides
    // whether a cover is set. For local files the content counts: notes.txt exists and can be read
    // but holds no picture.
    const QList<Case> cases = {
        {QUrl::fromLocalFile(file).toString(), true},
        {"http://example.com/covers/emma.jpg", true},
        {"http://example.com/covers/emma.txt", false},
        {QUrl::fromLocalFile(text).toString(), false},
        {"", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Clearing the cover first keeps one left by the preceding case from passing as this one's
        // success.
        item->setToOne(nullptr, CoverKey);
        // Setting by key reports no result, so success or refusal has to be read from the cover
        // relationship afterwards.
        item->setValueForKey(c.url, QUMediaCoverImageURLStringForAppleScriptKey);
        QUCoverImageManagedObject* cover = coverOfItem(item);
        EXPECT_EQ(cover != nullptr, c.sets);
        if (!cover)
            continue;
        EXPECT_TRUE(cover->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool());
        if (c.url.startsWith("file:"))
            EXPECT_EQ(cover->plainCoverImageData(), bytes);
        else
            EXPECT_EQ(item->coverImageURLStringForAppleScript(), c.url);
    }
}

TEST_F(ItemLibraryTest, PictureFilesTooLargeForACoverAreRefused)
{
    // A real picture at the start of a sparse file larger than any cover
    // may be: read whole, it would decode; it must be refused unread.
    const QByteArray bytes = picture({"-size", "30x40", "xc:yellow"}, "small.png");
    const QString huge = home.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(testsupport::writeFile(huge, bytes));
    const qint64 limit = QUCoverImageManagedObject::imageReadLimits().maximumEncodedBytes;
    // One byte over the limit is the smallest size that must be refused. Growing the file with
    // resize keeps the valid picture at its start, so only the size can give it away.
    ASSERT_TRUE(QFile::resize(huge, limit + 1));
    const QString small = home.filePath(QStringLiteral("small-copy.png"));
    ASSERT_TRUE(testsupport::writeFile(small, bytes));
    // Far beyond what memory could hold, where the file system allows it:
    // reading it whole would fail at once instead of refusing.
    const QString enormous = home.filePath(QStringLiteral("enormous.png"));
    ASSERT_TRUE(testsupport::writeFile(enormous, bytes));
    // The cast comes before the shift because 2 << 40 does not fit in an int; the result is
    // 2,199,023,255,552 bytes. A file system that cannot hold such a file makes resize return
    // false, and the case is then left out instead of failing.
    const bool haveEnormous = QFile::resize(enormous, qint64(2) << 40);

    QUMedia* item = ownItem({{"title", "Emma"}});
    struct Case {
        const char* name;
        QString path;
        bool sets;
    };
    // The small file keeps the test honest: if every file were refused, the oversized cases would
    // pass for the wrong reason.
    QList<Case> cases = {{"a file over the limit", huge, false}, {"a small file", small, true}};
    if (haveEnormous)
        cases.append({"a file of two terabytes", enormous, false});
    // Each file is tried by two routes, the direct setter and the key that scripts use, because
    // the size limit must hold on both. The cover is cleared before each so that the second result
    // does not lean on the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item->setToOne(nullptr, CoverKey);
        EXPECT_EQ(item->setCustomCoverFromImageURL(QUrl::fromLocalFile(c.path), {}), c.sets);
        EXPECT_EQ(coverOfItem(item) != nullptr, c.sets);
        item->setToOne(nullptr, CoverKey);
        item->setValueForKey(QUrl::fromLocalFile(c.path).toString(), QUMediaCoverImageURLStringForAppleScriptKey);
        EXPECT_EQ(coverOfItem(item) != nullptr, c.sets);
        if (c.sets) {
            EXPECT_EQ(coverOfItem(item)->plainCoverImageData(), bytes);
        }
    }
}

// ---- Refreshing from the catalogue ------------------------------------------

TEST_F(ItemLibraryTest, RefreshingAsksTheLookupHelperForAJobByTheBestKeyTheItemHas)
{
    auto* mirror =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    ASSERT_NE(mirror, nullptr);
    enum class Method { ASIN, EAN, Title, Best, Overwrite };
    using Lookups = QList<std::pair<QString, QString>>;
    const QString refresh = QUAmazonFetchTypeRefreshExistingMedia;
    const QString overwrite = QUAmazonFetchTypeOverwriteSpecificMedium;
    const QString byASIN = QUAmazonFetchKeyNameASIN;
    const QString byEAN = QUAmazonFetchKeyNameEAN;
    const QString byKeywords = QUAmazonFetchKeyNameKeywords;
    const QVariantMap everything = {{"asin", "0679722769"}, {"ean", "9780679722762"}, {"title", "Ulysses"}};
    // One row of the table: which method is called on an item with which values, whether a job is
    // expected, and the exact sequence of lookups the host should have seen. Key names in refused
    // make the host give no job for them, and readOnly puts the item on the mirrored shelf.
    struct Case {
        const char* name;
        Method method;
        QVariantMap values;
        bool queued;
        Lookups lookups;
        QSet<QString> refused = {};
        bool readOnly = false;
        // A music player's album: its values come from its tracks alone.
        bool collection = false;
    };
    // The best method tries number, EAN, then title. With the number refused, the host sees two
    // lookups, number and EAN, and the second one gives the job. With all three refused it sees
    // three lookups and the result is false. Overwriting knows the number only and never falls
    // back to the title.
    const QList<Case> cases = {
        {"by number", Method::ASIN, everything, true, {{byASIN, refresh}}},
        {"by number without one", Method::ASIN, {{"ean", "9780679722762"}}, false, {}},
        {"by EAN", Method::EAN, everything, true, {{byEAN, refresh}}},
        {"by EAN without one", Method::EAN, {{"asin", "0679722769"}}, false, {}},
        {"by title", Method::Title, {{"title", "Ulysses"}}, true, {{byKeywords, refresh}}},
        {"by creators alone",
         Method::Title,
         {{"creatorsCompositeString", "James Joyce"}},
         true,
         {{byKeywords, refresh}}},
        {"by title without title or creators", Method::Title, {{"asin", "0679722769"}}, false, {}},
        {"best: the number first", Method::Best, everything, true, {{byASIN, refresh}}},
        {"best: the EAN without a number",
         Method::Best,
         {{"ean", "9780679722762"}, {"title", "Ulysses"}},
         true,
         {{byEAN, refresh}}},
        {"best: the title alone", Method::Best, {{"title", "Ulysses"}}, true, {{byKeywords, refresh}}},
        {"best: nothing to look up", Method::Best, {{"notes", "mine"}}, false, {}},
        {"best: the next key when no job came back",
         Method::Best,
         everything,
         true,
         {{byASIN, refresh}, {byEAN, refresh}},
         {byASIN}},
        {"best: no key gives a job",
         Method::Best,
         everything,
         false,
         {{byASIN, refresh}, {byEAN, refresh}, {byKeywords, refresh}},
         {byASIN, byEAN, byKeywords}},
        {"overwrite", Method::Overwrite, everything, true, {{byASIN, overwrite}}},
        {"overwrite without a number", Method::Overwrite, {{"title", "Ulysses"}}, false, {}},
        {"overwrite a mirrored item", Method::Overwrite, everything, false, {}, {}, true},
        {"refresh a music player's album", Method::Best, everything, false, {}, {}, true, true},
        {"refresh a music player's album by title", Method::Title, everything, false, {}, {}, true, true},
        {"overwrite a music player's album", Method::Overwrite, everything, false, {}, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by the whole table, so its record and its refusals are reset before
        // each case.
        host.lookups.clear();
        host.refusedKeyNames = c.refused;
        QUMedia* item = c.readOnly ? medium(c.values) : ownItem(c.values);
        if (c.collection) {
            // The plain medium made just above is set aside here, because only an object of the
            // collection entity counts as a collection. The case's values are then put on the new
            // object, so a refusal cannot be blamed on missing keys.
            item = dynamic_cast<QUMedia*>(context->insertNewObject(QUiTunesAbstractCollectionEntityName));
            ASSERT_NE(item, nullptr);
            for (auto it = c.values.cbegin(); it != c.values.cend(); ++it)
                item->setValueForKey(it.value(), it.key());
        }
        EXPECT_EQ(QUiTunesAbstractCollectionMedia::isCollection(*item), c.collection);
        if (c.readOnly)
            item->setToOne(mirror, QStringLiteral("rootShelf"));
        bool queued = false;
        switch (c.method) {
        case Method::ASIN:
            queued = item->refreshDetailsUsingASIN();
            break;
        case Method::EAN:
            queued = item->refreshDetailsUsingEAN();
            break;
        case Method::Title:
            queued = item->refreshDetailsUsingTitle();
            break;
        case Method::Best:
            queued = item->refreshDetailsUsingBestMethod();
            break;
        case Method::Overwrite:
            queued = item->overwriteDetailsUsingASIN();
            break;
        }
        EXPECT_EQ(queued, c.queued);
        Lookups asked;
        // Refused lookups are recorded as well, so this list shows the order in which keys were
        // tried and not just the one that worked.
        for (const RecordingLookupHost::Lookup& lookup : host.lookups) {
            EXPECT_EQ(lookup.medium, item);
            asked.append({lookup.fetchKeyName, lookup.fetchType});
        }
        EXPECT_EQ(asked, c.lookups);
    }

    // Without a lookup helper for the library nothing is queued.
    libraryDocument.lookupHost = nullptr;
    host.lookups.clear();
    host.refusedKeyNames.clear();
    // This item has a number, an EAN and a title, so the missing host is the only reason left for
    // both calls to return false.
    QUMedia* item = ownItem(everything);
    EXPECT_FALSE(item->refreshDetailsUsingBestMethod());
    EXPECT_FALSE(item->overwriteDetailsUsingASIN());
    EXPECT_TRUE(host.lookups.isEmpty());
}

// Records the direct parameter it is given and answers it back.
class RecordingScriptCommand : public ScriptCommand {
public:
    QVariant directParameter() const override { return parameter; }
    void setDirectParameter(const QVariant& value) override { parameter = value; }
    QVariant performDefaultImplementation() override
    {
        // The parameter is noted at the moment the command runs, so a parameter set too late would
        // not show up here.
        performedWith.append(KeyValueCoding::objectFromVariant(parameter));
        return QStringLiteral("done");
    }
    // Starts as something other than an item, so finding the item in performedWith proves that the
    // parameter was replaced before the command was performed.
    QVariant parameter = QStringLiteral("the document");
    QList<KeyValueCoding*> performedWith;
};

TEST_F(ItemLibraryTest, ScriptsRefetchAnItemAndSendItLibraryCommands)
{
    QUMedia* item = ownItem({{"title", "Ulysses"}, {"ean", "9780679722762"}});
    // The item has a title and an EAN but no number, so the refetch must settle on the EAN,
    // following the same preference as the best method.
    item->handleRefetchScriptCommand();
    ASSERT_EQ(host.lookups.size(), 1);
    EXPECT_EQ(host.lookups.first().fetchKeyName, QUAmazonFetchKeyNameEAN);
    EXPECT_EQ(host.lookups.first().fetchType, QUAmazonFetchTypeRefreshExistingMedia);
    EXPECT_FALSE(context->hasChanges()) << "the item and its job are saved";
    EXPECT_EQ(fetchAll(QUMediaDataFetcherEntityName).size(), 1);

    // Nothing to look up: still saved, no job.
    QUMedia* bare = ownItem({{"notes", "unnamed"}});
    bare->handleRefetchScriptCommand();
    // The record was not cleared after the first item, so a count still at one means that the
    // second refetch asked for nothing.
    EXPECT_EQ(host.lookups.size(), 1);
    EXPECT_FALSE(context->hasChanges());

    RecordingScriptCommand command;
    // The item makes itself the direct parameter, performs the command and passes the command's
    // own answer back, here "done".
    EXPECT_EQ(item->handleLibraryScriptCommand(command).toString(), "done");
    EXPECT_EQ(command.performedWith, QList<KeyValueCoding*>{item});
}

// ---- Adding a catalogue answer to the library -------------------------------

TEST_F(ItemLibraryTest, AddingToTheLibraryRefreshesSavesAndShowsTheNewItem)
{
    auto* recommendation = dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject("Recommendation"));
    ASSERT_NE(recommendation, nullptr);
    recommendation->setValuesForKeys({{"type", "Book"}, {"title", "Emma"}, {"asin", "0140439935"}});
    QUAmazonPerCountryCacheEntryManagedObject* answer = entry("0679722769");
    answer->setValuesForKeys({{"type", "Book"}, {"title", "Ulysses"}, {"creatorsCompositeString", "James Joyce"}});
    QUCoverImageManagedObject* answerCover = coverOf(answer, picture({"-size", "20x30", "xc:green"}));
    // The recommendation hangs on the answer's entry but carries a different number, for which no
    // entry exists. Its item must therefore not pick up the answer's entry or cover.
    answer->addToMany(recommendation, QUAmazonPerCountryCacheEntryManagedObjectRecommendationsRelationshipKey);
    save();
    libraryDocument.undo->removeAllActions();

    struct Case {
        const char* name;
        QUAbstractAmazonAttributesHolderManagedObject* holder;
        QString title;
        ManagedObject* cacheEntry;
        ManagedObject* cover;
    };
    // A recommendation without an entry gives an item without entry or cover. The catalogue's
    // answer is an entry itself, so its item is linked to that same object and takes over its
    // cover.
    const QList<Case> cases = {
        {"a recommendation", recommendation, "Emma", nullptr, nullptr},
        {"the catalogue's answer for one country", answer, "Ulysses", answer, answerCover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.lookups.clear();
        libraryDocument.selected.clear();
        libraryDocument.selectedWhileUnsaved.clear();
        const qsizetype before = fetchAll(QUMediumEntityName).size();
        // The call returns nothing, so the new item is found through the selection that the
        // document was asked to make.
        c.holder->addToMainLibrary();
        const QList<ManagedObject*> items = fetchAll(QUMediumEntityName);
        ASSERT_EQ(items.size(), before + 1);
        ASSERT_EQ(libraryDocument.selected.size(), 1);
        QUMedia* item = libraryDocument.selected.first().first;
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(items.contains(item));
        EXPECT_TRUE(libraryDocument.selected.first().second) << "its title is read aloud";
        // The list holds one value for each selection, so {false} means a single selection made at
        // a time when the context had no unsaved changes.
        EXPECT_EQ(libraryDocument.selectedWhileUnsaved, QList<bool>{false}) << "saved before it is shown";
        EXPECT_EQ(item->valueForKey("title").toString(), c.title);
        EXPECT_EQ(item->valueForKey("asin"), c.holder->valueForKey("asin"));
        EXPECT_EQ(item->rootShelf(), library);
        EXPECT_EQ(item->amazonPerCountryCacheEntry(), c.cacheEntry);
        EXPECT_EQ(item->toOne(CoverKey), c.cover);
        ASSERT_EQ(host.lookups.size(), 1);
        EXPECT_EQ(host.lookups.first().medium, item);
        EXPECT_EQ(host.lookups.first().fetchKeyName, QUAmazonFetchKeyNameASIN);
        EXPECT_EQ(host.lookups.first().fetchType, QUAmazonFetchTypeRefreshExistingMedia);
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(undoName(), QStringLiteral("Add \"%1\"").arg(c.title));

        // One undo takes the item back.
        const QString uuid = item->uuidString();
        // The item goes in one step although adding it also asked for a refresh and saved. It also
        // leaves the next case without the item added here.
        undo();
        EXPECT_EQ(byUUID(uuid), nullptr);
    }

    // Without a type nothing is added, looked up or shown.
    host.lookups.clear();
    libraryDocument.selected.clear();
    auto* untyped = dynamic_cast<QURecommendationManagedObject*>(context->insertNewObject("Recommendation"));
    untyped->setValueForKey("Untyped", "title");
    const qsizetype before = fetchAll(QUMediumEntityName).size();
    untyped->addToMainLibrary();
    EXPECT_EQ(fetchAll(QUMediumEntityName).size(), before);
    EXPECT_TRUE(host.lookups.isEmpty());
    EXPECT_TRUE(libraryDocument.selected.isEmpty());
}

// ---- Deleting and adding, with undo and redo --------------------------------

TEST_F(ItemLibraryTest, ACatalogueEntryGoesOnlyWithTheLastItemThatUsesIt)
{
    auto* ulysses = entry("0679722769");
    describe(ulysses, "A day in Dublin.");
    QUMedia* first = ownItem({{"title", "Ulysses"}, {"asin", "0679722769"}});
    QUMedia* second = ownItem({{"title", "Ulysses (my other copy)"}, {"asin", "0679722769"}});
    for (QUMedia* item : {first, second})
        item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    save();
    libraryDocument.undo->removeAllActions();
    const QString firstUUID = first->uuidString();
    const QString secondUUID = second->uuidString();
    const QString entryUUID = ulysses->uuidString();
    // Fetches anew on each call, so the same expression can be checked after each deletion and
    // undo.
    const auto entries = [this] { return fetchAll(QUAmazonPerCountryCacheEntryEntityName); };

    // The first copy goes; the entry and its description stay with the
    // second.
    ASSERT_TRUE(first->userRequestsDelete());
    save();
    EXPECT_EQ(byUUID(firstUUID), nullptr);
    ASSERT_EQ(entries().size(), 1);
    // The entry was never deleted at this stage, so the pointer from the start of the test still
    // holds and can be compared.
    EXPECT_EQ(second->amazonPerCountryCacheEntry(), ulysses);
    EXPECT_EQ(second->primaryDescriptionString(), "A day in Dublin.");
    EXPECT_EQ(fetchAll("Synopsis").size(), 1);

    undo();
    QUMedia* back = byUUID(firstUUID);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->amazonPerCountryCacheEntry(), ulysses) << "linked to the entry that stayed";
    EXPECT_EQ(entries().size(), 1);

    // Deleting both, one after the other: the entry goes with the last.
    ASSERT_TRUE(back->userRequestsDelete());
    // Separates the two deletions into two steps. The undo below then brings back only the second
    // item, together with the entry that went with it.
    endEvent();
    ASSERT_TRUE(second->userRequestsDelete());
    save();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(fetchAll("Synopsis").isEmpty());

    undo();
    QUMedia* secondBack = byUUID(secondUUID);
    ASSERT_NE(secondBack, nullptr);
    ASSERT_EQ(entries().size(), 1);
    // The entry was deleted this time, so the old pointer is not used. Finding it by its former
    // UUID, as the only entry there is, shows that it was restored as itself and not replaced by a
    // new one.
    EXPECT_EQ(context->managedObjectWithUUIDString<QUAmazonPerCountryCacheEntryManagedObject>(entryUUID),
              entries().first());
    EXPECT_EQ(secondBack->amazonPerCountryCacheEntry(), entries().first());
    EXPECT_EQ(secondBack->primaryDescriptionString(), "A day in Dublin.");
}

// Undo keeps a deleted item's values apart from its record; the record
// they make again is the one the item had, after undo, redo, undo again
// and in the file opened anew.
TEST_F(ItemLibraryTest, ADeletedItemComesBackWithEveryValueThroughUndoRedoAndReopening)
{
    // The values cover text, a whole number, a flag and a date, so that a type which does not
    // survive being stored and read back shows up as a difference between the records.
    QUMedia* item = ownItem({{"type", "Book"},
                             {"title", "Emma"},
                             {"notes", "first edition"},
                             {"rating", 4},
                             {"isSigned", true},
                             {"purchaseDate", QDateTime(QDate(2020, 5, 1), QTime(12, 0), Qt::UTC)},
                             {"serialNumber", "A-17"}});
    coverOf(item, picture({"-size", "20x30", "xc:red"}));
    save();
    libraryDocument.undo->removeAllActions();
    const QString uuid = item->uuidString();
    // Every save of a put-back object stamps it anew.
    const auto recordOf = [](const QUMedia* medium) {
        QVariantMap record = medium->attributeDictionary();
        record.remove(QUAbstractManagedObjectLastModificationDateAttributeKey);
        return record;
    };
    const QVariantMap record = recordOf(item);
    // These checks make sure that the record has something in it, since two empty records would
    // also compare equal. The second shows that the record names the cover by UUID, so the
    // comparison covers that link as well.
    ASSERT_EQ(record.value("notes").toString(), "first edition");
    ASSERT_TRUE(record.contains("coverImageAsUUIDStringOrStrings"));

    // The steps build on one another and must run in this order. Only the first uses the item
    // pointer; from then on the item is looked up by UUID, because deletion, undo and reopening
    // each leave the old pointer behind.
    const struct {
        const char* name;
        std::function<void()> step;
        bool there;
    } steps[] = {
        {"deleted",
         [&] {
             // A failed ASSERT leaves only this lambda, not the test. The loop then goes on and
             // reports the item as still there.
             ASSERT_TRUE(item->userRequestsDelete());
             save();
         },
         false},
        {"undone", [&] { undo(); }, true},
        {"redone", [&] { redo(); }, false},
        {"undone again", [&] { undo(); }, true},
        {"reopened", [&] { reopenWithLibrary(); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.step();
        QUMedia* found = byUUID(uuid);
        EXPECT_EQ(found != nullptr, step.there);
        if (found) {
            EXPECT_EQ(recordOf(found), record);
            EXPECT_FALSE(context->hasChanges()) << "saved";
        }
    }
}

TEST_F(ItemLibraryTest, DeletesAndAddsRedoAfterTheirUndo)
{
    auto* emma = entry("0140439935");
    coverOf(emma, picture({"-size", "20x30", "xc:blue"}));
    emma->setValuesForKeys({{"type", "Book"}, {"title", "Emma"}});
    QUMedia* item = ownItem({{"title", "Emma"}, {"asin", "0140439935"}, {"notes", "first edition"}});
    item->reconnectWithOurInnerAmazonPerCountryCacheEntry();
    save();
    libraryDocument.undo->removeAllActions();
    const QString uuid = item->uuidString();

    // Delete, undo, redo, undo.
    ASSERT_TRUE(item->userRequestsDelete());
    save();
    undo();
    ASSERT_NE(byUUID(uuid), nullptr);
    ASSERT_TRUE(libraryDocument.undo->canRedo());
    redo();
    EXPECT_EQ(byUUID(uuid), nullptr) << "deleted again";
    // The item was the entry's only user, so deleting it again by redo must take the entry along,
    // just as the first deletion does.
    EXPECT_TRUE(fetchAll(QUAmazonPerCountryCacheEntryEntityName).isEmpty());
    EXPECT_FALSE(context->hasChanges()) << "saved";
    undo();
    QUMedia* back = byUUID(uuid);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->valueForKey("notes").toString(), "first edition");
    EXPECT_TRUE(back->isInUsersPersonalLibrary());
    ASSERT_NE(back->amazonPerCountryCacheEntry(), nullptr);

    // Add from the catalogue entry, undo, redo: the same item comes back.
    libraryDocument.undo->removeAllActions();
    // The chained call relies on the check above that the restored item has an entry again. Adding
    // from that entry gives a second item beside the first, both using the same entry.
    QUMedia* added = dynamic_cast<QUAmazonPerCountryCacheEntryManagedObject*>(back->amazonPerCountryCacheEntry())
                         ->mediumFromAddingThisToLibrary();
    ASSERT_NE(added, nullptr);
    // The note is written after the item was added, so a redo that merely added the product once
    // more would come back without it, and with another UUID.
    added->setValueForKey("second copy", "notes");
    save();
    const QString addedUUID = added->uuidString();
    undo();
    EXPECT_EQ(byUUID(addedUUID), nullptr);
    EXPECT_NE(byUUID(uuid), nullptr) << "the other item stays";
    ASSERT_TRUE(libraryDocument.undo->canRedo());
    redo();
    QUMedia* again = byUUID(addedUUID);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->valueForKey("title").toString(), "Emma");
    EXPECT_EQ(again->valueForKey("notes").toString(), "second copy");
    EXPECT_TRUE(again->isInUsersPersonalLibrary());
    // The entry stayed because the other item still used it, so the item brought back by redo must
    // join that same object and not get a duplicate.
    EXPECT_EQ(again->amazonPerCountryCacheEntry(), byUUID(uuid)->amazonPerCountryCacheEntry());
    EXPECT_FALSE(context->hasChanges()) << "saved";
}

}  // namespace
