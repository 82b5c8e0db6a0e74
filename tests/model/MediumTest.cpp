/*
 * Exercises QUMedia against a real library model and store: naming by type, key-value access,
 * undo, scripting access, copying by record, and the user synopsis. Most tests insert items
 * through medium(), change them by key, then read the result back from the object, its primitive
 * value or a reopened store. Work put off to the end of an event is driven by hand, with
 * endEvent() or EndOfEventHook::runNow(), so a test can look at the state before and after it.
 * Several case tables reuse one item, and there the order of the rows is part of the test.
 */
#include "ModelTestSupport.h"

#include "ArrayController.h"
#include "EndOfEventHook.h"
#include "EntityDescription.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QURichTextContainerManagedObject.h"
#include "QUUserReviewManagedObject.h"
#include "QUUserSynopsisManagedObject.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTextDocument>

using namespace modeltest;

namespace {

// Keeps the warnings logged while it lives.
class WarningCapture {
public:
    // The list is emptied here and not in the destructor, so messages stay readable after the
    // capture has ended. A second capture started while one lives would wipe what the first has
    // gathered.
    WarningCapture()
    {
        lines.clear();
        previous_ = qInstallMessageHandler(&WarningCapture::handle);
    }
    // Puts back the handler that was active before, so messages of later tests go their usual way
    // again.
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    // Static because qInstallMessageHandler() takes a plain function pointer, which can carry no
    // object to write into.
    static inline QStringList lines;

private:
    // The message type is ignored, so debug and info output would be recorded as well. Nothing is
    // passed on to the previous handler, which keeps expected warnings out of the test output.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines.append(message); }
    QtMessageHandler previous_ = nullptr;
};

// Turns a numeric class code back into its text, highest byte first, so that a failure prints
// letters. 0x4230304B gives 0x42 'B', 0x30 '0', 0x30 '0' and 0x4B 'K', thus "B00K".
QString fourChars(quint32 code)
{
    QString text;
    // Shifts of 24, 16, 8 and 0 bring one byte at a time to the bottom, where the mask cuts it
    // out. Counting down is what puts the top byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar(char((code >> shift) & 0xff)));
    return text;
}

// The caller owns the document. Tests hand over the raw pointer with get(), often from a temporary
// that dies at the end of the statement.
std::unique_ptr<QTextDocument> plainDocument(const QString& text)
{
    auto document = std::make_unique<QTextDocument>();
    document->setPlainText(text);
    return document;
}

class MediumTest : public LibraryFixture {
protected:
    // The model is set in the constructor because googletest runs SetUp() after it, so it is in
    // place before any set-up step or test body.
    MediumTest()
    {
        model = LibraryModel::build(QStringLiteral("Medium Test Library 1"), LibraryModel::entityClasses());
    }

    // Inserts an item into the fixture's context and then applies the values by key, the same path
    // an ordinary change takes. With no values the item keeps what insertion gave it, such as its
    // creation date.
    QUMedia* medium(const QVariantMap& values = {})
    {
        auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        // EXPECT and not ASSERT, since googletest's ASSERT macros need a function returning void.
        // A failed cast is recorded here and comes back as null, so callers check the pointer
        // before they use it.
        EXPECT_NE(object, nullptr);
        if (object)
            object->setValuesForKeys(values);
        return object;
    }
    // Finds an item again by its identity. Tests call it after reopen() or an undo instead of
    // relying on a pointer taken earlier. It gives null when the object found is no QUMedia.
    QUMedia* byUUID(const QString& uuid)
    {
        return dynamic_cast<QUMedia*>(context->managedObjectWithUUIDString(uuid, entity(QUMediumEntityName)));
    }
};

// Checks what follows from the type string twice: on fresh items, then on the same items fetched
// from the reopened store. The second pass shows that the scripting class survives saving.
TEST_F(MediumTest, EveryMediumTypeHasItsScriptingClassAndNames)
{
    struct Case {
        QString type;
        QString className;
        const char* classCode;
        QString name;
        QString pluralName;
    };
    // Native types have a class and code of their own, and the other rows fall back to "medium"
    // and "M3DM". The names have a separate fallback: an unknown type such as "Spaceship" serves
    // as its own singular and plural, and a null type gives empty names.
    const QList<Case> cases = {
        {QUBookMediumType, "book", "B00K", "Book", "Books"},
        {QUMovieMediumType, "movie", "M0VE", "Movie", "Movies"},
        {QUMusicMediumType, "music", "MUS3", "Music", "Music"},
        {QUSoftwareMediumType, "software", "WR3Z", "Software", "Software"},
        {QUVideoGameMediumType, "video game", "V1DE", "Video Game", "Video Games"},
        {QUToyMediumType, "toy", "AT0Y", "Toy", "Toys"},
        {QUGadgetMediumType, "gadget", "3LCT", "Gadget", "Gadgets"},
        {QUToolMediumType, "tool", "T00L", "Tool", "Tools"},
        {QUApparelMediumType, "apparel", "CL07", "Apparel", "Apparel"},
        // Not native: the plain item's class.
        {QUiTunesAlbumMediumType, "medium", "M3DM", "Album", "Albums"},
        {QString(), "medium", "M3DM", QString(), QString()},
        {QStringLiteral("Spaceship"), "medium", "M3DM", "Spaceship", "Spaceship"},
    };
    // Runs parallel to cases: entry i belongs to row i. A null item ends the test before the
    // append, so the two lists cannot drift apart.
    QStringList uuids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        QUMedia* item = medium({{QStringLiteral("type"), c.type}, {QStringLiteral("title"), c.type + " title"}});
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->className(), c.className);
        EXPECT_EQ(fourChars(item->classCode()), QString::fromLatin1(c.classCode));
        EXPECT_EQ(QUMedia::humanReadableNameForMediumType(c.type), c.name);
        EXPECT_EQ(QUMedia::humanReadablePluralNameForMediumType(c.type), c.pluralName);
        EXPECT_TRUE(item->isDraggableByUser());
        // No date was passed in, so a valid one here must have been set on insertion.
        EXPECT_TRUE(item->valueForKey(QUMediaCreationDateAttributeKey).toDateTime().isValid());
        uuids.append(item->uuidString());
    }
    // The big-endian reading: the first character in the top byte.
    EXPECT_EQ(QUFourCharCode("B00K"), 0x4230304Bu);

    save();
    // From here on the items are looked up by the UUIDs kept above, so the checks read what was
    // saved and not the objects made earlier.
    reopen();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).type.toStdString());
        QUMedia* item = byUUID(uuids.at(i));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->className(), cases.at(i).className);
        EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), cases.at(i).type + " title");
    }
}

