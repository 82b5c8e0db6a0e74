/*
 * Checks how a library context saves, deletes, looks objects up by UUID and reports failed saves,
 * and how save errors are put into words. Except for the error wording, the tests work on the
 * context, document and store path their fixture supplies. Many make changes, let an event end or
 * save explicitly, then reopen the library so that the final checks read stored data rather than
 * objects still in memory. Work the context puts off, such as scheduled saves and alerts, shows
 * only after events are delivered, so checks made before and after that point mean different
 * things.
 */
#include "ModelTestSupport.h"

#include "EntityDescription.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "QUCoreDataSaveErrorSimplification.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

using namespace modeltest;

namespace {

// Keeps the lines the model logs while it lives, its debug lines too.
class LogCapture {
public:
    // Installs the handler before the debug rule is switched on. The former handler is kept so
    // that the destructor can put it back, which ties the capture to the scope of the object.
    LogCapture()
    {
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("ql.model.debug=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules({});
        qInstallMessageHandler(previous_);
    }
    // Qt takes a plain function as message handler, with no object attached, so the lines have to
    // be static. They outlive each capture: clear them before reading, or lines from an earlier
    // capture count too.
    static inline QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines.append(message); }
    QtMessageHandler previous_ = nullptr;
};

// An editor that always agrees to commit and counts how often it is asked. The count tells a save
// that commits the open edit from one that merely ignores the editor.
class FieldEditor : public ManagedObjectContext::Editor {
public:
    bool commitEditing() override
    {
        ++commits;
        return true;
    }
    int commits = 0;
};

}  // namespace

class LibraryContext : public LibraryFixture { };

// Ten requests within one event must merge into a single save that carries the last state. The
// loop sets pages to 0 through 9, so 9 is the value expected from the file.
TEST_F(LibraryContext, ScheduledWritesInOneEventGiveOneSaveAfterIt)
{
    int saves = 0;
    QObject::connect(context.get(), &ManagedObjectContext::didSave, [&](const ObjectChanges&) { ++saves; });
    TestItem* object = item(QStringLiteral("Dune"));
    for (int i = 0; i < 10; ++i) {
        object->setValueForKey(i, QStringLiteral("pages"));
        context->scheduleWriteDataAfterSlightDelay();
    }
    EXPECT_EQ(saves, 0) << "the save waits for the end of the event";
    // One event end would be enough for the save itself. The further two would reveal a second
    // save left over from the other nine requests.
    for (int i = 0; i < 3; ++i)
        endEvent();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(context->hasChanges());

    const QString uuid = object->uuidString();
    reopen();
    TestItem* stored = context->managedObjectWithUUIDString<TestItem>(uuid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->valueForKey(QStringLiteral("pages")).toInt(), 9);
}

// While an editor is registered, an ordinary save returns false and leaves the changes pending,
// without an alert. Once the editor signs off, the same call succeeds with nothing else changed.
TEST_F(LibraryContext, SaveIsRefusedWhileAFieldIsEditedAndSucceedsAfterwards)
{
    TestItem* object = item(QStringLiteral("Emma"));
    FieldEditor editor;
    context->objectDidBeginEditing(&editor);
    {
        // The inner scope limits the capture to the refused save, so the usual message handler is
        // back before the later steps run.
        LogCapture log;
        LogCapture::lines.clear();
        EXPECT_FALSE(context->processPendingChangesAndSave());
        EXPECT_TRUE(
            LogCapture::lines.join(QLatin1Char('\n')).contains(QStringLiteral("while a field is being edited")));
    }
    EXPECT_TRUE(object->isInserted());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(document.ui->alerts.isEmpty()) << "a refusal is no failed save";

    context->objectDidEndEditing(&editor);
    EXPECT_TRUE(context->processPendingChangesAndSave());
    EXPECT_FALSE(context->hasChanges());
}

// Closing can't wait for the user, so this save asks the registered editor to commit, exactly
// once, and then goes ahead although the editor has not signed off.
TEST_F(LibraryContext, SavingForClosingCommitsEditsAndSavesDespiteAnEditor)
{
    item(QStringLiteral("Walden"));
    FieldEditor editor;
    context->objectDidBeginEditing(&editor);
    context->processPendingChangesAndSaveForClosing();
    EXPECT_EQ(editor.commits, 1);
    EXPECT_FALSE(context->hasChanges());
    // The editor is a local object whose address the context was given, so it is signed off before
    // the library is reopened and before it goes out of scope.
    context->objectDidEndEditing(&editor);
    reopen();
    EXPECT_EQ(fetchAll(QStringLiteral("TestItem")).size(), 1);
}

