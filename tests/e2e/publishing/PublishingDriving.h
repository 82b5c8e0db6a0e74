/*
 * Works on the application's own objects and widgets from inside the test process. An ASSERT here
 * returns only from the helper that holds it, so a failed fill or click is recorded and the
 * calling test carries on with its next step. The sample library is saved before the tests open
 * any settings.
 */
#pragma once

// What the publishing end-to-end tests share: a library filled as a user's
// already is, pressing a control once it is enabled, and the progress panel.

#include "LibraryDocument.h"
#include "MainRoad.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "TestSupport.h"
#include "WindowDriving.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace e2e {

constexpr int WaitMs = StepTimeoutMs;

// Shelves and items as the library already holds them when the user
// starts: three shelves of books, one item private.
inline void fillLibrary(LibraryDocument* document)
{
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    auto* library = dynamic_cast<QULibraryManagedObject*>(document->library());
    ASSERT_NE(library, nullptr);
    // The names hold an ampersand, quotes, angle brackets and a double hyphen because the tests
    // look for their converted forms in the published pages.
    const QStringList names{QStringLiteral("Fiction & \"Friends\""), QStringLiteral("Poetry -- <old>"),
                            QStringLiteral("Left Out")};
    for (int s = 0; s < names.size(); ++s) {
        auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library);
        shelf->setName(names.at(s));
        for (int i = 0; i < 30; ++i) {
            auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
            ASSERT_NE(item, nullptr);
            item->setValueForKey(QStringLiteral("%1 book %2 $shelfName").arg(names.at(s)).arg(i),
                                 QStringLiteral("title"));
            item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
            item->setToOne(library, QUShelfRootShelfRelationshipKey);
            // This item sits on a shelf that does get published, so only the private flag can
            // account for its absence. Its title is one unique word, which no other title could
            // match.
            if (s == 0 && i == 7) {
                item->setValueForKey(QStringLiteral("Privatebookhiddenfromall"), QStringLiteral("title"));
                item->setValueForKey(true, QUMediaPrivateCollectionAttributeKey);
            }
            shelf->addToMany(item, QUShelfMediaRelationshipKey);
        }
    }
    ASSERT_TRUE(context->processPendingChangesAndSave());
}

inline void click(const QString& name)
{
    // The null check lets the wait begin before the control exists, for instance while a sheet is
    // still opening.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto* button = control<QAbstractButton>(name);
            return button && button->isEnabled();
        },
        WaitMs))
        << name.toStdString();
    QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton);
}

inline QWidget* progressPanel()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A hidden panel counts as absent, so null means either not created or not showing.
        if (window->objectName() == QStringLiteral("progressPanel") && window->isVisible())
            return window;
    }
    return nullptr;
}

}  // namespace e2e