// QStringList compares in order, so these checks fix the sequence of the types as well as their
// names. The full list must be the native types followed by the iTunes ones.
TEST(MediumTypes, ListsAndTypesRepresented)
{
    EXPECT_EQ(QUMedia::quindleLibraryNativeMediaTypes(),
              (QStringList{"Book", "Movie", "Music", "Software", "VideoGame", "Toy", "Gadget", "Tool", "Apparel"}));
    EXPECT_EQ(QUMedia::iTunesMediaTypes(),
              (QStringList{"iTunesAudiobook", "iTunesMovie", "iTunesShow", "iTunesAlbum"}));
    EXPECT_EQ(QUMedia::mediaTypes(), QUMedia::quindleLibraryNativeMediaTypes() + QUMedia::iTunesMediaTypes());
    EXPECT_EQ(QUMedia::pluralApplescriptContainerObjectiveCAttributeKey(), QStringLiteral("mediaForAppleScript"));
    const QList<SortDescriptor> sorts = QUMedia::defaultSortDescriptors();
    // ASSERT guards the at(3) calls below, which need four entries. The last descriptor sorts by
    // creation date with the newest first.
    ASSERT_EQ(sorts.size(), 4);
    EXPECT_EQ(sorts.at(0).keyPath(), QStringLiteral("creatorsCompositeString"));
    EXPECT_EQ(sorts.at(3).keyPath(), QStringLiteral("creationDate"));
    EXPECT_FALSE(sorts.at(3).ascending());
}

// Asking for several types gives the union of their key sets. An empty request and an unknown type
// both give an empty set and no error.
TEST(MediumTypes, PropertiesRelevantToTypes)
{
    const QSet<QString> books = QUMedia::propertiesRelevantToMediaTypes({"Book"});
    const QSet<QString> movies = QUMedia::propertiesRelevantToMediaTypes({"Movie"});
    EXPECT_TRUE(books.contains("pages"));
    EXPECT_FALSE(books.contains("actorsCompositeString"));
    EXPECT_TRUE(movies.contains("actorsCompositeString"));
    // unite() changes the set it is called on, so it works on a copy; books itself is const.
    EXPECT_EQ(QUMedia::propertiesRelevantToMediaTypes({"Book", "Movie"}), QSet<QString>(books).unite(movies));
    EXPECT_TRUE(QUMedia::propertiesRelevantToMediaTypes({}).isEmpty());
    EXPECT_TRUE(QUMedia::propertiesRelevantToMediaTypes({"Spaceship"}).isEmpty());
    // Every type has a list, and every key in it is a key of the item.
    const auto model = LibraryModel::build(QStringLiteral("Medium Keys 1"), LibraryModel::entityClasses());
    const EntityDescription* item = model->entityNamed(QUMediumEntityName);
    ASSERT_NE(item, nullptr);
    // Checks the key lists against the entity built from the model. A misspelt or renamed key
    // would otherwise go unnoticed, as a set of strings accepts anything.
    for (const QString& type : QUMedia::mediaTypes()) {
        SCOPED_TRACE(type.toStdString());
        const QSet<QString> keys = QUMedia::propertiesRelevantToMediaTypes({type});
        EXPECT_TRUE(keys.contains("title"));
        for (const QString& key : keys)
            EXPECT_TRUE(item->attributeNamed(key)) << key.toStdString();
    }
}