// The cover belongs to the item and the thumbnail to the cover, so deleting the item makes the
// cover go, and only that makes the thumbnail go. A single processPendingChanges must follow the
// chain to its end.
TEST_F(LibraryContext, ChainedAutomaticDeletionsHappenInOneProcessing)
{
    TestItem* owner = item(QStringLiteral("Ulysses"));
    ManagedObject* cover = context->insertNewObject(QStringLiteral("TestCover"));
    cover->setToOne(owner, QStringLiteral("item"));
    ManagedObject* thumbnail = context->insertNewObject(QStringLiteral("TestThumbnail"));
    thumbnail->setToOne(cover, QStringLiteral("cover"));
    // An unrelated item shows that the deletion follows relationships and doesn't sweep up
    // everything of the same entity.
    TestItem* bystander = item(QStringLiteral("Odyssey"));
    save();

    context->deleteObject(owner);
    context->processPendingChanges();
    EXPECT_TRUE(owner->isDeleted());
    EXPECT_TRUE(cover->isDeleted());
    EXPECT_TRUE(thumbnail->isDeleted());
    EXPECT_FALSE(bystander->isDeleted());
    save();

    reopen();
    EXPECT_EQ(fetchAll(QStringLiteral("TestItem")).size(), 1);
    EXPECT_TRUE(fetchAll(QStringLiteral("TestCover")).isEmpty());
    EXPECT_TRUE(fetchAll(QStringLiteral("TestThumbnail")).isEmpty());
}

// A cover with no item is dropped when the event ends, before any save has to validate it. The
// save that follows therefore succeeds and stores no cover.
TEST_F(LibraryContext, AnObjectInsertedWithoutItsRequiredOwnerGoesAtTheEndOfTheEvent)
{
    context->insertNewObject(QStringLiteral("TestCover"));
    endEvent();
    EXPECT_TRUE(context->insertedObjects().isEmpty());
    save();
    EXPECT_TRUE(fetchAll(QStringLiteral("TestCover")).isEmpty());
}

TEST_F(LibraryContext, MetadataIsWrittenWithASaveAndNilRemovesIt)
{
    const QString key = QStringLiteral("loanCalendarUIDString");
    context->setObjectForMetadataKey(QStringLiteral("calendar-1"), key);
    EXPECT_EQ(context->objectForMetadataKey(key).toString(), QStringLiteral("calendar-1"));
    // Reads the metadata from the file itself, not through the context, so a value held only in
    // memory would not pass.
    std::optional<QVariantMap> onDisk = PersistentStore::metadataForFile(path);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->value(key).toString(), QStringLiteral("calendar-1")) << "setting saves";

    context->setObjectForMetadataKey(QVariant(), key);
    EXPECT_FALSE(context->objectForMetadataKey(key).isValid());
    onDisk = PersistentStore::metadataForFile(path);
    ASSERT_TRUE(onDisk);
    EXPECT_FALSE(onDisk->contains(key));
    EXPECT_FALSE(context->objectForMetadataKey(QStringLiteral("neverSet")).isValid());

    // The library's own UUID is the store's.
    EXPECT_FALSE(context->uuidString().isEmpty());
    EXPECT_EQ(context->uuid(), QUuid::fromString(onDisk->value(PersistentStore::UUIDKey).toString()));
}

