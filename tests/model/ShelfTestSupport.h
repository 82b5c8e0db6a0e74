/*
 * Gives model tests a library shelf, items filed under a root shelf, typed fetches and plain lists
 * of titles or names, all drawn from the fixture's one context. A separate guard object swaps in
 * its own message handler for as long as it is in scope, so that a test can ask afterwards what
 * was logged.
 */
#pragma once

#include "ModelTestSupport.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QUShelf.h"

#include <QSet>
#include <QStringList>
#include <QtMessageHandler>

// The library's own model in a private file, with helpers for items and
// shelves.
namespace shelftest {

class ShelfFixture : public modeltest::LibraryFixture {
protected:
    ShelfFixture()
    {
        model = LibraryModel::build(QStringLiteral("Shelf Test Library 1"), LibraryModel::entityClasses());
    }

    QULibraryManagedObject* library()
    {
        return QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
    }

    // Without a root the item goes under library(), which makes the library shelf when the context
    // has none, so this call can insert more than the item.
    QUMedia* medium(const QString& title, const QString& type = QUBookMediumType, ManagedObject* root = nullptr)
    {
        auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        EXPECT_NE(item, nullptr);
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(type, QStringLiteral("type"));
        item->setToOne(root ? root : library(), QUShelfRootShelfRelationshipKey);
        return item;
    }

    // Objects that are not a T are left out without a failure, so a size taken from the result
    // counts the T objects and not the rows fetched.
    template <class T>
    QList<T*> fetchAllOf(const QString& entityName, bool includeSubentities = true)
    {
        FetchRequest request(entityName);
        request.setIncludesSubentities(includeSubentities);
        QList<T*> result;
        for (ManagedObject* object : context->executeFetchRequest(request)) {
            if (auto* typed = dynamic_cast<T*>(object))
                result.append(typed);
        }
        return result;
    }

    // The titles of items, sorted.
    static QStringList titles(const QSet<ManagedObject*>& media)
    {
        QStringList result;
        for (const ManagedObject* item : media)
            result.append(item->valueForKey(QStringLiteral("title")).toString());
        result.sort();
        return result;
    }

    // Keeps the order given, unlike titles(), because callers check how shelves are sorted.
    static QStringList names(const QList<QUShelf*>& shelves)
    {
        QStringList result;
        for (const QUShelf* shelf : shelves)
            result.append(shelf->name());
        return result;
    }
};

// Keeps the warnings logged while it lives.
class WarningCapture {
public:
    // The list is static and outlives each capture, so it is emptied here; otherwise contains()
    // could find a message from an earlier one.
    WarningCapture() : previous_(qInstallMessageHandler(&WarningCapture::handle)) { lines().clear(); }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    // Qt takes a plain function pointer, hence the static list. Messages of every level are
    // recorded and none is passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler previous_;
};

}  // namespace shelftest