TEST_F(MediumTest, TypesRepresentedSkipEmptyTypes)
{
    // Five items cover the cases at once: "Book" twice, "Toy" once, one item whose type was never
    // set and one with an empty string. The two Book items collapse into one entry and the last
    // two kinds add none.
    const QList<const QUMedia*> items = {medium({{"type", "Book"}}), medium(), medium({{"type", "Toy"}}),
                                         medium({{"type", "Book"}}), medium({{"type", ""}})};
    EXPECT_EQ(QUMedia::mediaTypesRepresentedInMedia(items), (QSet<QString>{"Book", "Toy"}));
    EXPECT_TRUE(QUMedia::mediaTypesRepresentedInMedia({}).isEmpty());
}

// Writes the values, saves, reopens and compares what comes back with the same map, so the table
// is both input and expectation.
TEST_F(MediumTest, OwnAttributesAreStored)
{
    const QDateTime purchase = QDateTime(QDate(2019, 5, 4), QTime(12, 0), Qt::UTC);
    // The false for "used" matters as much as the true values: it must come back as "false", while
    // a lost value would read as an empty string.
    const QVariantMap values = {
        {"type", "Book"},
        {"foreignUUIDString", "7D1C2E0A-0000-4000-8000-000000000001"},
        {"hasExperienced", true},
        {"isSigned", true},
        {"key", "A-17"},
        {"locationSingularString", "Attic"},
        {"notes", "First edition"},
        {"ownerSingularString", "Kim"},
        {"privateCollection", true},
        {"purchaseDate", purchase},
        {"rare", true},
        {"rating", 4},
        {"serialNumber", "SN-1"},
        {"used", false},
    };
    QUMedia* item = medium(values);
    ASSERT_NE(item, nullptr);
    const QString uuid = item->uuidString();
    save();
    reopen();
    item = byUUID(uuid);
    ASSERT_NE(item, nullptr);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Dates are compared as instants after conversion to UTC, so a different time zone on the
        // value read back does not count as a difference.
        if (it.key() == QLatin1String("purchaseDate")) {
            EXPECT_EQ(item->valueForKey(it.key()).toDateTime().toUTC(), purchase);
        } else {
            // Comparing as text lets one line serve strings, numbers and flags. It is still strict
            // about flags: a true that came back as the integer 1 would read "1" and not "true".
            EXPECT_EQ(item->valueForKey(it.key()).toString(), it.value().toString());
        }
    }
    // An explicit creation date stays.
    const QDateTime created(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QUMedia* dated = medium();
    // The item already has a creation date from its insertion, so this replaces a value and does
    // not fill a gap.
    dated->setValueForKey(created, QUMediaCreationDateAttributeKey);
    EXPECT_EQ(dated->valueForKey(QUMediaCreationDateAttributeKey).toDateTime().toUTC(), created);
}

