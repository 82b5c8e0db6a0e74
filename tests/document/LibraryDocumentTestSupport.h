#pragma once

#include "LibraryDocument.h"
#include "LibraryDocumentHelper.h"
#include "LibraryMediaSelection.h"
#include "LibraryShelfSelection.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserInterface.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace documenttest {

// Answers every alert with `answer` and remembers what it was shown.
using RecordingUserInterface = testsupport::RecordingUserInterface;

// A helper that writes down what the document tells it, in one shared
// journal so that the order across helpers shows.
class RecordingHelper : public LibraryDocumentHelper {
public:
    explicit RecordingHelper(QString name, QStringList* journal, QStringList actions = {})
        : name_(std::move(name)), journal_(journal)
    {
        for (const QString& action : actions)
            addAction(action, [this, action](const QVariant& sender) {
                note(QStringLiteral("%1 %2").arg(action, sender.toString()));
            });
    }
    ~RecordingHelper() override { note(QStringLiteral("destroyed")); }

    void invalidate() override
    {
        note(libraryDocument() ? QStringLiteral("invalidate") : QStringLiteral("invalidate without document"));
        LibraryDocumentHelper::invalidate();
    }
    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override
    {
        note(QStringLiteral("change %1/%2/%3")
                 .arg(changes.inserted.size())
                 .arg(changes.updated.size())
                 .arg(changes.deleted.size()));
    }
    void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes) override
    {
        note(QStringLiteral("save %1/%2/%3")
                 .arg(changes.inserted.size())
                 .arg(changes.updated.size())
                 .arg(changes.deleted.size()));
    }
    bool networkPublishInProgress() const override { return publishing; }

    bool publishing = false;

private:
    void note(const QString& what) { journal_->append(name_ + u' ' + what); }

    QString name_;
    QStringList* journal_;
};

// Stands in for the source list and the item views: selected shelves are
// given by the test, and every filing and selection is written down.
class RecordingViews : public LibraryDocumentHelper, public LibraryShelfSelection, public LibraryMediaSelection {
public:
    QList<ManagedObject*> selectedShelves() const override { return selected; }
    bool scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) override
    {
        filed.append({medium, shelves});
        return shelvesAct;
    }
    void selectMedia(const QList<QUMedia*>& media, bool readTitle) override { selections.append({media, readTitle}); }

    struct Filing {
        QUMedia* medium;
        QList<ManagedObject*> shelves;
    };
    struct Selection {
        QList<QUMedia*> media;
        bool readTitle;
    };
    QList<ManagedObject*> selected;
    bool shelvesAct = false;
    QList<Filing> filed;
    QList<Selection> selections;
};

// A private home with a document over the standard library folder.
class DocumentFixture : public ::testing::Test {
protected:
    void TearDown() override { document.reset(); }

    LibraryDocument* makeDocument()
    {
        document = std::make_unique<LibraryDocument>(&ui);
        return document.get();
    }
    LibraryDocument* openDocument()
    {
        makeDocument();
        EXPECT_TRUE(document->open());
        return document.get();
    }

    testsupport::IsolatedHome home;
    RecordingUserInterface ui;
    std::unique_ptr<LibraryDocument> document;
};

}  // namespace documenttest
