/*
 * Exercises sheets that switch between panes from a toolbar: how they are run and ended, how a
 * pane is chosen, and how sheet, pane and host window agree on their sizes. The two sheet classes
 * build their panes in the constructor, name each view after its identifier plus "View", and then
 * call awakeFromNib. The fixture provides the document and the host window, and deletes the sheets
 * that were handed to it. Focus, activation and layout can settle on later turns of the event
 * loop, so tests wait or process events before they measure. One separate test covers the band
 * painted along a window's bottom edge.
 */
#include "QUSheetContentBorderView.h"
#include "QUSheetWindowController.h"
#include "RecordingUserInterface.h"
#include "SheetContentBorder.h"

#include "LibraryDocument.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// A sheet whose panes are made in code: "tall" (fixed, 300 x 260, with a
// field that accepts digits only), "short" (fixed, 200 x 100) and "wide"
// (sizable in width only, 400 x 150), as many as the test asks for.
class PanesSheet : public QUSheetWindowController {
public:
    // The three views are made whatever `panes` says; the list decides which of them get a button.
    // An identifier without a view, such as "extra", can therefore still be put in the toolbar.
    PanesSheet(LibraryDocument* document, QWidget* window, QStringList panes = {"tall", "short", "wide"})
        : QUSheetWindowController(document, window), panes_(std::move(panes))
    {
        makePane(QStringLiteral("tall"), QSize(300, 260), QSizePolicy::Fixed);
        makePane(QStringLiteral("short"), QSize(200, 100), QSizePolicy::Fixed);
        makePane(QStringLiteral("wide"), QSize(400, 150), QSizePolicy::Expanding);
        // This second field sits in the "tall" view but outside its layout, so it has no part in
        // the layout's size hint.
        digits = new QLineEdit(findChild<QWidget*>(QStringLiteral("tallView")));
        digits->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+")), digits));
        // Has to come last: the views must exist to be found by name, and the overrides below,
        // which read panes_, cannot be reached from the base class constructor.
        awakeFromNib();
    }

    QStringList toolbarSelectableItemIdentifiers() const override { return panes_; }
    // The title is the identifier in capitals, so a test can tell the two apart: "short" finds the
    // button, "SHORT" is what a screen reader reads. The action is returned without an object name
    // or a checkable state; the base class adds both.
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override
    {
        if (identifier == FlexibleSpaceItemIdentifier) {
            return QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
        }
        return new QAction(identifier.toUpper(), this);
    }
    using QUSheetWindowController::windowWillResize;

    QStringList panes_;
    QLineEdit* digits = nullptr;

private:
    // The horizontal policy is what makes a pane sizable in width; the vertical one is Fixed for
    // each pane. "tall" yields a view "tallView" holding a field "tallField", and the size set at
    // the end is the one the sheet is expected to adopt.
    void makePane(const QString& name, QSize size, QSizePolicy::Policy horizontal)
    {
        auto* view = new QWidget(this);
        view->setObjectName(name + QStringLiteral("View"));
        view->setSizePolicy(horizontal, QSizePolicy::Fixed);
        auto* layout = new QVBoxLayout(view);
        auto* field = new QLineEdit(view);
        field->setObjectName(name + QStringLiteral("Field"));
        layout->addWidget(field);
        view->resize(size);
    }
};

const QString Flex = QUSheetWindowController::FlexibleSpaceItemIdentifier;

class SheetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        document = std::make_unique<LibraryDocument>(&ui);
        window.resize(800, 600);
        window.show();
    }
    // The sheet is made but not shown, so a test that needs it visible or active has to show it
    // first. The window is its Qt parent; the guarded pointer kept here lets TearDown delete it
    // earlier.
    PanesSheet* sheet(QStringList panes = {"tall", "short", "wide"})
    {
        auto* made = new PanesSheet(document.get(), &window, std::move(panes));
        sheets.emplace_back(made);
        return made;
    }
    // Sheets go while the window and document they were given still exist. A guarded pointer whose
    // sheet is already gone reads as null, and deleting null does nothing, so a sheet is not
    // deleted twice.
    void TearDown() override
    {
        for (const QPointer<PanesSheet>& made : sheets) {
            delete made.data();
        }
    }

    // Members are destroyed in reverse order, so the document, which was given the address of
    // `ui`, goes before it.
    testsupport::RecordingUserInterface ui;
    std::unique_ptr<LibraryDocument> document;
    QMainWindow window;
    std::vector<QPointer<PanesSheet>> sheets;
};