// Uses the count of UUID fetches to tell an answer from the map from one that went to the store.
TEST_F(LibraryContext, LookupByUUIDFetchesOnceThenUsesTheMapAndNeverRemembersAMiss)
{
    const QString uuid = item(QStringLiteral("Beloved"))->uuidString();
    save();
    reopen();
    const EntityDescription* items = entity(QStringLiteral("TestItem"));
    // After reopening, the map must not hold the UUID yet, or the first lookup would prove nothing
    // about fetching.
    ASSERT_FALSE(context->uuidStringsToManagedObjects().contains(uuid));

    QUAbstractManagedObject* first = context->managedObjectWithUUIDString(uuid, items);
    ASSERT_TRUE(first);
    EXPECT_EQ(context->uuidFetches, 1);
    EXPECT_EQ(context->managedObjectWithUUIDString(uuid, items), first);
    EXPECT_EQ(context->uuidFetches, 1) << "the second lookup is answered by the map";
    EXPECT_EQ(context->managedObjectWithUUIDString(uuid, entity(QUAbstractManagedObjectEntityName)), first)
        << "a super-entity finds it too";

    const QString unknown = QStringLiteral("00000000-0000-0000-0000-0000000000AB");
    EXPECT_FALSE(context->managedObjectWithUUIDString(unknown, items));
    EXPECT_FALSE(context->managedObjectWithUUIDString(unknown, items));
    // One fetch for the first hit plus one for each of the two misses makes 3. The total also
    // shows that the lookup through the super-entity needed no fetch.
    EXPECT_EQ(context->uuidFetches, 3) << "a miss is looked up again";
    TestItem* later = item(QStringLiteral("Later"));
    // This is why a miss must not be remembered: an object can take on the UUID later, and the
    // same lookup then has to find it.
    later->setUuidString(unknown);
    EXPECT_EQ(context->managedObjectWithUUIDString(unknown, items), later);

    // A fault leaves the map; the next lookup reads it again.
    context->refreshObject(first, false);
    EXPECT_FALSE(context->uuidStringsToManagedObjects().contains(uuid));
    // The count is taken afresh here, so the check below measures the one lookup after the fault,
    // whatever the lookups before it cost.
    const int fetches = context->uuidFetches;
    EXPECT_EQ(context->managedObjectWithUUIDString(uuid, items), first);
    EXPECT_EQ(context->uuidFetches, fetches + 1);
}

// The UUIDs of fetched objects join the map only when it is next used:
// the lookup still needs no fetch of its own, and an object deleted or
// turned into a fault before that use never reaches the map.
TEST_F(LibraryContext, FetchedObjectsAreFoundByUUIDWithoutAFetchOfTheirOwn)
{
    // The order matters further down: uuids.at(0) is the kept item, at(1) the deleted one and
    // at(2) the one turned into a fault.
    const QStringList titles = {QStringLiteral("Kept"), QStringLiteral("Deleted"), QStringLiteral("Faulted")};
    QStringList uuids;
    for (const QString& title : titles)
        uuids.append(item(title)->uuidString());
    save();
    reopen();
    const QList<ManagedObject*> fetched = fetchAll(QStringLiteral("TestItem"));
    ASSERT_EQ(fetched.size(), 3);
    // Objects are picked by title, so the test doesn't depend on the order in which the fetch
    // returns them.
    QHash<QString, ManagedObject*> byTitle;
    for (ManagedObject* object : fetched)
        byTitle.insert(object->valueForKey(QStringLiteral("title")).toString(), object);
    // Both changes come before the first lookup, while the fetched UUIDs are still waiting to join
    // the map.
    context->deleteObject(byTitle.value(QStringLiteral("Deleted")));
    context->refreshObject(byTitle.value(QStringLiteral("Faulted")), false);

    const EntityDescription* items = entity(QStringLiteral("TestItem"));
    EXPECT_EQ(context->managedObjectWithUUIDString(uuids.at(0), items), byTitle.value(QStringLiteral("Kept")));
    // Checked before the deleted item is looked up, so a fetch made for that lookup can't disturb
    // the count.
    EXPECT_EQ(context->uuidFetches, 0) << "the fetched object was in the map";
    EXPECT_FALSE(context->managedObjectWithUUIDString(uuids.at(1), items));
    EXPECT_FALSE(context->uuidStringsToManagedObjects().contains(uuids.at(2)));
}

// A UUID alone is not enough for a match: the object must also belong to the entity asked for, and
// an empty string finds nothing.
TEST_F(LibraryContext, LookupAnswersNilForDeletedObjectsAndOtherEntities)
{
    TestItem* object = item(QStringLiteral("Hamlet"));
    TestShelf* place = shelf(QStringLiteral("Plays"));
    save();
    EXPECT_FALSE(context->managedObjectWithUUIDString(object->uuidString(), entity(QStringLiteral("TestShelf"))));
    EXPECT_FALSE(context->managedObjectWithUUIDString(place->uuidString(), entity(QStringLiteral("TestItem"))));
    EXPECT_FALSE(context->managedObjectWithUUIDString(QString(), entity(QStringLiteral("TestItem"))));
    // The UUID is copied while the object is alive. The map must drop it as soon as deleteObject
    // is called, with no processing or save in between.
    const QString uuid = object->uuidString();
    context->deleteObject(object);
    EXPECT_FALSE(context->uuidStringsToManagedObjects().contains(uuid));
    EXPECT_FALSE(context->managedObjectWithUUIDString(uuid, entity(QStringLiteral("TestItem"))));
}

