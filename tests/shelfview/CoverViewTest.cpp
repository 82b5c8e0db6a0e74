/*
 * Drives a QUCoverView bookshelf through its public calls and simulated input, checking layout,
 * hit testing, selection, zoom, drag and drop, and the decoding of cover pictures. Items go from
 * the document's managed object context into an array controller, whose arranged order gives each
 * cover its index; the selection lives in that controller and is changed from both sides. The zoom
 * lives in the standard user defaults instead, so the fixture clears them around every test. A
 * test sets the controller's content, shows the view, and after later changes lets events run and
 * calls relayoutIfNeeded before it reads frames or titles again.
 */
#include "ArrayController.h"
#include "CoverImageLoader.h"
#include "Jpeg2000.h"
#include "LibraryDocument.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "QUiTunesTrack.h"
#include "RecordingUserInterface.h"
#include "ShelfLayoutEngine.h"
#include "SortDescriptor.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Delivers the events already posted, then handles what is still waiting, so that work put off
// until the current event ends has run before a test reads its results.
void endEvent()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A picture with a different colour in each quarter, so that a cover drawn
// from it cannot pass for a placeholder.
QImage quarteredPicture(int width, int height)
{
    // The new image has undefined pixels, so the four rectangles must cover all of it. The right
    // and lower ones take the remainder of the halving: a width of 37 is split into 18 and 19,
    // with no gap between them.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

// A library with numbered items shown by a bookshelf in its own window.
class CoverViewFixture : public ::testing::Test {
protected:
    // The order matters: the document must be open before its context goes to the controller, and
    // the controller must exist before the view is told of it. If opening fails, the fatal
    // assertion ends the setup and GoogleTest skips the test body but still calls TearDown, where
    // resetting an empty pointer does nothing.
    void SetUp() override
    {
        // The cover height is kept in the defaults. A zoom left by an earlier test would change
        // every frame and the 256 point height that the tests start from.
        UserDefaults::resetStandard();
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(document->open());
        controller = std::make_unique<ArrayController>();
        controller->setManagedObjectContext(document->libraryManagedObjectContext());
        // As the window's controller: nothing selected is a selection too.
        controller->setAvoidsEmptySelection(false);
        // Sorting by title makes a cover's index predictable whatever order the content is given
        // in.
        controller->setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
        view = std::make_unique<QUCoverView>();
        view->resize(800, 600);
        view->setPersistentStoreCoordinator(document->persistentStoreCoordinator());
        view->setShelfMediaArrayController(controller.get());
    }
    void TearDown() override
    {
        // Torn down against the order of setup: the view was given a plain pointer to the
        // controller, and the controller works on the document's context, so each goes before what
        // it uses.
        view.reset();
        controller.reset();
        document.reset();
        UserDefaults::resetStandard();
    }

    // Makes one book on the library's root shelf. It is neither saved nor shown yet: the caller
    // saves the context and puts the item into the controller's content, as fill() does.
    QUMedia* addItem(const QString& title)
    {
        auto* item =
            dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
        // Not a fatal assertion, because those can only be used in functions that return nothing.
        EXPECT_NE(item, nullptr);
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
        return item;
    }
    // `count` items "Item 00", "Item 01", ... shown in that order.
    void fill(int count)
    {
        // The numbers are padded to two digits, so for up to 100 items the titles are equally long
        // and their order as text is the order of the numbers. The test that asks for 200 goes
        // beyond that and therefore looks at indexes only, not at titles.
        QList<ManagedObject*> items;
        for (int i = 0; i < count; ++i)
            items.append(addItem(QStringLiteral("Item %1").arg(i, 2, 10, QLatin1Char('0'))));
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
        controller->setContent(items);
    }
    // Shows the window, waits for it to appear and brings the layout up to date, so that frames
    // can be read at once. Waiting runs the event loop, so a test that needs the state before any
    // event is handled must not use this. A failed wait ends only this helper, not the test that
    // called it.
    void showView()
    {
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        endEvent();
        view->relayoutIfNeeded();
    }
    QList<qsizetype> selection() const { return controller->selectionIndexes(); }
    // In viewport coordinates, as the mouse events need them. Scrolling moves the point, so ask
    // again after it rather than keep it.
    QPoint centreOf(qsizetype index) const { return view->coverRectInViewport(index).center(); }
    // The shelf a cover stands on.
    int shelfOf(qsizetype index) const
    {
        // Uses the frame in the shelves' own coordinates, not the viewport's, so the answer does
        // not depend on scrolling. The centre of a cover lies well inside one shelf, away from the
        // edges where two meet.
        return ShelfLayoutEngine::shelfIndexForOffset(view->shelfLayout(), view->coverFrame(index).center().y());
    }

    // Members are destroyed in reverse order, so the isolated home comes first to outlast all that
    // works inside it, and the user interface comes before the document that holds its address.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    std::unique_ptr<LibraryDocument> document;
    std::unique_ptr<ArrayController> controller;
    std::unique_ptr<QUCoverView> view;
};

}  // namespace