// Separates two kinds of empty attribute. Ratings and the series number read as zero when nothing
// was set, while pages and notes read as no value at all.
TEST_F(MediumTest, EmptyNumbersReadAsTheirModelValue)
{
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    struct Case {
        const char* key;
        QVariant expected;
    };
    const QList<Case> cases = {
        {"rating", 0}, {"numberInSeries", 0}, {"netRating", 0.0}, {"pages", QVariant()}, {"notes", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QVariant value = item->valueForKey(QString::fromLatin1(c.key));
        // Validity is compared first because an invalid QVariant also converts to 0.0. Comparing
        // numbers alone could not tell a missing page count from a zero.
        EXPECT_EQ(value.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_DOUBLE_EQ(value.toDouble(), c.expected.toDouble());
        }
    }
    item->setValueForKey(3, QStringLiteral("rating"));
    // The nil goes in under the scripting key but lands in "rating". The stored 3 becomes a real
    // 0, which the primitive value shows: it is valid and not just absent.
    item->setNilValueForKey(QStringLiteral("ratingForAppleScript"));
    EXPECT_EQ(item->primitiveValueForKey(QStringLiteral("rating")).toInt(), 0);
    EXPECT_TRUE(item->primitiveValueForKey(QStringLiteral("rating")).isValid());
    item->setValueForKey(QStringLiteral("x"), QStringLiteral("notes"));
    // For text, nil removes the value: the primitive value is invalid afterwards, in contrast to
    // the rating above.
    item->setNilValueForKey(QStringLiteral("notes"));
    EXPECT_FALSE(item->primitiveValueForKey(QStringLiteral("notes")).isValid());
}

// Follows one edit through undo and redo with a save in between, then uses the return value of the
// setter to tell real changes from repeats.
TEST_F(MediumTest, EditsUndoAndRedoByUUID)
{
    QUMedia* item = medium({{"type", "Movie"}, {"notes", "old"}});
    ASSERT_NE(item, nullptr);
    const QString uuid = item->uuidString();
    save();
    // Drops the undo actions registered while the item was made, so the action name checked below
    // can come from the edit alone.
    document.undo->removeAllActions();

    // Ending the event before and after the edit keeps it apart from the set-up, so one undo()
    // takes back just this change.
    endEvent();
    EXPECT_TRUE(item->setValueForKeyWithUndo(QStringLiteral("new"), QStringLiteral("notes"), true));
    endEvent();
    EXPECT_EQ(document.undo->undoActionName(), QStringLiteral("Notes Change"));
    // Saving between edit and undo is deliberate: the undo must still work once the new text has
    // reached the store.
    save();
    document.undo->undo();
    endEvent();
    item = byUUID(uuid);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("old"));
    document.undo->redo();
    endEvent();
    EXPECT_EQ(item->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("new"));

    // Empty text and the null object store nil; a second nil is no change.
    struct Case {
        const char* name;
        QVariant value;
        bool changes;
    };
    // The rows run in order on one item whose notes start as "new", so each result depends on the
    // row before. The empty string clears "new" and is a change; both nils then find nothing to
    // clear. "again" is a change once and not twice, and the last null object clears it.
    const QList<Case> cases = {
        {"empty string", QString(""), true},
        {"nil after nil", QVariant(), false},
        {"null object after nil", QVariant::fromValue(nullptr), false},
        {"text", QStringLiteral("again"), true},
        {"same text", QStringLiteral("again"), false},
        {"null object", QVariant::fromValue(nullptr), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(item->setValueForKeyWithUndo(c.value, QStringLiteral("notes"), true), c.changes);
    }
    // The last row must leave nothing stored, and not an empty string or a wrapped null pointer.
    EXPECT_FALSE(item->primitiveValueForKey(QStringLiteral("notes")).isValid());

    // A rating edit is named after its display name.
    endEvent();
    EXPECT_TRUE(item->setValueForKeyWithUndo(5, QStringLiteral("rating"), true));
    endEvent();
    EXPECT_EQ(document.undo->undoActionName(), QStringLiteral("My Rating Change"));
}

// An edit made with undo asks the document's shelf controller to arrange again, but not until the
// event ends. This happens if the controller rearranges automatically and sorts by the edited key.
TEST_F(MediumTest, EditsOfArrangingKeysRearrangeTheShelfAfterTheEvent)
{
    QUMedia* first = medium({{"title", "Alpha"}, {"notes", "b"}});
    QUMedia* second = medium({{"title", "Beta"}, {"notes", "a"}});
    ASSERT_TRUE(first && second);
    endEvent();

    struct Case {
        const char* name;
        bool automatic;
        const char* sortKey;
        const char* editedKey;
        bool rearranges;
    };
    // Each row changes one condition. With titles "Alpha" and "Beta", setting the first title to
    // "Zulu" moves that item behind the other. Setting its notes to "Zulu" leaves the title order
    // alone, and so does a controller that is not automatic.
    const QList<Case> cases = {
        {"sorted key, automatic", true, "title", "title", true},
        {"other key, automatic", true, "title", "notes", false},
        {"sorted key, not automatic", false, "title", "title", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the titles back, because the first row leaves "Zulu" behind and the next row would
        // start in the wrong order.
        first->setValueForKey(QStringLiteral("Alpha"), QStringLiteral("title"));
        second->setValueForKey(QStringLiteral("Beta"), QStringLiteral("title"));
        // Content given outright, so only the item's request rearranges.
        ArrayController controller;
        controller.setAutomaticallyRearrangesObjects(c.automatic);
        controller.setSortDescriptors({SortDescriptor(QString::fromLatin1(c.sortKey))});
        controller.setContent({first, second});
        const QList<ManagedObject*> before = {first, second};
        // Confirms the starting order, so a move seen later can be put down to the edit.
        ASSERT_EQ(controller.arrangedObjects(), before);
        document.shelfMedia = &controller;

        EXPECT_TRUE(first->setValueForKeyWithUndo(QStringLiteral("Zulu"), QString::fromLatin1(c.editedKey), true));
        // Nothing moves while the edit's event is still being handled.
        EXPECT_EQ(controller.arrangedObjects(), before);
        EndOfEventHook::runNow();
        const QList<ManagedObject*> after = {second, first};
        EXPECT_EQ(controller.arrangedObjects(), c.rearranges ? after : before);
        // The controller ends with this pass of the loop, so it is taken from the document first.
        document.shelfMedia = nullptr;
    }

    // Several edits in one event rearrange once; a controller gone before
    // the end of the event is not touched.
    ArrayController controller;
    controller.setAutomaticallyRearrangesObjects(true);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("notes"))});
    controller.setContent({first, second});
    // Counting starts after the content is set, so the signals of the set-up are not included.
    int rearrangements = 0;
    QObject::connect(&controller, &ArrayController::arrangedObjectsChanged, [&rearrangements] { ++rearrangements; });
    document.shelfMedia = &controller;
    EXPECT_TRUE(first->setValueForKeyWithUndo(QStringLiteral("c"), QStringLiteral("notes"), true));
    EXPECT_TRUE(second->setValueForKeyWithUndo(QStringLiteral("d"), QStringLiteral("notes"), true));
    EXPECT_TRUE(first->setValueForKeyWithUndo(QStringLiteral("e"), QStringLiteral("notes"), true));
    // The three edits touch two items and the sorted key each time, yet they must share one
    // request: the count is 1 and not 3.
    EndOfEventHook::runNow();
    EXPECT_EQ(rearrangements, 1);
    {
        ArrayController shortLived;
        shortLived.setAutomaticallyRearrangesObjects(true);
        shortLived.setSortDescriptors({SortDescriptor(QStringLiteral("notes"))});
        document.shelfMedia = &shortLived;
        EXPECT_TRUE(first->setValueForKeyWithUndo(QStringLiteral("a"), QStringLiteral("notes"), true));
        // The edit has made its request by now, and the controller goes away before that request
        // is carried out.
        document.shelfMedia = nullptr;
    }
    // There is no expectation after this call. The test holds if the pending work runs without
    // reaching for the destroyed controller.
    EndOfEventHook::runNow();
}

