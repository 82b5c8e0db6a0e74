/*
 * Gives a test one store file in its own home directory, opened with the current model, and a
 * context to work on it. SetUp() sets the path and calls open(); the helpers then work on
 * whichever context is current. Changes reach the file through save(), and a following open()
 * gives a context that starts from what was saved.
 */
#pragma once

#include "StoreTestModel.h"

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// A library file in a private home, with a context on it; open() closes
// and opens it again.
class ObjectStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = home.filePath(QStringLiteral("library.sqlite"));
        open();
    }

    void open()
    {
        // The context was given a bare pointer to the coordinator, so it has to go first.
        context.reset();
        coordinator.reset();
        Error error;
        // The model is read at each call, so a test can assign another one and reopen the same
        // file with it.
        coordinator = storetest::openStore(path, &error, model);
        // A failed ASSERT leaves only this method, not the calling test; context is then still
        // null.
        ASSERT_TRUE(coordinator) << error.toString().toStdString();
        context = std::make_unique<ManagedObjectContext>(coordinator.get());
    }

    ManagedObject* insert(const QString& entity, const QString& title = {})
    {
        ManagedObject* object = context->insertNewObject(entity);
        // With an empty title the attribute is never set, so this also serves entities that have
        // no title.
        if (!title.isEmpty())
            object->setValueForKey(title, QStringLiteral("title"));
        return object;
    }

    ManagedObject* shelf(const QString& name)
    {
        ManagedObject* object = context->insertNewObject(QStringLiteral("Shelf"));
        object->setValueForKey(name, QStringLiteral("name"));
        return object;
    }

    void save()
    {
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    }

    QList<ManagedObject*> fetch(const QString& entity, const Predicate& predicate = {})
    {
        FetchRequest request(entity);
        request.setPredicate(predicate);
        Error error;
        const QList<ManagedObject*> result = context->executeFetchRequest(request, &error);
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(error) << error.toString().toStdString();
        return result;
    }

    static QStringList titles(const QList<ManagedObject*>& objects)
    {
        QStringList result;
        for (const ManagedObject* object : objects)
            result.append(object->valueForKey(QStringLiteral("title")).toString());
        // Sorted, so that comparisons do not depend on the order of the fetch.
        result.sort();
        return result;
    }

    // Declared first and so destroyed last, after the context and the coordinator that work on a
    // file inside it.
    testsupport::IsolatedHome home;
    QString path;
    std::shared_ptr<ManagedObjectModel> model = storetest::makeModel();
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
};