TEST_F(CoverViewFixture, CoversStandOnTheShelvesInTheArrangedOrder)
{
    fill(40);
    showView();
    ASSERT_EQ(view->coverCount(), 40);
    const ShelfLayout& layout = view->shelfLayout();
    // The scale is the stored cover height divided by 11 inches: with the initial 256 points that
    // is about 23.27 points to the inch.
    EXPECT_NEAR(view->pointsPerRealWorldInch(), 256.0 / 11.0, 1e-9);
    // The comparison of neighbours below needs at least one change of shelf, so the 40 covers must
    // not fit on a single one.
    EXPECT_GT(layout.shelves.size(), 1);
    for (qsizetype index = 0; index < 40; ++index) {
        SCOPED_TRACE(index);
        const QRect frame = view->coverFrame(index);
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_EQ(view->titleAt(index), QStringLiteral("Item %1").arg(index, 2, 10, QLatin1Char('0')));
        // Feet on the plank of the cover's shelf.
        const ShelfRow& row = layout.shelves.at(shelfOf(index));
        // QRect::bottom() is the last row inside the rectangle, hence the 1 added to get the edge
        // below it. The tolerance of one point allows for rounding to whole pixels.
        EXPECT_NEAR(frame.bottom() + 1, row.top + layout.shelfHeight - layout.plankHeight, 1.0);
        // Two neighbours either share a shelf, the later one wholly to the right of the earlier,
        // or the later one opens the very next shelf. A skipped shelf or an overlap fails here.
        // The first cover has no neighbour to compare with.
        if (index > 0 && shelfOf(index) == shelfOf(index - 1)) {
            EXPECT_GT(frame.left(), view->coverFrame(index - 1).right());
        } else if (index > 0) {
            EXPECT_EQ(shelfOf(index), shelfOf(index - 1) + 1);
        }
    }
    // A hit on a cover finds it; the space above it finds nothing.
    EXPECT_EQ(view->coverIndexAt(centreOf(3)), 3);
    EXPECT_EQ(view->coverIndexAt(view->coverRectInViewport(3).topLeft() - QPoint(0, 3)), -1);
    // The covers in a rectangle, and the one sharing the most of it.
    const QRect both = view->coverFrame(1).united(view->coverFrame(2));
    // The rectangle is the union of two frames on the shelves, so exactly those two indexes come
    // back, in ascending order.
    EXPECT_EQ(view->indexesOfItemsInsideOfRect(both), (QList<qsizetype>{1, 2}));
    EXPECT_EQ(view->indexWithMaximumSurfaceArea({2, 1}, view->coverFrame(2)), 2);
    // Without candidates there is no index to return, and -1 says so, as it does for a hit that
    // finds nothing.
    EXPECT_EQ(view->indexWithMaximumSurfaceArea({}, both), -1);
}

TEST_F(CoverViewFixture, AnEmptyLibraryStillShowsShelvesToTheBottom)
{
    showView();
    EXPECT_EQ(view->coverCount(), 0);
    const ShelfLayout& layout = view->shelfLayout();
    ASSERT_FALSE(layout.shelves.isEmpty());
    // All shelves are equally high, so the height of one times their number is the height they
    // fill; it must reach at least the bottom of the viewport.
    EXPECT_GE(layout.shelfHeight * layout.shelves.size(), view->viewport()->height());
    EXPECT_TRUE(view->visibleCoverIndexes().isEmpty());
    // Right with nothing selected would take the last cover. Here there is none, so the call
    // reports false and leaves the selection empty.
    EXPECT_FALSE(view->moveRight());
    EXPECT_TRUE(selection().isEmpty());
}

TEST_F(CoverViewFixture, TheAccessibleListNamesTheCoversInView)
{
    fill(12);
    showView();
    // Qt's accessibility cache owns the interface, so the test must not delete it.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // The accessible children are the covers in view only. A child's number is thus its place in
    // this list and not its index in the arranged order, which is why titles are looked up through
    // visible.at(child).
    const QList<qsizetype> visible = view->visibleCoverIndexes();
    ASSERT_EQ(list->childCount(), visible.size());
    ASSERT_GT(visible.size(), 0);
    // Accessible rectangles are in screen coordinates, so the viewport has to be mapped to the
    // screen before the two can be compared.
    const QRect screen(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    for (int child = 0; child < list->childCount(); ++child) {
        QAccessibleInterface* cover = list->child(child);
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(cover->role(), QAccessible::ListItem);
        EXPECT_EQ(cover->text(QAccessible::Name), view->titleAt(visible.at(child)));
        EXPECT_TRUE(screen.contains(cover->rect()));
        EXPECT_FALSE(cover->state().selected);
        EXPECT_EQ(list->indexOfChild(cover), child);
        // The same cover answers with the same interface.
        EXPECT_EQ(list->child(child), cover);
    }
    // Pressing a cover selects it as a click does.
    QAccessibleInterface* third = list->child(2);
    ASSERT_NE(third->actionInterface(), nullptr);
    third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selection(), (QList<qsizetype>{visible.at(2)}));
    EXPECT_TRUE(third->state().selected);
    // childAt() takes a point on the screen, the same coordinates rect() answers in, so the centre
    // of a child must lead back to that child.
    EXPECT_EQ(list->childAt(third->rect().center().x(), third->rect().center().y()), third);
}