TEST_F(MediumTest, ScriptsGetAnEditableCopyOfTheDescription)
{
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    const QString key = QStringLiteral("primaryDescriptionAttributedStringForAppleScript");
    EXPECT_FALSE(item->valueForKey(key).isValid()) << "no description, no copy";

    // The document passed in is a temporary and is gone after this line. The reads below therefore
    // depend on the item having taken over the content and not the pointer.
    item->setUserSynopsisAttributedString(plainDocument(QStringLiteral("Own words")).get());
    const QTextDocument* cached = item->primaryDescriptionAttributedString();
    ASSERT_NE(cached, nullptr);
    // The variant carries a shared pointer, so the script's copy lives as long as its holder does,
    // independently of the document the item caches.
    const auto copy = item->valueForKey(key).value<std::shared_ptr<QTextDocument>>();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), cached);
    EXPECT_EQ(copy->toPlainText(), QStringLiteral("Own words"));

    // Editing the copy leaves the item's text alone.
    copy->setPlainText(QStringLiteral("Changed by a script"));
    EXPECT_EQ(item->primaryDescriptionAttributedString()->toPlainText(), QStringLiteral("Own words"));
    EXPECT_EQ(item->primaryDescriptionString(), QStringLiteral("Own words"));
    // Every read is a copy of its own.
    EXPECT_NE(item->primaryDescriptionAttributedStringForAppleScript().get(), copy.get());
}

// The last argument asks for undo. With it, setting a relationship throws, logs the key and
// changes nothing; without it the same call succeeds.
TEST_F(MediumTest, RelationshipsAreNeverSetWithUndo)
{
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    auto* review = context->insertNewObject(QUUserReviewEntityName);
    WarningCapture warnings;
    EXPECT_THROW(
        item->setValueForKeyWithUndo(KeyValueCoding::variantForObject(review), QStringLiteral("userReview"), true),
        std::invalid_argument);
    EXPECT_TRUE(warnings.lines.join('\n').contains(QStringLiteral("userReview")));
    // The refusal has to come before the assignment, so the relationship is still empty after the
    // exception.
    EXPECT_EQ(item->toOne(QStringLiteral("userReview")), nullptr);
    // Without undo the relationship is set.
    EXPECT_TRUE(
        item->setValueForKeyWithUndo(KeyValueCoding::variantForObject(review), QStringLiteral("userReview"), false));
    EXPECT_EQ(item->toOne(QStringLiteral("userReview")), review);
}