TEST_F(SheetFixture, NoDocumentNoSheet)
{
    EXPECT_EQ(QUSheetWindowController::sheetForLibraryDocument<PanesSheet>(nullptr, &window), nullptr);
    EXPECT_EQ(QUSheetWindowController::runModalSheetForLibraryDocument<PanesSheet>(nullptr, &window), nullptr);
}

TEST_F(SheetFixture, RunsWindowModalOnItsWindowAndEndsItself)
{
    // This sheet is not listed in the fixture, as it is expected to delete itself; the guarded
    // pointer is how the test notices that it did.
    QPointer<PanesSheet> shown =
        QUSheetWindowController::runModalSheetForLibraryDocument<PanesSheet>(document.get(), &window);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->libraryDocument(), document.get());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown->windowType(), Qt::Sheet);
    EXPECT_EQ(shown->parentWidget(), &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }));
    // Two sheets never share a toolbar.
    PanesSheet* other = sheet();
    EXPECT_NE(shown->toolbar()->objectName(), other->toolbar()->objectName());
    shown->reject();
    // Nothing in the test deletes the sheet. Its deletion may come on a later turn of the event
    // loop, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }));
}

// Without a window manager to do it, an ended sheet itself hands the
// keyboard back, so the window's shortcuts answer without a click.
TEST_F(SheetFixture, AnEndedSheetHandsTheKeyboardBackToItsWindow)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    QPointer<PanesSheet> shown =
        QUSheetWindowController::runModalSheetForLibraryDocument<PanesSheet>(document.get(), &window);
    ASSERT_TRUE(shown);
    // The sheet must really have taken the activation from the window. Otherwise the last wait
    // would succeed at once, because the window had never lost it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isActiveWindow(); }));
    shown->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
}

TEST_F(SheetFixture, PanesAreCentredButtonsAndTheFirstIsSelected)
{
    PanesSheet* made = sheet();
    // A flexible space at each end shares out the spare width equally, which is what centres the
    // buttons.
    EXPECT_EQ(made->toolbarItemIdentifiers(), (QStringList{Flex, "tall", "short", "wide", Flex}));
    EXPECT_EQ(made->toolbarAllowedItemIdentifiers(), made->toolbarDefaultItemIdentifiers());
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("tall"));
    EXPECT_EQ(made->selectedView(), made->findChild<QWidget*>(QStringLiteral("tallView")));
    const int toolbarHeight = made->toolbar()->sizeHint().height();
    // The pane's own size decides the sheet's: its width is taken as it is, and the toolbar's
    // height is added to its 260.
    EXPECT_EQ(made->size(), QSize(300, 260 + toolbarHeight));
    auto* button = made->toolbar()->findChild<QWidget*>(QStringLiteral("short"));
    ASSERT_NE(button, nullptr) << "a pane's button goes by the pane's name";
    auto* item = made->findChild<QAction*>(QStringLiteral("tall"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isChecked());
}

// A screen reader finds each pane's button as a page tab by the pane's
// title, sees which one is selected and chooses another with its action.
TEST_F(SheetFixture, AScreenReaderChoosesPanesByTheirTabs)
{
    PanesSheet* made = sheet();
    made->show();
    auto* button = made->toolbar()->findChild<QWidget*>(QStringLiteral("short"));
    ASSERT_NE(button, nullptr);
    // The same interface is asked again after the press, so its state has to be read live from the
    // button rather than fixed when the interface was made.
    QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->role(), QAccessible::PageTab);
    EXPECT_EQ(tab->text(QAccessible::Name), QStringLiteral("SHORT"));
    EXPECT_FALSE(tab->state().selected);
    QAccessibleActionInterface* actions = tab->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("short"));
    EXPECT_TRUE(tab->state().selected);
    QAccessibleInterface* first =
        QAccessible::queryAccessibleInterface(made->toolbar()->findChild<QWidget*>(QStringLiteral("tall")));
    ASSERT_NE(first, nullptr);
    // Choosing one tab must also clear the state of the one selected before, or a screen reader
    // would report two selected pages.
    EXPECT_FALSE(first->state().selected);
}