// Stored data that holds one UUID several times (written by plain objects
// of a plain context) must still open: the object with the
// lowest primary key keeps the UUID and the others are given new ones.
TEST_F(LibraryContext, DuplicateStoredUUIDsAreRepairedNotRaised)
{
    const QString shared = QStringLiteral("11111111-2222-3333-4444-555555555555");
    struct Case {
        const char* name;
        bool lookUpFirst;
    };
    // The repair has to give the same result whether the duplicates are first met by a lookup or
    // by a fetch of all items, so each order gets a fresh file.
    for (const Case& c : {Case{"lookup by UUID", true}, Case{"fetch of everything", false}}) {
        SCOPED_TRACE(c.name);
        close();
        // The empty suffix names the store file itself; the other two are SQLite's companion
        // files. All three go, so that nothing from the previous round is read into the new store.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        qint64 lowest = 0;
        {
            // The plain coordinator and context live only in this block, so they are gone before
            // the library context opens the same file.
            QUPersistentStoreCoordinator plain(makeBareModel());
            ASSERT_TRUE(plain.addPersistentStore(PersistentStore::Type::Sqlite, path));
            ManagedObjectContext writer(&plain);
            for (int i = 0; i < 3; ++i) {
                ManagedObject* object = writer.insertNewObject(QStringLiteral("TestItem"));
                object->setPrimitiveValueForKey(shared, QStringLiteral("uuidString"));
                object->setPrimitiveValueForKey(QStringLiteral("copy %1").arg(i), QStringLiteral("title"));
                // The first object inserted is taken to have the lowest primary key, which makes
                // it the one expected to keep the shared UUID.
                if (i == 0)
                    lowest = object->objectID().primaryKey();
            }
            ASSERT_TRUE(writer.save());
        }
        reopen();
        QUAbstractManagedObject* keeper = nullptr;
        if (c.lookUpFirst) {
            keeper = context->managedObjectWithUUIDString(shared, entity(QStringLiteral("TestItem")));
            EXPECT_EQ(fetchAll(QStringLiteral("TestItem")).size(), 3);
        } else {
            EXPECT_EQ(fetchAll(QStringLiteral("TestItem")).size(), 3);
            keeper = context->managedObjectWithUUIDString(shared, entity(QStringLiteral("TestItem")));
        }
        ASSERT_TRUE(keeper);
        EXPECT_EQ(keeper->objectID().primaryKey(), lowest);
        // Stores the new UUIDs. Without this save, the reopening below would read the duplicates
        // again and the check would only cover a second repair.
        save();

        reopen();
        QSet<QString> uuids;
        for (ManagedObject* object : fetchAll(QStringLiteral("TestItem"))) {
            auto* managed = dynamic_cast<QUAbstractManagedObject*>(object);
            ASSERT_TRUE(managed);
            // A set drops equal strings, so three items give a size of 3 only if no two of them
            // share a UUID.
            uuids.insert(managed->uuidString());
            if (managed->objectID().primaryKey() == lowest) {
                EXPECT_EQ(managed->uuidString(), shared);
            }
        }
        EXPECT_EQ(uuids.size(), 3) << "every object has a UUID of its own after the repair";
    }
}