// Turns an item into a record of plain values and builds a second item from it. Related objects
// appear in the record as UUID strings, so a copy must leave out those that may not be shared.
TEST_F(MediumTest, CopiesThroughTheAttributeDictionary)
{
    QUMedia* item = medium({{"type", "Music"},
                            {"title", "Blue Train"},
                            {"creatorsCompositeString", "John Coltrane"},
                            {"notes", "Mono pressing"},
                            {"rating", 5},
                            {"isSigned", true},
                            {"purchaseDate", QDateTime(QDate(2020, 2, 2), QTime(10, 0), Qt::UTC)}});
    ASSERT_NE(item, nullptr);
    const auto text = plainDocument(QStringLiteral("A hard-bop record."));
    item->setUserSynopsisAttributedString(text.get());
    auto* review = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(QUUserReviewEntityName));
    item->setToOne(review, QUMediaUserReviewRelationshipKey);
    save();

    const QVariantMap record = item->attributeDictionary();
    auto* synopsis = dynamic_cast<QUAbstractManagedObject*>(item->toOne(QUMediaUserSynopsisRelationshipKey));
    ASSERT_NE(synopsis, nullptr);
    EXPECT_EQ(record.value("userSynopsisAsUUIDStringOrStrings").toString(), synopsis->uuidString());
    EXPECT_EQ(record.value("userReviewAsUUIDStringOrStrings").toString(), review->uuidString());
    EXPECT_EQ(record.value("uuidString").toString(), item->uuidString());
    // Every own attribute is in the record, empty ones as nil.
    for (const QString& key : QUMedia::ownAttributeKeys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(record.contains(key));
    }
    const QVariant serialNumber = record.value("serialNumber");
    // Empty attributes may come as an invalid variant or as a wrapped null pointer; the record is
    // free to use either, as long as the key is there.
    EXPECT_TRUE(!serialNumber.isValid() || serialNumber.metaType().id() == QMetaType::Nullptr);
    EXPECT_FALSE(record.contains("rootShelf"));

    // A copy: the record under a new UUID, without the texts that belong
    // to the original.
    QVariantMap copyRecord = record;
    const QString copyUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // insert() replaces the entry for an existing key. With the old UUID the record would still
    // carry the identity of the original.
    copyRecord.insert("uuidString", copyUUID);
    // Left in, these two entries would name the synopsis and review of the original.
    copyRecord.remove("userSynopsisAsUUIDStringOrStrings");
    copyRecord.remove("userReviewAsUUIDStringOrStrings");
    auto* copy = dynamic_cast<QUMedia*>(QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(
        entity(QUMediumEntityName), copyRecord, &document));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, item);
    save();
    // creationDate is in the list on purpose: the copy takes the date of the record and not the
    // time of its own insertion.
    for (const QString& key :
         {QStringLiteral("type"), QStringLiteral("title"), QStringLiteral("creatorsCompositeString"),
          QStringLiteral("notes"), QStringLiteral("rating"), QStringLiteral("isSigned"), QStringLiteral("purchaseDate"),
          QStringLiteral("creationDate")}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(copy->valueForKey(key), item->valueForKey(key));
    }
    // Checked from both sides: the original still has its synopsis and the copy has none, so
    // nothing was moved across.
    EXPECT_EQ(item->toOne(QUMediaUserSynopsisRelationshipKey), synopsis);
    EXPECT_EQ(copy->toOne(QUMediaUserSynopsisRelationshipKey), nullptr);
}

// Sends values through the ordinary setter under keys that are not plain attributes. A known key
// with the scripting suffix is converted and stored under its base name; what cannot be stored is
// dropped with one log line that names the key.
TEST_F(MediumTest, UndefinedKeysAreStoredForScriptingOrDroppedWithALogLine)
{
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    struct Case {
        const char* name;
        QString key;
        QVariant value;
        // The key read back afterwards. For a dropped value it can be a different attribute, which
        // then shows that the failed call left it alone.
        QString storedKey;
        QVariant stored;
        QString logged;
    };
    // Order matters, as the rows share one item. "line one" is stored in notes by the third row,
    // must outlast the ignored number and the derived key, and is cleared by the later nil. The
    // rating goes from "4" to 4, then to 0 on nil.
    const QList<Case> cases = {
        {"a list joins with line feeds",
         "actorsCompositeStringForAppleScript",
         QStringList{"Ann Smith", "Bo Lee"},
         "actorsCompositeString",
         QStringLiteral("Ann Smith\nBo Lee"),
         {}},
        {"a scripting list of values",
         "genresCompositeStringForAppleScript",
         QVariantList{"Jazz", "Blues"},
         "genresCompositeString",
         QStringLiteral("Jazz\nBlues"),
         {}},
        {"a string is stored as it is",
         "notesForAppleScript",
         QStringLiteral("line one"),
         "notes",
         QStringLiteral("line one"),
         {}},
        {"a number is ignored", "notesForAppleScript", 42, "notes", QStringLiteral("line one"), "notesForAppleScript"},
        {"an unknown key is dropped", "shoeSize", QStringLiteral("44"), "shoeSize", QVariant(), "shoeSize"},
        {"an unknown scripting key is dropped", "shoeSizeForAppleScript", QStringLiteral("44"), "shoeSize", QVariant(),
         "shoeSizeForAppleScript"},
        {"a derived key without a setter is dropped", "bestKnownTitle", QStringLiteral("Other"), "notes",
         QStringLiteral("line one"), "bestKnownTitle"},
        {"nil clears a scripting key", "notesForAppleScript", QVariant(), "notes", QVariant(), {}},
        {"a number for a scripting key", "ratingForAppleScript", QStringLiteral("4"), "rating", 4, {}},
        {"nil for a number stores its empty value", "ratingForAppleScript", QVariant(), "rating", 0, {}},
    };
    // Through the ordinary setter, as scripting sets values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        {
            WarningCapture warnings;
            item->setValueForKey(c.value, c.key);
            // Taken inside the scope, so messages logged by the reads below are not counted
            // against the setter.
            lines = warnings.lines;
        }
        EXPECT_EQ(item->valueForKey(c.storedKey), c.stored);
        if (c.storedKey == QLatin1String("rating")) {
            // An empty rating reads as 0 through valueForKey() anyway. The primitive value is
            // needed to show that the nil really stored a 0.
            EXPECT_EQ(item->primitiveValueForKey(c.storedKey), c.stored) << "stored, not only read so";
        }
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        } else {
            // Exactly one line is allowed, and the ASSERT also guards first(), which must not be
            // called on an empty list.
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().contains(c.logged)) << lines.first().toStdString();
        }
    }
    // Reading a scripting key gives the list form of a composite string.
    EXPECT_EQ(item->valueForKey("actorsCompositeStringForAppleScript").toStringList(),
              (QStringList{"Ann Smith", "Bo Lee"}));
}

