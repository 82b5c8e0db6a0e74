#pragma once

#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentHelper.h"
#include "LibraryMediaSelection.h"
#include "ManagedObject.h"
#include "PrivateBus.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace scriptingtest {

// Stands for the item views: remembers what the document selected.
class RecordingMediaSelection : public LibraryDocumentHelper, public LibraryMediaSelection {
public:
    struct Selection {
        QList<QUMedia*> media;
        bool readTitle = false;
    };
    void selectMedia(const QList<QUMedia*>& media, bool readTitle) override { selections.append({media, readTitle}); }
    QList<Selection> selections;
};

// A library document of its own in a private home, with recorded item
// views.
class ScriptingLibrary {
public:
    ScriptingLibrary()
    {
        document = std::make_unique<LibraryDocument>(&userInterface);
        document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
        opened = document->open();
        selection = new RecordingMediaSelection;
        document->addHelper(selection);
    }

    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }

    // An empty asin or ean is left unset and not stored as an empty string. Each call saves, which
    // is slow for many items.
    QUMedia* addItem(const QString& type, const QString& title, const QString& asin = {}, const QString& ean = {})
    {
        auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        item->setValueForKey(type, QStringLiteral("type"));
        item->setValueForKey(title, QStringLiteral("title"));
        if (!asin.isEmpty())
            item->setValueForKey(asin, QStringLiteral("asin"));
        if (!ean.isEmpty())
            item->setValueForKey(ean, QStringLiteral("ean"));
        // Hung on the library's root shelf before saving, when the document has one.
        if (ManagedObject* library = document->library())
            item->setToOne(library, QStringLiteral("rootShelf"));
        context()->processPendingChangesAndSave();
        return item;
    }

    ManagedObject* addUserShelf(const QString& name)
    {
        ManagedObject* shelf = context()->insertNewObject(QStringLiteral("YourShelf"));
        shelf->setValueForKey(name, QStringLiteral("name"));
        if (ManagedObject* library = document->library())
            shelf->setToOne(library, QStringLiteral("rootShelf"));
        context()->processPendingChangesAndSave();
        return shelf;
    }

    qsizetype count(const QString& entityName) const
    {
        return context()->executeFetchRequest(FetchRequest(entityName)).size();
    }

    // Members go in reverse order, so the document is destroyed before the user interface it was
    // given and before the home that holds its folder.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface userInterface;
    std::unique_ptr<LibraryDocument> document;
    RecordingMediaSelection* selection = nullptr;
    bool opened = false;
};

}  // namespace scriptingtest
