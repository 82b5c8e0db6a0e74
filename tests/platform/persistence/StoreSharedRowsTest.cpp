// The objects of a large fetch share blocks of memory with their rows and
// to-one slots: one of them must stay whole, readable, changeable and
// savable whatever becomes of the others, and memory given back from
// another thread must not be lost or freed twice (the sanitizers watch).

#include "StoreFixture.h"

#include "FetchMemory.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Enough objects that a fetch of them fills several blocks.
constexpr int BookCount = 1000;

QString titleOf(int number)
{
    return QStringLiteral("Book %1").arg(number, 4, 10, QLatin1Char('0'));
}

class SharedRows : public ObjectStore {
protected:
    // Books with a loan each, saved, and the store opened again so that
    // everything is read back from rows.
    void fillLibrary()
    {
        for (int number = 0; number < BookCount; ++number) {
            ManagedObject* book = insert(QStringLiteral("Book"), titleOf(number));
            book->setValueForKey(number, QStringLiteral("pages"));
            ManagedObject* loan = context->insertNewObject(QStringLiteral("Loan"));
            loan->setValueForKey(QStringLiteral("Friend %1").arg(number), QStringLiteral("borrower"));
            loan->setToOne(book, QStringLiteral("thing"));
        }
        save();
        open();
    }

    // Lets the context free what it deleted at the end of the event.
    static void endEvent() { QCoreApplication::processEvents(); }

    ManagedObject* bookTitled(const QList<ManagedObject*>& books, const QString& title)
    {
        for (ManagedObject* book : books) {
            if (book->valueForKey(QStringLiteral("title")).toString() == title)
                return book;
        }
        return nullptr;
    }
};

TEST_F(SharedRows, anObjectOutlivesWhatBecameOfTheOthersOfItsFetch)
{
    enum class Others { Deleted, Refreshed, ChangedAndSaved };
    enum class Then { Read, Refresh, Change, Refetch };
    struct Case {
        const char* name;
        Others others;
        Then then;
    };
    const std::vector<Case> cases = {
        {"others deleted, survivor read", Others::Deleted, Then::Read},
        {"others deleted, survivor refreshed", Others::Deleted, Then::Refresh},
        {"others deleted, survivor changed", Others::Deleted, Then::Change},
        {"others deleted, fetched again", Others::Deleted, Then::Refetch},
        {"others refreshed, survivor read", Others::Refreshed, Then::Read},
        {"others refreshed, fetched again", Others::Refreshed, Then::Refetch},
        {"others changed, survivor changed", Others::ChangedAndSaved, Then::Change},
    };
    fillLibrary();
    ManagedObjectID survivorID = bookTitled(fetch(QStringLiteral("Book")), titleOf(BookCount / 2))->objectID();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        open();
        // The loans keep their to-one slots in blocks too; they are
        // followed once the books are made.
        const QList<ManagedObject*> loans = fetch(QStringLiteral("Loan"));
        const QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
        ASSERT_EQ(books.size(), BookCount);
        ManagedObject* survivor = context->objectRegisteredForID(survivorID);
        ASSERT_TRUE(survivor);
        ManagedObject* survivorLoan = nullptr;
        for (ManagedObject* loan : loans) {
            if (loan->toOne(QStringLiteral("thing")) == survivor)
                survivorLoan = loan;
        }
        ASSERT_TRUE(survivorLoan);
        for (ManagedObject* book : books) {
            if (book == survivor)
                continue;
            switch (test.others) {
            case Others::Deleted:
                context->deleteObject(book);
                break;
            case Others::Refreshed:
                context->refreshObject(book, false);
                break;
            case Others::ChangedAndSaved:
                book->setValueForKey(book->valueForKey(QStringLiteral("title")).toString() + QStringLiteral(" (read)"),
                                     QStringLiteral("title"));
                break;
            }
        }
        if (test.others != Others::Refreshed)
            save();
        endEvent();

        QString expectedTitle = titleOf(BookCount / 2);
        switch (test.then) {
        case Then::Read:
            break;
        case Then::Refresh:
            context->refreshObject(survivor, false);
            EXPECT_TRUE(survivor->isFault());
            break;
        case Then::Change:
            expectedTitle += QStringLiteral(" again");
            survivor->setValueForKey(expectedTitle, QStringLiteral("title"));
            save();
            break;
        case Then::Refetch: {
            const QList<ManagedObject*> again = fetch(QStringLiteral("Book"));
            EXPECT_TRUE(again.contains(survivor));
            EXPECT_EQ(again.size(), test.others == Others::Deleted ? 1 : BookCount);
            break;
        }
        }
        EXPECT_EQ(survivor->valueForKey(QStringLiteral("title")).toString(), expectedTitle);
        EXPECT_EQ(survivor->valueForKey(QStringLiteral("pages")).toInt(), BookCount / 2);
        EXPECT_EQ(survivorLoan->toOne(QStringLiteral("thing")), survivor);
        EXPECT_EQ(survivorLoan->valueForKey(QStringLiteral("borrower")).toString(),
                  QStringLiteral("Friend %1").arg(BookCount / 2));

        // What was saved is what the file holds.
        open();
        ManagedObject* stored = context->existingObjectWithID(survivorID);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->valueForKey(QStringLiteral("title")).toString(), expectedTitle);
        if (test.others == Others::Deleted) {
            // The deleted books' loans went with them (their relationship
            // is required); the survivor's stays.
            EXPECT_EQ(fetch(QStringLiteral("Book")).size(), 1);
        }
        // Back to the whole library for the next case.
        if (test.others != Others::Refreshed) {
            context.reset();
            coordinator.reset();
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            open();
            fillLibrary();
            const QList<ManagedObject*> refilled = fetch(QStringLiteral("Book"));
            ManagedObject* middle = bookTitled(refilled, titleOf(BookCount / 2));
            ASSERT_TRUE(middle);
            survivorID = middle->objectID();
        }
    }
}