TEST_F(MediumTest, AssociatedURLsAreNormalised)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("my notes.txt"));
    // The file has to be on disk before the path is set, since the row is about a path that
    // exists.
    testsupport::writeFile(file, QByteArrayLiteral("x"));
    struct Case {
        const char* name;
        QString given;
        QString stored;
    };
    const QList<Case> cases = {
        {"a single word", "example", "http://www.example.com"},
        {"host and path", "example.org/books/1", "http://example.org/books/1"},
        {"with a scheme", "https://example.org/a?b=c", "https://example.org/a?b=c"},
        {"other scheme", "mailto:kim@example.org", "mailto:kim@example.org"},
        {"an existing file", file, "file://" + QString(QUrl::toPercentEncoding(file, "/"))},
        {"empty", "", ""},
    };
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item->setValueForKey(c.given, QUMediaAssociatedURLAttributeKey);
        EXPECT_EQ(item->valueForKey(QUMediaAssociatedURLAttributeKey).toString(), c.stored);
    }
}

// The synopsis is an object of its own behind a to-one relationship. Setting text creates it,
// equal text keeps it, different text puts a new one in its place and an empty document removes
// it.
TEST_F(MediumTest, UserSynopsisIsReplacedOrRemoved)
{
    QUMedia* item = medium();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->userSynopsisAttributedString(), nullptr);
    EXPECT_FALSE(item->valueForKey(QUMediaPrimaryDescriptionStringKey).isValid());

    const auto first = plainDocument(QStringLiteral("Read it twice."));
    item->setUserSynopsisAttributedString(first.get());
    ManagedObject* synopsis = item->toOne(QUMediaUserSynopsisRelationshipKey);
    ASSERT_NE(synopsis, nullptr);
    EXPECT_EQ(synopsis->entityName(), QUUserSynopsisEntityName);
    // Setting the text must link both directions: the synopsis has to lead back to its item.
    EXPECT_EQ(synopsis->toOne(QURichTextContainerMediumRelationshipKey), item);
    EXPECT_EQ(item->valueForKey(QUMediaPrimaryDescriptionStringKey).toString(), QStringLiteral("Read it twice."));
    ASSERT_NE(item->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(item->userSynopsisAttributedString()->toPlainText(), QStringLiteral("Read it twice."));
    save();

    // The same text keeps the object; another text replaces it.
    const auto same = plainDocument(QStringLiteral("Read it twice."));
    item->setUserSynopsisAttributedString(same.get());
    // The same object must still be there although the text came in a different document, so the
    // comparison is by content and not by pointer.
    EXPECT_EQ(item->toOne(QUMediaUserSynopsisRelationshipKey), synopsis);
    const auto other = plainDocument(QStringLiteral("Once was enough."));
    item->setUserSynopsisAttributedString(other.get());
    ManagedObject* replaced = item->toOne(QUMediaUserSynopsisRelationshipKey);
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, synopsis);
    save();
    // One stored synopsis means the replaced one was deleted and not just unlinked from the item.
    EXPECT_EQ(fetchAll(QUUserSynopsisEntityName).size(), 1);

    const auto empty = plainDocument(QString());
    item->setUserSynopsisAttributedString(empty.get());
    EXPECT_EQ(item->toOne(QUMediaUserSynopsisRelationshipKey), nullptr);
    save();
    EXPECT_TRUE(fetchAll(QUUserSynopsisEntityName).isEmpty());
}