TEST_F(CoverViewFixture, ClicksSelectAndTheControllersSelectionMarksCovers)
{
    fill(20);
    showView();
    // Set on the controller, not through the view: the view has to report the cover as selected
    // straight away, without a turn of the event loop.
    controller->setSelectionIndexes({2});
    EXPECT_TRUE(view->isCoverSelected(2));
    EXPECT_FALSE(view->isCoverSelected(5));

    struct Step {
        const char* name;
        qsizetype cover;
        Qt::KeyboardModifiers modifiers;
        QList<qsizetype> selection;
    };
    // The steps build on each other, so their order counts. Shift on 5 runs from 3, the cover Ctrl
    // clicked last, and drops 1, which lies outside the range; Ctrl on 4 then leaves 3 and 5.
    const Step steps[] = {
        {"a click selects one cover", 1, Qt::NoModifier, {1}},
        {"Ctrl adds a cover", 3, Qt::ControlModifier, {1, 3}},
        {"Shift selects from the last clicked", 5, Qt::ShiftModifier, {3, 4, 5}},
        {"Ctrl takes a selected cover out", 4, Qt::ControlModifier, {3, 5}},
        {"a plain click again selects one", 0, Qt::NoModifier, {0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Makes sure that the click will land on the cover meant: one scrolled out of sight or
        // hidden by another would fail here rather than as a wrong selection.
        ASSERT_EQ(view->coverIndexAt(centreOf(step.cover)), step.cover) << "in view";
        QTest::mouseClick(view->viewport(), Qt::LeftButton, step.modifiers, centreOf(step.cover));
        EXPECT_EQ(selection(), step.selection);
        for (qsizetype index : step.selection)
            EXPECT_TRUE(view->isCoverSelected(index));
    }
    // A click in the empty space clears the selection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_TRUE(selection().isEmpty());
}

TEST_F(CoverViewFixture, ArrowKeysMoveTheSelectionOverCoversAndShelves)
{
    fill(30);
    showView();
    view->setFocus();
    // The index of the last of the 30 covers.
    const qsizetype last = 29;
    struct Case {
        const char* name;
        QList<qsizetype> before;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QList<qsizetype> after;
    };
    const Case cases[] = {
        {"Right with nothing selected takes the last", {}, Qt::Key_Right, Qt::NoModifier, {last}},
        {"Left with nothing selected takes the first", {}, Qt::Key_Left, Qt::NoModifier, {0}},
        {"Up with nothing selected takes the last", {}, Qt::Key_Up, Qt::NoModifier, {last}},
        {"Down with nothing selected takes the first", {}, Qt::Key_Down, Qt::NoModifier, {0}},
        {"Right moves on", {3}, Qt::Key_Right, Qt::NoModifier, {4}},
        {"Left moves back", {3}, Qt::Key_Left, Qt::NoModifier, {2}},
        {"Shift-Right extends", {3}, Qt::Key_Right, Qt::ShiftModifier, {3, 4}},
        {"Shift-Right at the last keeps the selection", {last}, Qt::Key_Right, Qt::ShiftModifier, {last}},
        {"Left at the first keeps the selection", {0}, Qt::Key_Left, Qt::NoModifier, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with its own selection, unlike the click steps, which carry theirs
        // from one to the next.
        controller->setSelectionIndexes(c.before);
        QTest::keyClick(view.get(), c.key, c.modifiers);
        EXPECT_EQ(selection(), c.after);
    }
    // Down goes to the cover under this one on the next shelf, Up back.
    controller->setSelectionIndexes({1});
    QTest::keyClick(view.get(), Qt::Key_Down);
    ASSERT_EQ(selection().size(), 1);
    // Which cover is below depends on how many fit on a shelf, so only its shelf is checked. The
    // way back is exact: Up must return to cover 1.
    const qsizetype below = selection().first();
    EXPECT_EQ(shelfOf(below), shelfOf(1) + 1);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(selection(), (QList<qsizetype>{1}));
    // Up from the top shelf has nowhere to go.
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(selection(), (QList<qsizetype>{1}));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection().size(), 30);
}

TEST_F(CoverViewFixture, SelectingACoverOutOfSightScrollsItIntoView)
{
    fill(200);
    showView();
    // Without something to scroll the test would prove nothing, so 200 covers have to be more than
    // the window can hold.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
    controller->setSelectionIndexes({198});
    // The step from 198 to 199, the last index, is made with a key, as moving the selection by
    // keyboard is what has to bring the cover into sight. The whole frame must be visible, not
    // just a part of it.
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(selection(), (QList<qsizetype>{199}));
    EXPECT_TRUE(view->visibleRect().contains(view->coverFrame(199)));
}

TEST_F(CoverViewFixture, ARubberBandFromTheEmptySpaceSelectsTheCoversItMeets)
{
    fill(20);
    showView();
    const QRect first = view->coverRectInViewport(0);
    const QRect third = view->coverRectInViewport(2);
    // With the first three covers on one shelf, a band from the first to the third meets cover 1
    // on its way and has no other shelf to cross.
    ASSERT_EQ(shelfOf(0), shelfOf(2));
    // From the head room above the covers down into the first three.
    const QPoint start(first.left() - 2, first.top() - 4);
    // The press must miss all covers, because a press on a cover selects it and may begin a drag
    // instead of a band.
    ASSERT_EQ(view->coverIndexAt(start), -1);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    // Built by hand so that it says the left button is held: NoButton stands for the button that
    // changed, which is none in a move, and LeftButton for those that are down.
    QMouseEvent move(QEvent::MouseMove, QPointF(third.center()), view->viewport()->mapToGlobal(QPointF(third.center())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    // The band ends at the centre of cover 2 and holds only a part of it, so meeting a cover is
    // enough to select it.
    EXPECT_EQ(selection(), (QList<qsizetype>{0, 1, 2}));
}

TEST_F(CoverViewFixture, ShiftWheelAndPinchZoomWithinTheirLimits)
{
    fill(10);
    showView();
    UserDefaults& defaults = UserDefaults::standard();
    const QString key = QUCoverView::CoverImageMaximumHeightInPixelsPreferenceName;
    const QPoint centre = view->viewport()->rect().center();
    // An angle of 120 is one notch of a common mouse wheel. With Shift held it adds 30 to the
    // stored height, from 256 to 286.
    QWheelEvent wheel(centre, view->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), 286.0);
    // The wheel changes only the stored height; the scale follows with the next layout and is then
    // 286 / 11 = 26 points to the inch.
    view->relayoutIfNeeded();
    EXPECT_NEAR(view->pointsPerRealWorldInch(), 286.0 / 11.0, 1e-9);

    struct Case {
        const char* name;
        double start;
        double factor;
        double after;
    };
    // A pinch multiplies the height by one plus its factor, and the result is kept between 96 and
    // 512. So 256 × 1.5 = 384; 400 × 2 = 800 becomes 512; 100 × 0.5 = 50 becomes 96; and 256 ×
    // 1.003 = 256.768 is less than one point away, so the old value stays.
    const Case cases[] = {
        {"a pinch scales", 256, 0.5, 384},
        {"past the largest stops there", 400, 1.0, 512},
        {"past the smallest stops there", 100, -0.5, 96},
        {"a change within one point stores nothing", 256, 0.003, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setDouble(key, c.start);
        QUCoverView::magnify(c.factor);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), c.after);
    }
    defaults.setDouble(key, 500);
    // Zooming by an amount adds instead of multiplying but has the same upper limit: 500 + 100 =
    // 600 is stored as 512.
    QUCoverView::zoomBy(100);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(key), 512.0);
}

TEST_F(CoverViewFixture, CoversDecodeOffTheWindowAndReplaceTheirPlaceholders)
{
    fill(6);
    auto* pictured = dynamic_cast<QUMedia*>(controller->arrangedObjectAt(1));
    ASSERT_NE(pictured, nullptr);
    const auto jp2 = Jpeg2000::encodeLossy(quarteredPicture(600, 900), 0.8);
    ASSERT_TRUE(jp2);
    ASSERT_TRUE(pictured->setCustomCoverFromImageURL(QUrl(), *jp2));
    endEvent();
    // Connected before the view is shown, because showing it runs the event loop and a picture may
    // be announced as early as that.
    QSignalSpy shown(view.get(), &QUCoverView::coverImageShown);
    showView();
    // Taken before the waits below, to be compared with the same cover once its picture has been
    // decoded.
    const QImage before = view->viewport()->grab(view->coverRectInViewport(1)).toImage();
    ASSERT_TRUE(testsupport::eventually([&] { return shown.count() >= 1; }, 20000));
    // The signal's first argument is the index of the cover. Only item 1 was given a picture, so
    // the first one announced must be that one.
    EXPECT_EQ(shown.first().first().value<qsizetype>(), 1);
    // Nothing may be left to decode when the second image is taken, so that it shows the final
    // state.
    ASSERT_TRUE(testsupport::eventually([&] { return view->coverImageLoader()->pendingCount() == 0; }, 20000));
    const QRect rect = view->coverRectInViewport(1);
    const QImage after = view->viewport()->grab(rect).toImage();
    EXPECT_NE(before, after);
    // The picture's quarters stand where they belong.
    const QColor topLeft = after.pixelColor(after.width() / 4, after.height() / 4);
    const QColor bottomRight = after.pixelColor(after.width() * 3 / 4, after.height() * 3 / 4);
    // The samples are taken in the middle of a quarter, away from the borders between colours.
    // Limits are used instead of exact values because lossy encoding and scaling shift the
    // colours. Red and yellow both have little blue, which tells them from the blue quarter.
    EXPECT_GT(topLeft.red(), 180);
    EXPECT_LT(topLeft.blue(), 90);
    EXPECT_GT(bottomRight.green(), 150);
    EXPECT_LT(bottomRight.blue(), 90);
}

TEST_F(CoverViewFixture, APictureDroppedOnACoverBecomesItsCoverAndARefusedOneStoresNothing)
{
    fill(6);
    showView();
    QUCoverView::Hooks hooks;
    // The view leaves both decisions to its owner: whether an item takes a cover at all, and the
    // storing itself, whose result decides whether the drop is accepted.
    hooks.acceptsCustomCover = [](ManagedObject* medium) { return dynamic_cast<QUMedia*>(medium) != nullptr; };
    hooks.setCustomCover = [](ManagedObject* medium, const QUrl& url, const QByteArray& bytes) {
        return dynamic_cast<QUMedia*>(medium)->setCustomCoverFromImageURL(url, bytes);
    };
    view->setHooks(hooks);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString good = folder.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(quarteredPicture(60, 90).save(good));
    const QString fake = folder.filePath(QStringLiteral("fake.png"));
    // It has the name and the first bytes of a PNG but no image data after them, so the refusal
    // has to come from looking at the contents.
    ASSERT_TRUE(testsupport::writeFile(fake, QByteArray("\x89PNG\r\n\x1a\n but nothing more", 24)));

    // Sends the enter event first, as a real drag does, and then the drop, and returns whether the
    // drop was accepted. The data lives on the stack, which suffices because sendEvent() returns
    // only after the event has been handled.
    const auto drop = [&](const QString& path, const QPoint& at) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    // The stored cover of the item at an index, or null while it has none. It asks the model and
    // not the view, so it shows what was really kept.
    const auto coverOf = [&](qsizetype index) {
        return controller->arrangedObjectAt(index)->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    };
    EXPECT_FALSE(drop(fake, centreOf(2)));
    EXPECT_EQ(coverOf(2), nullptr);
    // The same good picture is refused where there is no cover under the mouse, so the place of
    // the drop counts as well as the file.
    EXPECT_FALSE(drop(good, QPoint(2, 2)));
    EXPECT_TRUE(drop(good, centreOf(2)));
    EXPECT_NE(coverOf(2), nullptr);
    // The neighbour stays without a cover: the picture went only to the item it was dropped on.
    EXPECT_EQ(coverOf(3), nullptr);
}

TEST_F(CoverViewFixture, DoubleClicksOpenAndDragsAskTheOwnerWhatToCarry)
{
    fill(6);
    showView();
    int opened = 0;
    int dragsAsked = 0;
    QUCoverView::Hooks hooks;
    hooks.openSelection = [&] { ++opened; };
    // Null means that there is nothing to carry. The test can so count how often the owner is
    // asked without a drag being carried out.
    hooks.dragData = [&]() -> QMimeData* {
        ++dragsAsked;
        return nullptr;
    };
    view->setHooks(hooks);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(4));
    // A double click selects the cover under it and opens once, although it consists of more than
    // one press.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(selection(), (QList<qsizetype>{4}));

    // A drag starts only once the mouse went more than an inch's points.
    const QPoint start = centreOf(2);
    // Rounded up, the inch is 24 points at the initial scale of about 23.27. The moves below go 22
    // and 26 points, just short of the limit and just past it, so the owner is asked for the first
    // time at the second move.
    const int inch = int(std::ceil(view->pointsPerRealWorldInch()));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    for (const int distance : {inch - 2, inch + 2}) {
        const QPointF at = start + QPoint(distance, 0);
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        EXPECT_EQ(dragsAsked, distance > inch ? 1 : 0);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(inch + 2, 0));
    // The press on cover 2 replaced the selection of cover 4 that the double click had left, so a
    // drag takes the cover under the mouse.
    EXPECT_EQ(selection(), (QList<qsizetype>{2}));
}