TEST_F(SheetFixture, NoPanesNoSelection)
{
    PanesSheet* made = sheet(QStringList{});
    EXPECT_EQ(made->toolbarItemIdentifiers(), (QStringList{Flex, Flex}));
    EXPECT_TRUE(made->selectedIdentifier().isEmpty());
    // The three views do exist as children of the sheet, but with no identifier listed none of
    // them may be picked.
    EXPECT_EQ(made->selectedView(), nullptr);
}

TEST_F(SheetFixture, SwitchingKeepsTheTopEdgeAndCentreAndFocusesTheFirstField)
{
    PanesSheet* made = sheet();
    made->showSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(made));
    // Measured once the sheet is exposed, since the window system may still place it before that.
    // The spy is set up afterwards, so it leaves out the selection made when the sheet was built.
    const QRect tall = made->geometry();
    QSignalSpy changes(made, &QUSheetWindowController::selectedIdentifierChanged);

    made->findChild<QAction*>(QStringLiteral("short"))->trigger();
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("short"));
    ASSERT_EQ(changes.size(), 1);
    const QRect shorter = made->geometry();
    EXPECT_EQ(shorter.top(), tall.top());
    EXPECT_EQ(shorter.width(), 200);
    // The panes are 260 and 100 high and the toolbar stays the same, so the sheet loses 160.
    EXPECT_EQ(shorter.height(), tall.height() - 160);
    // Narrowing from 300 to 200 shifts the left edge by 50. A sheet at x 100 moves to x 150, and
    // QRect gives 249 as the centre of both.
    EXPECT_EQ(shorter.center().x(), tall.center().x());
    EXPECT_FALSE(made->findChild<QWidget*>(QStringLiteral("tallView"))->isVisible());
    EXPECT_TRUE(made->findChild<QWidget*>(QStringLiteral("shortView"))->isVisible());
    // The focus may move after the switch returns, so it is waited for; the check below then
    // reports the two widgets if it did not.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return made->focusWidget() == made->findChild<QWidget*>(QStringLiteral("shortField")); }));
    EXPECT_EQ(made->focusWidget(), made->findChild<QWidget*>(QStringLiteral("shortField")));

    // The pane already selected: laid out again, no change announced, the
    // view left in place.
    QWidget* view = made->selectedView();
    made->setSelectedIdentifier(QStringLiteral("short"));
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(made->selectedView(), view);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(SheetFixture, AFieldThatRefusesToEndEditingKeepsThePane)
{
    PanesSheet* made = sheet();
    made->showSheet();
    // A widget has the focus only in an active window, so the wait for hasFocus below depends on
    // this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return made->isActiveWindow(); }));
    made->digits->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made->digits->hasFocus(); }));
    // setText is not stopped by the validator, which leaves the field holding text it does not
    // accept, as if editing had been left unfinished.
    made->digits->setText(QStringLiteral("abc"));
    QSignalSpy changes(made, &QUSheetWindowController::selectedIdentifierChanged);
    // Triggering a checkable action changes its check mark before the sheet can refuse the switch.
    // The marks therefore have to be put back, which the two checks on the buttons below
    // establish.
    made->findChild<QAction*>(QStringLiteral("wide"))->trigger();
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("tall"));
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(made->findChild<QAction*>(QStringLiteral("tall"))->isChecked()) << "the button snaps back";
    EXPECT_FALSE(made->findChild<QAction*>(QStringLiteral("wide"))->isChecked());

    made->digits->setText(QStringLiteral("42"));
    made->findChild<QAction*>(QStringLiteral("wide"))->trigger();
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("wide"));
}