TEST_F(SharedRows, aReadContextEmptiedAndFilledAgainKeepsNothingOfBefore)
{
    fillLibrary();
    QList<ManagedObjectID> ids;
    for (const ManagedObject* book : fetch(QStringLiteral("Book")))
        ids.append(book->objectID());
    ManagedObjectContext reader(coordinator.get(), ManagedObjectContext::Connection::OwnReadConnection);
    Error error;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(reader.prefetchObjectsWithIDs(ids, &error)) << error.toString().toStdString();
        ManagedObject* last = reader.objectRegisteredForID(ids.last());
        ASSERT_TRUE(last);
        EXPECT_FALSE(last->isFault());
        EXPECT_EQ(last->valueForKey(QStringLiteral("pages")).toInt(), int(ids.size()) - 1);
        reader.reset();
        EXPECT_TRUE(reader.registeredObjects().isEmpty());
    }
}

TEST(FetchMemory, whatOneThreadTookAnotherGivesBack)
{
    std::vector<FetchMemory::Bytes> taken;
    {
        FetchMemory::Scope scope;
        // Far past what a scope hands out on its own before using blocks.
        for (int i = 0; i < 20000; ++i) {
            FetchMemory::Bytes bytes(64 + i % 200);
            std::memset(bytes.data(), i & 0xFF, size_t(bytes.size()));
            taken.push_back(std::move(bytes));
        }
        // Some go back while the scope still fills its block.
        for (size_t i = 0; i < taken.size(); i += 3)
            taken[i].clear();
    }
    for (size_t i = 1; i < taken.size(); i += 3)
        ASSERT_EQ(quint8(taken[i].constData()[taken[i].size() - 1]), quint8(i & 0xFF));
    std::thread other([&taken] {
        for (size_t i = 0; i < taken.size(); i += 2)
            taken[i].clear();
    });
    other.join();
    for (size_t i = 1; i < taken.size(); i += 2) {
        if (i % 3 != 0) {
            EXPECT_EQ(quint8(taken[i].constData()[0]), quint8(i & 0xFF));
        }
    }
    taken.clear();
    // Outside a scope every allocation is its own.
    FetchMemory::Bytes alone(16);
    EXPECT_FALSE(alone.isEmpty());
    FetchMemory::Bytes moved(std::move(alone));
    EXPECT_TRUE(alone.isEmpty());
    EXPECT_EQ(moved.size(), 16);
}

}  // namespace