TEST_F(CoverViewFixture, ADragCarriesTheOwnersPictureElseTheDraggedCover)
{
    fill(6);
    showView();
    // A size and a colour of its own tell the owner's picture from a drawn cover.
    const QImage stacked = [] {
        QImage image(37, 53, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::magenta);
        return image;
    }();
    const struct {
        const char* name;
        bool ownerHasPicture;
    } cases[] = {{"the owner's picture", true}, {"no picture from the owner: the cover as shown", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int picturesAsked = 0;
        QUCoverView::Hooks hooks;
        // The drag takes over the data object, so the hook makes a new one each time and the test
        // does not delete it.
        hooks.dragData = [] { return new QMimeData; };
        hooks.dragImage = [&] {
            ++picturesAsked;
            return c.ownerHasPicture ? stacked : QImage();
        };
        view->setHooks(hooks);
        const QPoint start = centreOf(3);
        const int inch = int(std::ceil(view->pointsPerRealWorldInch()));
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
        const QPointF at = start + QPoint(inch + 2, 0);
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        // The drag is over (nothing takes drops offscreen) and its object
        // waits for the event loop to go.
        auto* drag = view->findChild<QDrag*>();
        ASSERT_NE(drag, nullptr);
        EXPECT_EQ(picturesAsked, 1);
        const QSize expected = c.ownerHasPicture ? stacked.size() : view->coverRectInViewport(3).size();
        // Compared in device independent points, since on a dense screen the pixmap may have more
        // pixels than points.
        EXPECT_EQ(drag->pixmap().deviceIndependentSize().toSize(), expected);
        // The mouse holds the picture at its middle: for 37 by 53 points that is (18, 26) in whole
        // numbers.
        EXPECT_EQ(drag->hotSpot(), QPoint(expected.width() / 2, expected.height() / 2));
        if (c.ownerHasPicture) {
            EXPECT_EQ(drag->pixmap().toImage().pixel(5, 5), stacked.pixel(5, 5));
        }
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        // Deleted here rather than left to the event loop, as otherwise findChild() could return
        // this finished drag in the next round.
        delete drag;
    }
}

TEST_F(CoverViewFixture, CoversFollowTheControllersContent)
{
    fill(5);
    showView();
    // Cover 1 is selected so that the end of the test can see where its selection goes.
    controller->setSelectionIndexes({1});
    QList<ManagedObject*> content = controller->content();
    content.append(addItem(QStringLiteral("Item 05")));
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    controller->setContent(content);
    endEvent();
    view->relayoutIfNeeded();
    ASSERT_EQ(view->coverCount(), 6);
    EXPECT_EQ(view->titleAt(5), QStringLiteral("Item 05"));
    // An item deleted leaves the shelf.
    ManagedObject* gone = controller->arrangedObjectAt(0);
    // The controller's content is not set again here: deleting the object and processing the
    // context's changes must be enough to take its cover away.
    document->libraryManagedObjectContext()->deleteObject(gone);
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    endEvent();
    view->relayoutIfNeeded();
    EXPECT_EQ(view->coverCount(), 5);
    EXPECT_EQ(view->titleAt(0), QStringLiteral("Item 01"));
    // "Item 01" was selected at index 1 and now stands at 0. The selection belongs to the item and
    // not to the place.
    EXPECT_TRUE(view->isCoverSelected(0));
}

// A cover keeps the pictures drawn for it while the order changes, a
// picture decoded afterwards goes where its cover now stands, and the
// pictures of an item that leaves go with it.
TEST_F(CoverViewFixture, PicturesFollowTheirCoversThroughNewOrdersAndLeaveWithTheirItems)
{
    fill(6);
    const auto jp2 = Jpeg2000::encodeLossy(quarteredPicture(600, 900), 0.8);
    ASSERT_TRUE(jp2);
    auto* pictured = dynamic_cast<QUMedia*>(controller->arrangedObjectAt(1));
    // "Item 03" gets its picture only after the order has changed, to show that a late result goes
    // to the item's new index.
    auto* later = dynamic_cast<QUMedia*>(controller->arrangedObjectAt(3));
    ASSERT_NE(pictured, nullptr);
    ASSERT_NE(later, nullptr);
    ASSERT_TRUE(pictured->setCustomCoverFromImageURL(QUrl(), *jp2));
    endEvent();
    QSignalSpy shown(view.get(), &QUCoverView::coverImageShown);
    showView();
    // Waits until the loader has nothing left to do, so that a picture put on the wrong cover
    // would be visible by then.
    const auto settled = [this] {
        return testsupport::eventually([this] { return view->coverImageLoader()->pendingCount() == 0; }, 20000);
    };
    // The picture's red top left quarter, where a title card is never so red.
    const auto showsPicture = [this](qsizetype index) {
        const QImage image = view->viewport()->grab(view->coverRectInViewport(index)).toImage();
        const QColor topLeft = image.pixelColor(image.width() / 4, image.height() / 4);
        return topLeft.red() > 180 && topLeft.blue() < 90;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return shown.count() >= 1; }, 20000));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(showsPicture(1));
    // Only the covers at `indexes` show the picture.
    const auto picturesAt = [&](const QList<qsizetype>& indexes) {
        // Looks at every cover and not only at the expected ones, so a picture that is missing
        // fails as well as one that was drawn in a second place.
        for (qsizetype index = 0; index < view->coverCount(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(showsPicture(index), indexes.contains(index));
        }
    };

    // Reversed, "Item 01" stands fifth with its picture, and no other cover
    // takes it.
    controller->setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    // Reversing six covers moves index i to 5 - i: "Item 01" goes from 1 to 4 and "Item 03" from 3
    // to 2.
    endEvent();
    view->relayoutIfNeeded();
    ASSERT_EQ(view->titleAt(4), QStringLiteral("Item 01"));
    ASSERT_EQ(view->titleAt(2), QStringLiteral("Item 03"));
    // Painted at once, so that whatever painting asks of the loader is already pending when the
    // wait begins. Otherwise the wait could be over before the work had started.
    view->viewport()->repaint();
    ASSERT_TRUE(settled());
    picturesAt({4});

    // A picture given now reaches the place its item has now.
    shown.clear();
    ASSERT_TRUE(later->setCustomCoverFromImageURL(QUrl(), *jp2));
    endEvent();
    view->viewport()->repaint();
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            // Any signal for index 2 will do, as other covers may be announced before it.
            return std::any_of(shown.cbegin(), shown.cend(),
                               [](const QList<QVariant>& signal) { return signal.first().value<qsizetype>() == 2; });
        },
        20000));
    ASSERT_TRUE(settled());
    picturesAt({2, 4});

    // "Item 01" leaves the shelf, and its picture the cache.
    const qsizetype before = view->coverImageCache().count();
    QList<ManagedObject*> content = controller->content();
    // The item is only taken out of the controller's content and stays in the library, so leaving
    // the shelf alone must free its cached picture.
    content.removeAll(pictured);
    controller->setContent(content);
    endEvent();
    view->relayoutIfNeeded();
    ASSERT_EQ(view->coverCount(), 5);
    EXPECT_LT(view->coverImageCache().count(), before);
    view->viewport()->repaint();
    ASSERT_TRUE(settled());
    // In the reversed order "Item 01" stood behind "Item 03", so its leaving does not move the
    // other picture from index 2.
    picturesAt({2});
}