TEST_F(SheetFixture, OnlyThePanesSizableAxesFollowTheUser)
{
    PanesSheet* made = sheet();
    const QSize now = made->size();
    // The method takes a proposed size and returns the one allowed. For a fixed pane, 50 by 70
    // more is turned back into the present size.
    EXPECT_EQ(made->windowWillResize(now + QSize(50, 70)), now) << "a fixed pane keeps the sheet's size";
    EXPECT_EQ(made->minimumSize(), made->maximumSize());

    made->setSelectedIdentifier(QStringLiteral("wide"));
    const QSize wide = made->size();
    // "wide" expands across but not down, so the extra 50 is granted and the extra 70 dropped. The
    // size limits below must say the same, as they bind the window system too.
    EXPECT_EQ(made->windowWillResize(wide + QSize(50, 70)), wide + QSize(50, 0));
    EXPECT_EQ(made->minimumHeight(), made->maximumHeight());
    EXPECT_LT(made->minimumWidth(), made->maximumWidth());
    made->showSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return made->isVisible(); }));
    made->resize(wide + QSize(50, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return made->width() == wide.width() + 50; }));
    EXPECT_EQ(made->selectedView()->width(), wide.width() + 50) << "the pane follows the sheet";
}

TEST_F(SheetFixture, TheToolbarFollowsChangedPanes)
{
    struct Case {
        const char* name;
        QStringList panes;
    };
    const Case cases[] = {
        {"a pane added at the end shows", {"tall", "short", "wide", "extra"}},
        {"a pane added in the middle", {"tall", "extra", "short", "wide"}},
        {"a pane removed", {"tall", "wide"}},
        {"the last pane removed", {"tall", "short"}},
        {"all panes removed", {}},
        {"panes reordered", {"wide", "tall", "short"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new sheet with "tall", "short" and "wide", so one change cannot
        // hide the effects of another.
        PanesSheet* made = sheet();
        // Changing the list tells the toolbar nothing; it catches up in the call that follows.
        // "extra" has no view, which does no harm here because no case switches to it.
        made->panes_ = c.panes;
        made->updateToolbarToReflectNewSelectableItemIdentifiers();
        EXPECT_EQ(made->toolbarItemIdentifiers(), made->toolbarDefaultItemIdentifiers());
    }
}

TEST(SheetContentBorder, PaintsTheBandAtTheBottomBehindTheButtons)
{
    QWidget window;
    window.resize(240, 120);
    window.show();
    auto* button = new QWidget(&window);
    // The button spans y 90 to 110, inside the band's 80 to 120, so the order of stacking matters.
    button->setGeometry(10, 90, 50, 20);
    QUSheetContentBorderView* band = SheetContentBorder::setContentBorderThicknessForSheet(&window, 40);
    EXPECT_EQ(band->geometry(), QRect(0, 80, 240, 40));
    EXPECT_TRUE(band->isVisible());
    // Among siblings the first child is the lowest in the stack, so the band must be moved to the
    // front of the list although it was created last.
    EXPECT_EQ(window.children().first(), band) << "behind what was there";
    window.resize(300, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return band->geometry() == QRect(0, 160, 300, 40); }));
    EXPECT_EQ(band->geometry(), QRect(0, 160, 300, 40));  // pinned to the bottom, as wide as the window

    // Grabbing the band renders it without its siblings, so the button cannot disturb the colours.
    // Row 0 is the band's top and row 39 its bottom; x 150 is the middle of its 300.
    const QImage image = band->grab().toImage();
    auto grey = [&](int y) { return qGray(image.pixel(150, y)); };
    EXPECT_EQ(grey(0), 64) << "the dark top line";
    EXPECT_EQ(grey(1), 217) << "the light line under it";
    EXPECT_EQ(grey(39), 102) << "the bottom line";
    // Rows 3 and 37 lie a little inside the shading rather than at its ends, so a difference of 3
    // is allowed.
    EXPECT_NEAR(grey(3), 191, 3) << "light at the top";
    EXPECT_NEAR(grey(37), 153, 3) << "darker at the bottom";

    QWidget small;
    small.resize(100, 40);
    // The band must be thinner than the window is high: 40 in a window 40 high is already refused.
    EXPECT_THROW(SheetContentBorder::setContentBorderThicknessForSheet(&small, 40), std::logic_error);
}

}  // namespace