TEST_F(LibraryContext, AFailedSaveShowsTheCriticalAlertAndFollowsTheAnswer)
{
    // The values are positions in the alert's button list, checked below, so reordering the
    // buttons there would change what each answer does.
    enum Answer { CreateCrashReport = 0, ContinueAnyway = 1, Quit = 2 };
    for (const Answer answer : {ContinueAnyway, Quit, CreateCrashReport}) {
        SCOPED_TRACE(int(answer));
        reopen();
        // The document's user interface stays the same from round to round, so what it recorded is
        // cleared before each answer is tried.
        document.ui->alerts.clear();
        document.ui->answer = answer;
        exitStatuses.clear();
        TestShelf* nameless = insert<TestShelf>();  // a shelf needs a name
        // The save answers at once; the alert follows once the event is over.
        EXPECT_FALSE(context->processPendingChangesAndSave());
        // The failed save returns before any alert is shown, yet the error can already be read
        // from the context.
        EXPECT_TRUE(document.ui->alerts.isEmpty());
        EXPECT_TRUE(context->unsavedChangesError());
        document.ui->crashReports.clear();
        // Nothing is thrown through the event loop: the crash report is
        // asked of the user interface, whose answer ends the program.
        QCoreApplication::sendPostedEvents(context.get(), QEvent::MetaCall);
        if (answer == CreateCrashReport) {
            ASSERT_EQ(document.ui->crashReports.size(), 1);
            EXPECT_EQ(document.ui->crashReports.first().first, QStringLiteral("ERROR in processPendingChangesAndSave"));
            EXPECT_TRUE(document.ui->crashReports.first().second.contains(QStringLiteral("with key \u201cname\u201d")))
                << document.ui->crashReports.first().second.toStdString();
        } else {
            EXPECT_TRUE(document.ui->crashReports.isEmpty());
        }
        ASSERT_EQ(document.ui->alerts.size(), 1);
        const RecordingUserInterface::Alert& alert = document.ui->alerts.first();
        EXPECT_EQ(alert.style, UserInterface::AlertStyle::Critical);
        EXPECT_EQ(alert.messageText, QStringLiteral("Quindle Library is Confused"));
        EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("I apologize, but I have become confused")));
        EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("<bugs@brightkettle.com>")));
        EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("from table \u201cTestShelf\u201d")))
            << alert.informativeText.toStdString();
        EXPECT_EQ(alert.buttons,
                  (QStringList{QStringLiteral("Create Crash Report"), QStringLiteral("Continue Anyway"),
                               QStringLiteral("Quit")}));
        EXPECT_EQ(exitStatuses.size(), answer == Quit ? 1 : 0);
        // The fallback of 0 lets this line hold for the two answers that record no exit status;
        // the line above checks that Quit alone records one.
        EXPECT_EQ(exitStatuses.value(0, 0), 0) << "Quit ends with status 0";
        EXPECT_TRUE(nameless->isInserted()) << "the unsaved changes stay in the context";
        // Takes out the shelf that can't be saved, so no invalid change is left behind when the
        // next round reopens the library.
        context->deleteObject(nameless);
    }
}

namespace {

// A user who takes a while to answer: while the alert is up, the event loop
// runs on (timers, scripts' calls), changes keep coming and their saves are
// asked for, as a nested event loop does.
class SlowUserInterface : public RecordingUserInterface {
public:
    // Takes the address of a context pointer, so alert() looks up the context when it runs instead
    // of keeping the one from construction. The pointer must outlive this object.
    explicit SlowUserInterface(QULibraryManagedObjectContext** context)
        : RecordingUserInterface()  // answers Continue Anyway
          ,
          context_(context)
    {
    }
    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override
    {
        // Counts alerts that are open at the same time. An alert opened from within the loop below
        // would raise depth to 2, and deepest would keep that value after both had closed.
        ++depth;
        deepest = std::max(deepest, depth);
        // The base class records the alert and supplies the answer. The answer is held back until
        // the loop is done, as if the user were still thinking.
        const int answer = RecordingUserInterface::alert(style, messageText, informativeText, buttons);
        for (int i = 0; i < 5; ++i) {
            (*context_)->insertNewObject(TestShelf::classEntityName());  // another nameless shelf
            (*context_)->scheduleWriteDataAfterSlightDelay();
            // Asks for a save directly, besides the scheduled one, and keeps the reply. The two
            // calls after it deliver what was queued, which gives a nested alert its chance to
            // appear.
            savesAnsweredWhileUp.append((*context_)->processPendingChangesAndSave());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        --depth;
        return answer;
    }
    int depth = 0;
    int deepest = 0;
    QList<bool> savesAnsweredWhileUp;

private:
    QULibraryManagedObjectContext** context_;
};

}  // namespace

// A library that cannot be saved raised a storm of nested alerts: every
// save asked for while the alert was up opened another one inside it.
TEST_F(LibraryContext, AFailingLibraryRaisesOneAlertPerEpisodeNeverNested)
{
    QULibraryManagedObjectContext* current = context.get();
    auto slow = std::make_unique<SlowUserInterface>(&current);
    // Ownership moves to the document in the next line, so a plain pointer is kept for reading the
    // counters.
    SlowUserInterface* ui = slow.get();
    document.ui = std::move(slow);

    TestShelf* nameless = insert<TestShelf>();  // a shelf needs a name
    // Ten failing saves, each with a scheduled one on top, all before any event ends. Together
    // they may raise only one alert.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(context->processPendingChangesAndSave());
        context->scheduleWriteDataAfterSlightDelay();
    }
    for (int i = 0; i < 5; ++i)
        endEvent();
    EXPECT_EQ(ui->alerts.size(), 1);
    EXPECT_EQ(ui->deepest, 1);
    // The alert's loop runs five times, so five refusals are expected, one for each save asked for
    // while it was up.
    EXPECT_EQ(ui->savesAnsweredWhileUp, QList<bool>(5, false)) << "saves pause while the alert is up";
    // Saves resumed after the answer; they still fail, quietly.
    EXPECT_TRUE(context->isInFailureEpisode());
    EXPECT_FALSE(context->areSavesPaused());
    // Still within the episode, a further failure returns false, and the events that follow must
    // leave the alert count at 1.
    EXPECT_FALSE(context->processPendingChangesAndSave());
    for (int i = 0; i < 5; ++i)
        endEvent();
    EXPECT_EQ(ui->alerts.size(), 1);

