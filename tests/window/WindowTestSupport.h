/*
 * Shared setup for the window tests: a fixture that opens a library document with its shelves
 * helper and source list, and helpers to make objects and read rows. Data goes in through the
 * library's context and comes out through the shelves tree model. The model catches up when the
 * event ends, so a test calls endEvent() between a change and a check unless the helper it used
 * has done so.
 */
#pragma once

#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentShelvesHelper.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUShelfOutlineView.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "RecordingUserInterface.h"
#include "ShelvesTreeModel.h"
#include "TestSupport.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QImage>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace windowtest {

// Lets the end of the event run: pending changes are processed, undo
// groups close, marked rows are read again.
inline void endEvent()
{
    // Events posted so far are delivered first; processEvents() then handles what is still
    // waiting, including events posted during that delivery.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The widget and its children as drawn, on a clear background.
inline QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Paints the window background too, so plain areas show the widget's own colour and not the
    // clear fill.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

// A library in a private home, its window up, with the shelves helper and
// the source list showing its rows.
class ShelvesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the document opens, and again in TearDown(), so that settings from one
        // test do not reach the next.
        UserDefaults::resetStandard();
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(document->open());
        helper = new LibraryDocumentShelvesHelper;
        // The helper joins the document before the windows are shown and before it is given the
        // view. The fixture keeps it as a plain pointer and does not delete it.
        document->addHelper(helper);
        document->showWindows();
        view = std::make_unique<QUShelfOutlineView>();
        helper->setShelfOutlineView(view.get());
        view->resize(260, 500);
        endEvent();
    }
    void TearDown() override
    {
        // The view goes before the document, because it shows rows of the model that is reached
        // through the document's helper.
        view.reset();
        document.reset();
        UserDefaults::resetStandard();
    }

    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }
    QULibraryManagedObject* library() const { return helper->library(); }
    ShelvesTreeModel* model() const { return helper->shelvesTreeModel(); }
    UndoManager* undo() const { return document->undoManager(); }

    // Makes a medium directly in the library. Unlike newShelf() it neither saves nor runs events,
    // so the caller does that when the rows have to be up to date.
    QUMedia* medium(const QString& title, const QString& type = QUBookMediumType)
    {
        auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        EXPECT_NE(item, nullptr);
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(type, QStringLiteral("type"));
        item->setToOne(library(), QUShelfRootShelfRelationshipKey);
        return item;
    }
    // Saves and lets the event end before returning, so the new shelf can be looked up with
    // rowOf() at once.
    template <class T>
    T* newShelf(const QString& name)
    {
        auto* shelf = QUShelf::newShelfInRootShelf<T>(library());
        shelf->setName(name);
        context()->processPendingChangesAndSave();
        endEvent();
        return shelf;
    }
    QUYourShelf* userShelf(const QString& name) { return newShelf<QUYourShelf>(name); }
    QUSmartShelf* smartShelf(const QString& name) { return newShelf<QUSmartShelf>(name); }
    QUShelf* singleTypeShelf(const QString& type)
    {
        // A library without a list of children is treated as having an empty one, and nullptr is
        // returned if no shelf has the type.
        for (QUShelf* shelf : library()->childrenShelves().value_or(QList<QUShelf*>())) {
            if (shelf->mediaType() == type)
                return shelf;
        }
        return nullptr;
    }
    // The titles of the rows below `parent`, top to bottom.
    QStringList titles(const QModelIndex& parent = {}) const
    {
        QStringList result;
        for (int row = 0; row < model()->rowCount(parent); ++row)
            result.append(model()->index(row, 0, parent).data().toString());
        return result;
    }
    QModelIndex rowOf(const QUShelf* shelf) const { return model()->indexForShelf(shelf); }
    // An invalid index gives an empty value, which reads as 0, so a count of 0 does not prove that
    // the shelf has a row.
    qint64 countOf(const QUShelf* shelf) const { return rowOf(shelf).data(ShelvesTreeModel::CountRole).toLongLong(); }
    void select(const QList<ManagedObject*>& shelves) { helper->setSelectedShelves(shelves); }

    // Members are destroyed in reverse order, so the home and the user interface, whose address
    // the document holds, outlive the document.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    std::unique_ptr<LibraryDocument> document;
    LibraryDocumentShelvesHelper* helper = nullptr;
    std::unique_ptr<QUShelfOutlineView> view;
};

}  // namespace windowtest