namespace {

// Panes as code makes them: "form" never sized (a placeholder 100 by 30
// until laid out), "squeezed" left smaller than its layout allows.
class LaidOutSheet : public QUSheetWindowController {
public:
    LaidOutSheet(LibraryDocument* document, QWidget* window) : QUSheetWindowController(document, window)
    {
        auto* form = new QWidget(this);
        form->setObjectName(QStringLiteral("formView"));
        auto* rows = new QVBoxLayout(form);
        for (int row = 0; row < 8; ++row) {
            auto* field = new QLineEdit(form);
            // Sets a floor under the pane's width: 260 plus the layout's margins. As the view is
            // never resized, its current size says nothing useful and the sheet has to ask the
            // layout.
            field->setMinimumWidth(260);
            rows->addWidget(field);
        }
        auto* squeezed = new QWidget(this);
        squeezed->setObjectName(QStringLiteral("squeezedView"));
        auto* column = new QVBoxLayout(squeezed);
        for (int row = 0; row < 4; ++row)
            column->addWidget(new QLineEdit(squeezed));
        // Four fields cannot fit in 40 by 20, so a sheet that took this size at face value would
        // crush them.
        squeezed->resize(40, 20);
        // A list with a note under it that wraps to several lines, as the
        // export sheet's spreadsheet pane has.
        auto* noted = new QWidget(this);
        noted->setObjectName(QStringLiteral("notedView"));
        auto* stack = new QVBoxLayout(noted);
        list = new QListWidget(noted);
        list->setMinimumSize(360, 220);
        stack->addWidget(list);
        note = new QLabel(QStringLiteral("A note long enough to wrap onto three or four lines at the width of the "
                                         "list above it, which the pane's size must leave room for under the list "
                                         "rather than laying it over the list's last rows."),
                          noted);
        // With wrapping on, the label's height depends on its width, so a height worked out
        // without the width can come out too small.
        note->setWordWrap(true);
        stack->addWidget(note);
        stack->addWidget(new QLineEdit(noted));
        awakeFromNib();
    }
    QStringList toolbarSelectableItemIdentifiers() const override { return {"form", "squeezed", "noted"}; }
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override
    {
        if (identifier == FlexibleSpaceItemIdentifier)
            return QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
        return new QAction(identifier, this);
    }
    QListWidget* list = nullptr;
    QLabel* note = nullptr;
};

// The sheet shown over `window`, as a user first sees it.
std::unique_ptr<LaidOutSheet> shownSheet(LibraryDocument* document, QWidget* window)
{
    // The sheet has two owners, this pointer and its Qt parent. That works because the pointer is
    // a local of the test and goes first, and a deleted child takes itself off its parent's list.
    auto sheet = std::make_unique<LaidOutSheet>(document, window);
    sheet->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    return sheet;
}

TEST_F(SheetFixture, ASheetOpensAtItsPanesSizeAndNeverShrinksBelowIt)
{
    const std::unique_ptr<LaidOutSheet> owned = shownSheet(document.get(), &window);
    LaidOutSheet* made = owned.get();
    // Both sheet and view are measured: a sheet of sufficient size could still give its view too
    // little room.
    const auto fits = [made] {
        const QWidget* view = made->selectedView();
        const QSize least = view->minimumSizeHint() + QSize(0, made->toolbar()->sizeHint().height());
        return made->width() >= least.width() && made->height() >= least.height()
            && view->width() >= view->minimumSizeHint().width() && view->height() >= view->minimumSizeHint().height();
    };
    EXPECT_TRUE(fits()) << made->width() << "x" << made->height();
    // Each pane is visited twice, so a size remembered from the first visit is tested as well as a
    // fresh one.
    for (const char* pane : {"squeezed", "form", "squeezed", "form"}) {
        SCOPED_TRACE(pane);
        made->setSelectedIdentifier(QString::fromLatin1(pane));
        EXPECT_TRUE(fits()) << made->width() << "x" << made->height();
    }
    // Details opened under a choice make the shown pane taller: the sheet
    // grows with it instead of squeezing the new rows into the old height.
    QWidget* form = made->selectedView();
    for (int row = 0; row < 6; ++row)
        form->layout()->addWidget(new QLineEdit(form));
    // Adding rows posts a layout request, and handling it can post further ones, so a single turn
    // might stop halfway.
    for (int turn = 0; turn < 3; ++turn)
        QApplication::processEvents();
    EXPECT_TRUE(fits()) << "after rows were added: " << made->width() << "x" << made->height();
}

// A sheet stands inside its window: opened taller than a low window, or
// grown past its bottom edge when rows are added, it grows the window and
// moves inside it; taller than the screen allows, it is held inside the
// window and its pane scrolls.
TEST_F(SheetFixture, ASheetThatOutgrowsItsWindowGrowsTheWindowAndStaysInside)
{
    // Too low for the eight rows of "form" plus a toolbar, so the sheet cannot fit unless the
    // window grows.
    window.setGeometry(0, 0, 600, 200);
    // The window's menu bar is never under the sheet.
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.menuBar()->show();
    const std::unique_ptr<LaidOutSheet> owned = shownSheet(document.get(), &window);
    LaidOutSheet* made = owned.get();
    made->setSelectedIdentifier(QStringLiteral("form"));
    // Rows added are laid out over a few turns of the event loop.
    const auto settle = [] {
        for (int turn = 0; turn < 3; ++turn)
            QApplication::processEvents();
    };
    const auto inside = [&] {
        settle();
        // QRect::bottom is the last row inside, hence the + 1: a menu bar on rows 0 to 21 lets the
        // sheet start at row 22. Both rectangles are in screen coordinates, as window and sheet
        // are each top-level.
        const QRect belowMenuBar = window.geometry().adjusted(0, window.menuBar()->geometry().bottom() + 1, 0, 0);
        return belowMenuBar.contains(made->frameGeometry());
    };
    const auto where = [&] {
        const QRect sheet = made->frameGeometry();
        const QRect host = window.geometry();
        return QStringLiteral("sheet %1,%2 %3x%4 in window %5,%6 %7x%8")
            .arg(sheet.x()).arg(sheet.y()).arg(sheet.width()).arg(sheet.height())
            .arg(host.x()).arg(host.y()).arg(host.width()).arg(host.height())
            .toStdString();
    };
    EXPECT_TRUE(inside()) << where();
    EXPECT_GT(window.height(), 200);

    // With room on the screen the window grows under the sheet, which
    // keeps its place.
    QWidget* form = made->selectedView();
    // Height and top edge are noted before rows are added, to show that the window grew downwards
    // while the sheet stayed put.
    const int before = window.height();
    const int top = made->frameGeometry().top();
    for (int row = 0; row < 4; ++row)
        form->layout()->addWidget(new QLineEdit(form));
    EXPECT_TRUE(inside()) << "after rows were added: " << where();
    EXPECT_GT(window.height(), before);
    EXPECT_EQ(made->frameGeometry().top(), top);

    // Taller than the screen allows: held inside the window, which stays
    // on the screen, the pane scrolls, and Tab brings its last row into
    // view.
    const QRect screen = window.screen()->availableGeometry();
    for (int row = 0; row < 40; ++row)
        form->layout()->addWidget(new QLineEdit(form));
    settle();
    // Guards the checks that follow: if the 52 rows fitted on the screen, nothing would need to
    // scroll and they would prove nothing.
    ASSERT_GT(made->selectedView()->height(), screen.height());
    EXPECT_TRUE(inside()) << where();
    EXPECT_EQ(made->frameGeometry().top(), window.geometry().top() + window.menuBar()->geometry().bottom() + 1)
        << where();
    EXPECT_TRUE(screen.contains(window.frameGeometry())) << where();
    // Children are listed in the order they were made, so the last field is the bottom row.
    const QList<QLineEdit*> fields = form->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    ASSERT_GT(fields.size(), 2);
    const auto inSight = [&](const QWidget* field) {
        // The field is mapped through any widgets between it and the sheet, so scrolling is taken
        // into account. It must lie wholly inside; a row cut in half does not count.
        return made->rect().contains(QRect(field->mapTo(made, QPoint(0, 0)), field->size()));
    };
    EXPECT_TRUE(inSight(fields.first()));
    EXPECT_FALSE(inSight(fields.last()));
    // Starting one row above the end makes a single Tab land on the last field.
    fields.at(fields.size() - 2)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(fields.at(fields.size() - 2), Qt::Key_Tab);
    settle();
    EXPECT_EQ(made->focusWidget(), fields.last());
    EXPECT_TRUE(inSight(fields.last())) << where();
}

// Text that wraps needs more height than a width-blind size hint says, and
// a toolbar icon that comes late makes the toolbar taller: neither may lay
// the pane's rows over one another or under the toolbar.
TEST_F(SheetFixture, WrappedTextAndALateToolbarIconKeepThePaneRowsApart)
{
    const std::unique_ptr<LaidOutSheet> owned = shownSheet(document.get(), &window);
    LaidOutSheet* made = owned.get();
    // Four things must hold: the view starts below the toolbar, the note starts no higher than the
    // list's last row, the note has the height its text needs at its actual width, and the view
    // reaches past the list. List and note are measured within the view, the toolbar within the
    // sheet.
    const auto apart = [made] {
        QApplication::processEvents();
        const QWidget* view = made->selectedView();
        const QRect list = made->list->geometry();
        const QRect note = made->note->geometry();
        return view->mapTo(made, QPoint()).y() >= made->toolbar()->sizeHint().height() && note.top() >= list.bottom()
            && note.height() >= made->note->heightForWidth(note.width()) && view->height() >= list.bottom();
    };
    // Coming back from "form" checks that the note is measured anew after the sheet has had
    // another pane's size.
    for (const char* pane : {"noted", "form", "noted"}) {
        SCOPED_TRACE(pane);
        made->setSelectedIdentifier(QString::fromLatin1(pane));
        // The list and note belong to this pane, so their positions mean nothing while another is
        // shown.
        if (made->selectedIdentifier() == QStringLiteral("noted")) {
            EXPECT_TRUE(apart()) << made->note->geometry().height() << " for "
                                 << made->note->heightForWidth(made->note->width());
        }
    }
    QPixmap tall(48, 48);
    tall.fill(Qt::darkBlue);
    // No pane is switched after the icon is set, so the sheet must react to the toolbar's new
    // height by itself.
    made->toolbar()->actions().constLast()->setIcon(QIcon(tall));
    EXPECT_TRUE(apart()) << made->selectedView()->mapTo(made, QPoint()).y() << " under a toolbar of "
                         << made->toolbar()->sizeHint().height();
}

// A row of pane buttons wider than a pane: the sheet is never narrower
// than the row, so no pane is left behind the toolbar's overflow arrow,
// whether the pane is fixed or sizable, and the user cannot narrow it past
// the row either.
TEST_F(SheetFixture, EveryPaneButtonStaysInSightOnANarrowPane)
{
    // The last four names have no view; they are there to make the row of buttons wider than the
    // 200 of "short".
    PanesSheet* made = sheet({"short", "wide", "tall", "catalogue", "scanners", "updates", "sharing"});
    made->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(made));
    // Returns the titles of the buttons out of sight, so an empty string means success and a
    // failure names the culprits.
    const auto allInSight = [made] {
        for (int turn = 0; turn < 3; ++turn)
            QApplication::processEvents();
        QStringList hidden;
        for (QAction* item : made->toolbar()->actions()) {
            // Skips the flexible spaces, which are not pane buttons.
            if (!item->isCheckable())
                continue;
            const QWidget* button = made->toolbar()->widgetForAction(item);
            // A button that overflows may be hidden or left lying outside the toolbar, so both are
            // looked for.
            if (!button || !button->isVisible() || !made->toolbar()->rect().contains(button->geometry()))
                hidden += item->text();
        }
        return hidden.join(QLatin1Char(' ')).toStdString();
    };
    for (const char* pane : {"short", "wide", "short"}) {
        SCOPED_TRACE(pane);
        made->setSelectedIdentifier(QString::fromLatin1(pane));
        EXPECT_EQ(allInSight(), "") << "sheet " << made->width() << " wide";
    }
    made->setSelectedIdentifier(QStringLiteral("wide"));
    // 100 is narrower than the row, so the sheet's minimum width has to stop this request.
    made->resize(QSize(100, made->height()));
    EXPECT_EQ(allInSight(), "") << "after the user narrowed it to " << made->width();
}

