#pragma once

#include "StoreFixture.h"

// A store for the controller tests: books with a title and a page count.
class BookStore : public ObjectStore {
protected:
    ManagedObject* book(const QString& title, int pages)
    {
        ManagedObject* object = insert(QStringLiteral("Book"), title);
        object->setValueForKey(pages, QStringLiteral("pages"));
        return object;
    }

    // The titles in the objects' order, separated by blanks.
    static QString titles(const QList<ManagedObject*>& objects)
    {
        QStringList list;
        for (const ManagedObject* object : objects)
            list.append(object->valueForKey(QStringLiteral("title")).toString());
        return list.join(u' ');
    }
};