    // Mended: the next save goes through and ends the episode.
    for (ManagedObject* object : context->insertedObjects())
        object->setValueForKey(QStringLiteral("Named"), QStringLiteral("name"));
    // Succeeds only because every inserted shelf was named: besides the test's own there are the
    // five that the slow alert added.
    EXPECT_TRUE(context->processPendingChangesAndSave());
    EXPECT_FALSE(context->isInFailureEpisode());
    EXPECT_FALSE(context->unsavedChangesError());
    EXPECT_FALSE(nameless->isInserted());

    // A new failure is a new episode, with its own alert.
    insert<TestShelf>();
    EXPECT_FALSE(context->processPendingChangesAndSave());
    endEvent();
    EXPECT_EQ(ui->alerts.size(), 2);
    EXPECT_EQ(ui->deepest, 1);
}

// Needs no library, as the description is built from the error alone. The cases cover a plain
// error, one tied to an object, several in one, and a multiple error with no details.
TEST(SaveErrorSimplification, DescribesSingleMultipleAndObjectErrors)
{
    Error plain = Error::make(Error::CocoaErrorDomain, 134030, QStringLiteral("The disk is full."));
    Error object = Error::make(Error::CocoaErrorDomain, ManagedObjectContext::ValidationMissingMandatoryPropertyError,
                               QStringLiteral("name is a required value."));
    object.setUserInfoValue(ManagedObjectContext::ValidationObjectErrorKey,
                            QStringLiteral("x-quindle-store://ABC/TestShelf/p7"));
    object.setUserInfoValue(ManagedObjectContext::ValidationKeyErrorKey, QStringLiteral("name"));
    Error multiple = Error::make(Error::CocoaErrorDomain, ManagedObjectContext::ValidationMultipleErrorsError,
                                 QStringLiteral("Multiple validation errors occurred."));
    // The details mix a plain error with an object error, so each must be described by its own
    // rule, in the order of this list.
    multiple.setUserInfoValue(ManagedObjectContext::DetailedErrorsKey,
                              QVariantList{QVariant::fromValue(plain), QVariant::fromValue(object)});
    Error emptyMultiple = Error::make(Error::CocoaErrorDomain, ManagedObjectContext::ValidationMultipleErrorsError,
                                      QStringLiteral("Multiple validation errors occurred."));

    // The table name is the part of the object's URI before the key, here TestShelf out of
    // ABC/TestShelf/p7. The error's message and code go between the quotes, and the property name
    // comes last.
    const QString objectText =
        QStringLiteral("Object [x-quindle-store://ABC/TestShelf/p7] from table \u201cTestShelf\u201d "
                       "has problem \u201cname is a required value. (1570)\u201d with key \u201cname\u201d");
    struct Case {
        const char* name;
        Error error;
        QString expected;
    };
    // A single error ends without a line break, while in a multiple error each detail ends with
    // one. The multiple error's own message is left out, so without details the result is empty.
    const Case cases[] = {
        {"plain", plain, QStringLiteral("The disk is full. (134030)")},
        {"object", object, objectText},
        {"multiple", multiple, QStringLiteral("The disk is full. (134030)\n") + objectText + QLatin1Char('\n')},
        {"multiple without details", emptyMultiple, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUCoreDataSaveErrorSimplification::libraryCoreDataValidationSimplifiedDescription(c.error),
                  c.expected);
    }
}