// A window grown to hold a sheet goes back to its size when the sheet
// ends; one the user resized meanwhile keeps the user's size.
TEST_F(SheetFixture, AWindowGrownForASheetGoesBackWhenItEnds)
{
    for (const bool userResized : {false, true}) {
        SCOPED_TRACE(userResized ? "resized by the user" : "left alone");
        // Both rounds share one window, so it is set back to 200 high; otherwise the second round
        // would start from the size the user chose in the first.
        window.setGeometry(0, 0, 600, 200);
        QApplication::processEvents();
        const QRect before = window.geometry();
        QPointer<LaidOutSheet> made = new LaidOutSheet(document.get(), &window);
        made->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(made.data()));
        made->setSelectedIdentifier(QStringLiteral("form"));
        QApplication::processEvents();
        // If the window had not grown, finding it at its old size later would prove nothing.
        ASSERT_GT(window.height(), before.height()) << "the sheet did not grow its window";
        QRect userSize = window.geometry();
        if (userResized) {
            // 40 more than the grown height, so the user's size differs both from the grown one
            // and from the 200 at the start.
            userSize.setHeight(userSize.height() + 40);
            window.setGeometry(userSize);
            QApplication::processEvents();
        }
        made->accept();
        QApplication::processEvents();
        EXPECT_EQ(window.geometry(), userResized ? userSize : before);
        // Works whether or not ending the sheet has deleted it, since the guarded pointer is null
        // in that case.
        delete made.data();
    }
}

}  // namespace

