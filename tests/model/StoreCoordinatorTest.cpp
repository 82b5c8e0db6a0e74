/*
 * Checks that a persistent store coordinator gives each background thread a managed object context
 * of its own, and that a coordinator built without a model uses the library's. The first test
 * saves an item, then reads it back from threads that `onThread` starts and joins, so the
 * variables captured by reference are final when the expectations run. A QPointer shows whether a
 * context still exists; once its thread has ended, a raw pointer is good only for comparing.
 */
#include "ModelTestSupport.h"

#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "QULibraryExtras.h"

#include <QPointer>
#include <QThread>

#include <functional>

using namespace modeltest;

namespace {

// Runs `work` on a thread of its own and waits for it.
void onThread(const std::function<void()>& work)
{
    // `QThread::create` returns a thread that isn't running yet and belongs to the caller. `wait`
    // must come before the `unique_ptr` goes out of scope, because destroying a running QThread
    // aborts the program.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

}  // namespace

class StoreCoordinator : public LibraryFixture { };

TEST_F(StoreCoordinator, EachThreadGetsAContextOfItsOwnPerCoordinator)
{
    // The thread gets the item's UUID as a string and fetches its own object by it, so no object
    // crosses between contexts. The save comes first because the fetch reads from the store.
    const QString uuid = item(QStringLiteral("Shared"))->uuidString();
    save();

    // Same model and same file as the fixture's coordinator, so the coordinator itself is the only
    // thing that can make the keys and contexts differ.
    QUPersistentStoreCoordinator second(model);
    ASSERT_TRUE(second.addPersistentStore(PersistentStore::Type::Sqlite, path));
    EXPECT_NE(coordinator->managedObjectContextInThreadDictionaryKey(),
              second.managedObjectContextInThreadDictionaryKey());
    EXPECT_TRUE(coordinator->managedObjectContextInThreadDictionaryKey().startsWith(
        QStringLiteral("QUPerThreadManagedObjectContextForPersistentStoreCoordinator[0x")));

    ManagedObjectContext* mine = nullptr;
    ManagedObjectContext* again = nullptr;
    ManagedObjectContext* otherCoordinators = nullptr;
    QPointer<ManagedObjectContext> afterThreadEnds;
    QString readTitle;
    bool readOnly = false;
    // Starts as true so that the later EXPECT_FALSE also fails when the fetch doesn't find exactly
    // one item and the save is never tried.
    bool savedFromThread = true;
    onThread([&] {
        mine = coordinator->managedObjectContextForCurrentBackgroundThread();
        again = coordinator->managedObjectContextForCurrentBackgroundThread();
        otherCoordinators = second.managedObjectContextForCurrentBackgroundThread();
        afterThreadEnds = mine;
        readOnly = mine->isReadOnly();
        FetchRequest request(QStringLiteral("TestItem"));
        request.setPredicate(Predicate::compare(QStringLiteral("uuidString"), Predicate::Operator::EqualTo, uuid));
        const QList<ManagedObject*> found = mine->executeFetchRequest(request);
        if (found.size() == 1) {
            readTitle = found.first()->valueForKey(QStringLiteral("title")).toString();
            // The shared save path refuses quietly where there is no one to
            // tell: a read context cannot save.
            found.first()->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
            savedFromThread = QULibraryExtras::processPendingChangesAndSave(*mine);
        }
    });
    EXPECT_TRUE(mine);
    EXPECT_EQ(mine, again) << "two requests from one thread";
    // Both contexts were alive together in the thread, so different addresses do mean different
    // objects.
    EXPECT_NE(mine, otherCoordinators) << "another coordinator's context on the same thread";
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(readTitle, QStringLiteral("Shared"));
    EXPECT_FALSE(savedFromThread);
    EXPECT_FALSE(afterThreadEnds) << "the context goes with its thread";

    QPointer<ManagedObjectContext> first;
    ManagedObjectContext* other = nullptr;
    onThread([&] {
        first = coordinator->managedObjectContextForCurrentBackgroundThread();
        other = nullptr;
        QPointer<ManagedObjectContext> fromSecondThread;
        // The second thread runs while the first is still inside its own work, so the two contexts
        // exist at the same time and an address can't be reused between them.
        onThread([&] {
            fromSecondThread = coordinator->managedObjectContextForCurrentBackgroundThread();
            other = fromSecondThread.data();
        });
        EXPECT_NE(first.data(), other) << "two threads, two contexts";

        // Called from the thread whose context is released: the QPointer must be null at once, and
        // the next request makes a new context. That one may land at the old address, so it's only
        // compared with a repeated request.
        coordinator->releaseAllBackgroundThreads();
        EXPECT_FALSE(first) << "released";
        ManagedObjectContext* renewed = coordinator->managedObjectContextForCurrentBackgroundThread();
        EXPECT_TRUE(renewed);
        EXPECT_EQ(renewed, coordinator->managedObjectContextForCurrentBackgroundThread());
    });
}

TEST(StoreCoordinatorModel, TheDefaultCoordinatorUsesTheLibraryModel)
{
    QUPersistentStoreCoordinator coordinator;
    EXPECT_EQ(coordinator.managedObjectModel(), QULibraryManagedObjectContext::managedObjectModel().get());
    EXPECT_EQ(coordinator.managedObjectModel()->versionIdentifier(), LibraryModel::CurrentVersionIdentifier);
    Error error;
    ASSERT_TRUE(coordinator.addPersistentStore(PersistentStore::Type::InMemory, QString(), {}, &error))
        << error.toString().toStdString();
    // Context and document point at each other, so the document gets its pointer after the context
    // is built. Locals are destroyed in reverse order: context, document, coordinator.
    FakeDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    EXPECT_EQ(context.sqlPersistentStore(), coordinator.persistentStore());
    EXPECT_TRUE(context.processPendingChangesAndSave());
}