TEST_F(MediumTest, RatingOrNetRating)
{
    struct Case {
        const char* name;
        QVariant rating;
        QVariant netRating;
        double expected;
    };
    // The user's rating of 3 wins over 4.5. Without one, 4.5 becomes 4.6. A catalogue value of
    // 0.05 gives 0.0 and not 0.15, so the tenth is not added to a value that small.
    const QList<Case> cases = {
        {"own rating wins", 3, 4.5, 3.0},
        {"catalogue rating raised by a tenth", QVariant(), 4.5, 4.6},
        {"no rating", QVariant(), QVariant(), 0.0},
        {"tiny catalogue rating is none", 0, 0.05, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUMedia* item = medium({{"rating", c.rating}, {"netRating", c.netRating}});
        ASSERT_NE(item, nullptr);
        // A tolerance is needed because 4.5 plus a tenth has no exact binary form.
        EXPECT_NEAR(item->ratingOrNetRating(), c.expected, 1e-9);
        EXPECT_NEAR(item->valueForKey(QUMediaRatingOrNetRatingKey).toDouble(), c.expected, 1e-9);
    }
    QUMedia* item = medium();
    QStringList heard;
    item->addObserver(QUMediaRatingOrNetRatingKey, [&heard](ManagedObject*, const QString& key) { heard.append(key); });
    // The derived key can be written too. The value goes to the user's rating, where 3.6 reads as
    // 4, and observers of the derived key hear of it.
    item->setValueForKey(3.6, QUMediaRatingOrNetRatingKey);
    EXPECT_EQ(item->valueForKey(QUMediaRatingAttributeKey).toInt(), 4);
    EXPECT_FALSE(heard.isEmpty());
}

// Goes down from large to medium to small and takes the first address that is set. Each row gets a
// new item, so no cover is left over from the row before.
TEST_F(MediumTest, ScriptingCoverAddressIsTheLargestKnown)
{
    struct Case {
        const char* name;
        QString large;
        QString medium;
        QString small;
        QString expected;
    };
    const QList<Case> cases = {
        {"large first", "http://127.0.0.1/l.jpg", "http://127.0.0.1/m.jpg", "http://127.0.0.1/s.jpg",
         "http://127.0.0.1/l.jpg"},
        {"then medium", QString(), "http://127.0.0.1/m.jpg", "http://127.0.0.1/s.jpg", "http://127.0.0.1/m.jpg"},
        {"then small", QString(), QString(), "http://127.0.0.1/s.jpg", "http://127.0.0.1/s.jpg"},
        {"none", QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUMedia* item = medium();
        ASSERT_NE(item, nullptr);
        // Read before a cover is attached: without one there is no value, and reading the key does
        // not fail.
        EXPECT_FALSE(item->valueForKey(QUMediaCoverImageURLStringForAppleScriptKey).isValid());
        ManagedObject* cover = context->insertNewObject(QUCoverImageEntityName);
        ASSERT_NE(cover, nullptr);
        cover->setValueForKey(c.large, QUCoverImageLargeImageURLAttributeKey);
        cover->setValueForKey(c.medium, QUCoverImageMediumImageURLAttributeKey);
        cover->setValueForKey(c.small, QUCoverImageSmallImageURLAttributeKey);
        item->setToOne(cover, QStringLiteral("coverImage"));
        EXPECT_EQ(item->valueForKey(QUMediaCoverImageURLStringForAppleScriptKey).toString(), c.expected);
    }
}

// Items remember measured text sizes by attribute name. A change must drop the entry of the
// changed attribute and keep the others, or text would be laid out with the size of its old
// content.
TEST_F(MediumTest, MeasuredSizesGoWhenTheirAttributeChanges)
{
    QUMedia* item = medium({{"title", "Dune"}, {"notes", "worn"}});
    ASSERT_NE(item, nullptr);
    // The accessor hands out the item's own table, so the insertion is seen by the calls that
    // follow.
    item->sizesForWidthsForAttributeNames().insert("title", QSizeF(80, 14));
    item->sizesForWidthsForAttributeNames().insert("notes", QSizeF(40, 14));
    item->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));
    EXPECT_FALSE(item->sizesForWidthsForAttributeNames().contains("title"));
    EXPECT_TRUE(item->sizesForWidthsForAttributeNames().contains("notes"));
    // Undo of an edit changes the attribute too.
    endEvent();
    ASSERT_TRUE(item->setValueForKeyWithUndo(QStringLiteral("mint"), QStringLiteral("notes"), true));
    // Put in after the edit, which is itself a change that drops the entry. If it is missing at
    // the end, the undo must have removed it.
    item->sizesForWidthsForAttributeNames().insert("notes", QSizeF(40, 14));
    endEvent();
    document.undo->undo();
    endEvent();
    EXPECT_EQ(item->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("worn"));
    EXPECT_FALSE(item->sizesForWidthsForAttributeNames().contains("notes"));
}

}  // namespace