// A pane whose view holds the sheet itself (a subclass's mistake) would
// make the widgets a loop, which hangs the application: the switch is
// refused, the sheet stays where it was and keeps working.
TEST_F(SheetFixture, APaneThatWouldHoldItsOwnSheetIsRefused)
{
    // Returns the sheet as the view for "loop". The method is const but hands out a widget that
    // can be changed, hence the cast.
    class LoopingSheet : public PanesSheet {
    public:
        using PanesSheet::PanesSheet;
        QWidget* viewForIdentifier(const QString& identifier) const override
        {
            if (identifier == QLatin1String("loop"))
                return const_cast<LoopingSheet*>(this);
            return PanesSheet::viewForIdentifier(identifier);
        }
    };
    auto* made = new LoopingSheet(document.get(), &window, {"tall", "loop"});
    // The fixture's helper makes plain PanesSheet objects, so this one is listed by hand for
    // TearDown to delete.
    sheets.emplace_back(made);
    made->setSelectedIdentifier(QStringLiteral("loop"));
    EXPECT_EQ(made->parentWidget(), &window) << "not moved inside itself";
    made->setSelectedIdentifier(QStringLiteral("tall"));
    EXPECT_EQ(made->selectedIdentifier(), QStringLiteral("tall"));
    QWidget* tall = made->findChild<QWidget*>(QStringLiteral("tallView"));
    ASSERT_NE(tall, nullptr);
    EXPECT_TRUE(made->isAncestorOf(tall));
    // The sheet is not shown in this test, so isVisible would be false in any case; isHidden tells
    // whether the pane would appear along with its sheet.
    EXPECT_FALSE(tall->isHidden());
}