TEST_F(CoverViewFixture, SizesThatWouldReadCoversFromTheStoreComeAfterTheFirstLayout)
{
    // Books whose boxes follow their pictures: 5 × 7.5 inches, far from a
    // hardcover's usual size.
    QList<ManagedObject*> items;
    QList<ManagedObject*> covers;
    QByteArray png;
    {
        // The buffer has its own block so that it is closed before the bytes are used.
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(quarteredPicture(200, 300).save(&buffer, "PNG"));
    }
    for (int i = 0; i < 3; ++i) {
        QUMedia* item = addItem(QStringLiteral("Boxed %1").arg(i));
        item->setValueForKey(QStringLiteral("Hardcover"), QStringLiteral("formatSingularString"));
        // The picture is 200 by 300, which has the proportions of 5 by 7.5 inches, so box and
        // picture agree on the size.
        item->setValueForKey(5.0, QStringLiteral("boxWidthInInches"));
        item->setValueForKey(7.5, QStringLiteral("boxLengthInInches"));
        item->setValueForKey(1.0, QStringLiteral("boxHeightInInches"));
        ASSERT_TRUE(item->setCustomCoverFromImageURL(QUrl(), png));
        items.append(item);
        covers.append(item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
        ASSERT_NE(covers.last(), nullptr);
    }
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    // Saved before the objects are refreshed below, so that their values can be read from the
    // store again.
    context->processPendingChangesAndSave();
    const QSizeF known = dynamic_cast<QUMedia*>(items.first())->realWorldSizeInInches();
    // Confirms that the exact size comes out while everything is in memory; the rest of the test
    // is about when that size is worked out.
    ASSERT_NEAR(known.width(), 5.0, 1e-3);
    // As after opening the library: nothing of the items or covers read yet.
    for (ManagedObject* object : std::as_const(covers))
        context->refreshObject(object, false);
    for (ManagedObject* object : std::as_const(items))
        context->refreshObject(object, false);
    controller->setContent(items);

    // showView() is avoided on purpose: it runs the event loop, in which the exact sizes arrive,
    // and the first layout has to be seen before that.
    view->show();
    view->relayoutIfNeeded();
    ASSERT_EQ(view->coverCount(), 3);
    // The first layout must not have read any cover from the store, so each is still a fault.
    for (ManagedObject* cover : std::as_const(covers))
        EXPECT_TRUE(cover->isFault());
    const double p = view->pointsPerRealWorldInch();
    const QSizeF hardcover = dynamic_cast<QUMedia*>(items.first())->coverDrawingInformation()->realWorldSize();
    // Until the exact size is known, the cover stands in the usual size of its format. The 2.5
    // points allow for rounding.
    EXPECT_NEAR(view->coverFrame(0).width(), hardcover.width() * p, 2.5);
    // A few turns of the event loop later every cover has its own size.
    ASSERT_TRUE(testsupport::eventually([&] { return std::abs(view->coverFrame(2).width() - 5.0 * p) <= 2.5; }, 20000));
    // At the initial scale a finished cover is about 116 points wide and 175 high, from 5 and 7.5
    // inches at 23.27 points each.
    EXPECT_NEAR(view->coverFrame(0).height(), 7.5 * p, 2.5);
}

// A mirrored album keeps no picture of its own: the cover workers find it
// in the music player's artwork files, else in the first pictured track's
// audio file; an album none of whose tracks has artwork stays a title card.
TEST_F(CoverViewFixture, AMirroredAlbumsPictureIsFoundInThePlayersFilesOffTheWindow)
{
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    const QString artwork = home.filePath(QStringLiteral("Music/iTunes/Album Artwork/Local"));
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(quarteredPicture(200, 200).save(&buffer, "PNG"));
    }
    // Put behind the picture in both files, so that it ends before the file does and has to be
    // found by its own contents.
    const QByteArray padding(300, '\0');
    // The artwork file of a persistent ID ending in 0, A and 3 lies in the
    // folders 03, 10 and 00, in that order.
    ASSERT_TRUE(QDir().mkpath(artwork + QStringLiteral("/ABCD/03/10/00")));
    ASSERT_TRUE(testsupport::writeFile(artwork + QStringLiteral("/ABCD/03/10/00/ABCD-11111111111110A3.itc"),
                                       QByteArray("itch", 4) + QByteArray(200, 'x') + png + padding));
    const QString audio = home.filePath(QStringLiteral("song.m4a"));
    // This file too has other bytes before and after the picture. It serves two albums below: one
    // that may use it and one that must not.
    ASSERT_TRUE(testsupport::writeFile(audio, QByteArray("ID3\x04", 4) + QByteArray(60, 'y') + png + padding));

    auto* header = QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context);
    ASSERT_NE(header, nullptr);
    // Makes an album under the header shelf, with one track for each pair of persistent ID and
    // further values. The tracks are numbered from 1 in the order given, which settles which one
    // is the first.
    const auto addAlbum = [&](const QString& title, const QList<std::pair<QString, QVariantMap>>& tracks) {
        auto* album = dynamic_cast<QUMedia*>(context->insertNewObject(QUiTunesAbstractCollectionEntityName));
        EXPECT_NE(album, nullptr);
        album->setValueForKey(title, QStringLiteral("title"));
        album->setValueForKey(QUiTunesAlbumMediumType, QStringLiteral("type"));
        album->setToOne(header, QUShelfRootShelfRelationshipKey);
        int number = 0;
        for (const auto& [id, values] : tracks) {
            ManagedObject* track = context->insertNewObject(QUiTunesTrackEntityName);
            track->setValueForKey(id, QUiTunesTrackPersistentIDKey);
            track->setValueForKey(++number, QUiTunesTrackTrackNumberKey);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                track->setValueForKey(it.value(), it.key());
            track->setToOne(album, QUiTunesTrackCollectionRelationshipKey);
        }
        return album;
    };
    // Names a file that is never written. The album whose track points here can get its picture
    // only from the artwork file.
    const QString elsewhere = QUrl::fromLocalFile(home.filePath(QStringLiteral("absent.m4a"))).toString();
    // In A the second track has the artwork, and only its ID has an artwork file, so going by the
    // first track would find nothing. B has no artwork file and falls back on the audio file. C
    // points to the same audio file, but its track counts no artwork, so the picture inside must
    // not be used.
    const QList<ManagedObject*> albums = {
        // The first track with artwork decides, not the first track.
        addAlbum(QStringLiteral("A Artwork File"),
                 {{QStringLiteral("22222222222220A3"), {}},
                  {QStringLiteral("11111111111110A3"),
                   {{QUiTunesTrackArtworkCountKey, 1}, {QUiTunesTrackLocationKey, elsewhere}}}}),
        addAlbum(
            QStringLiteral("B Audio File"),
            {{QStringLiteral("33333333333333F3"),
              {{QUiTunesTrackArtworkCountKey, 1}, {QUiTunesTrackLocationKey, QUrl::fromLocalFile(audio).toString()}}}}),
        addAlbum(QStringLiteral("C No Artwork"),
                 {{QStringLiteral("44444444444444F4"),
                   {{QUiTunesTrackLocationKey, QUrl::fromLocalFile(audio).toString()}}}}),
    };
    ASSERT_TRUE(context->processPendingChangesAndSave());
    controller->setContent(albums);

    // Both spies are in place before the view is shown, since the workers may report as soon as
    // events run.
    QSignalSpy shown(view.get(), &QUCoverView::coverImageShown);
    QSignalSpy failed(view->coverImageLoader(), &CoverImageLoader::coverFailed);
    showView();
    // Two albums must succeed and one must fail. Waiting for the failure as well keeps the check
    // below from passing merely because C was not yet done.
    ASSERT_TRUE(testsupport::eventually([&] { return shown.count() >= 2 && failed.count() >= 1; }, 20000));
    ASSERT_TRUE(testsupport::eventually([&] { return view->coverImageLoader()->pendingCount() == 0; }, 20000));
    // A set, because the same cover may be announced more than once. The titles sort as A, B and
    // C, so the indexes 0 and 1 are the two albums with pictures.
    QSet<qsizetype> pictured;
    for (const QList<QVariant>& signal : std::as_const(shown))
        pictured.insert(signal.first().value<qsizetype>());
    EXPECT_EQ(pictured, (QSet<qsizetype>{0, 1}));
    for (qsizetype index : {0, 1}) {
        SCOPED_TRACE(index);
        // The signal alone does not show that the right picture was drawn, so the red quarter is
        // looked for on both covers.
        const QImage drawn = view->viewport()->grab(view->coverRectInViewport(index)).toImage();
        const QColor topLeft = drawn.pixelColor(drawn.width() / 4, drawn.height() / 4);
        EXPECT_GT(topLeft.red(), 180);
        EXPECT_LT(topLeft.blue(), 90);
    }
}
