/*
 * Gives each test a shown library window over a newly opened document, with short ways to make
 * saved items and select them. The document is opened before the window that points to it, and
 * taken down after it. Both item() and select() call endEvent() before they return.
 */
#pragma once

#include "WindowTestSupport.h"

#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QUMediaArrayController.h"

#include <QTest>

namespace windowtest {

// The library window with its details pane, over a library of its own.
class DetailsPaneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are reset before the window is built and again at the end, so none carry over
        // between tests.
        UserDefaults::resetStandard();
        ASSERT_TRUE(document.open());
        window = std::make_unique<LibraryWindow>(&document);
        window->resize(1200, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        helper = document.helper<LibraryDocumentDetailsHelper>();
        ASSERT_NE(helper, nullptr);
        endEvent();
    }
    void TearDown() override
    {
        // The window holds a pointer to the document, so it goes first.
        window.reset();
        document.close();
        UserDefaults::resetStandard();
    }

    QULibraryManagedObjectContext* context() const { return document.libraryManagedObjectContext(); }
    // A book of the user's library with `values`, saved.
    QUMedia* item(const QString& title, const QVariantMap& values = {})
    {
        auto* made = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        made->setValueForKey(title, QStringLiteral("title"));
        made->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        // Puts the item under the library's root shelf, which makes it part of the user's library.
        made->setToOne(document.library(), QUShelfRootShelfRelationshipKey);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            made->setValueForKey(it.value(), it.key());
        context()->processPendingChangesAndSave();
        endEvent();
        return made;
    }
    void select(const QList<QUMedia*>& items)
    {
        window->mediaHelper()->showItemsOfSelectedShelves();
        window->mediaHelper()->shelfMediaArrayController()->setSelectedObjects(
            QList<ManagedObject*>(items.cbegin(), items.cend()));
        endEvent();
        endEvent();
    }

    // Members are destroyed in reverse order, so the home outlives the document, and `ui` outlives
    // the document that points to it.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument document{&ui};
    std::unique_ptr<LibraryWindow> window;
    // Obtained from the document in SetUp and not owned here.
    LibraryDocumentDetailsHelper* helper = nullptr;
};

}  // namespace windowtest
