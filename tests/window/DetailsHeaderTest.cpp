/*
 * Drives the details pane of a library window with real mouse and key events and checks that the
 * header, the Loan tab, the divider and the table's rating cells agree with the stored objects.
 * The window tests share a fixture: items, friends and loans are put into its context, an item is
 * selected, a tab is shown, and then widget geometry, stored values and undo are compared. Model
 * changes are processed and saved before the widgets are read, and values that may arrive late are
 * polled with QTRY_COMPARE. The plain tests need no window: they check the growing box and the
 * star arithmetic with fixed numbers. The last test compares the header and the Loan tab with
 * stored pictures.
 */
#include "DetailsPaneFixture.h"
#include "GoldenImage.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "QUDetailsBox.h"
#include "QUDetailsHeaderTextField.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QULoanView.h"
#include "QUMediaTableView.h"
#include "QUNotifyingSplitView.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOutBadgeView.h"
#include "UndoManager.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>

#include <optional>

using namespace windowtest;

namespace {

// The creators are one string with a line break between names, so "Ann Author\nBob Writer" is two
// creators. The tests read and write them through this key.
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");

// The pane shown on the Details tab of a selected item.
class DetailsHeader : public DetailsPaneFixture {
protected:
    // Creates the item, selects it alone and opens the Details tab, in that order, because the tab
    // shows whatever is selected. The values become the item's attributes before it is first
    // shown.
    QUMedia* shown(const QString& title, const QVariantMap& values = {})
    {
        QUMedia* made = item(title, values);
        select({made});
        helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::DetailsTab);
        endEvent();
        return made;
    }
    // The friend is made its own root shelf before it is used as a borrower. Just the first name
    // is set, so tests that check a displayed name compare it with the friend's "name" value
    // instead of spelling it out.
    QUFriend* friendNamed(const QString& first)
    {
        auto* made = dynamic_cast<QUFriend*>(context()->insertNewObject(QUFriendEntityName));
        made->setRootShelf(made);
        made->setStoredValueForKey(first, QUFriendFirstNameAttributeKey);
        return made;
    }
    // Lends the medium and saves, so that a later check of hasChanges() sees just what the test
    // itself did. The selection is left alone: a loan for an item that is not selected does not
    // bring that item into the pane.
    QULoan* lend(QUMedia* medium, QUFriend* borrower, const QDate& due)
    {
        auto* loan = QULoan::loanWithMedium(medium, borrower, false);
        // A due date is a calendar day stored as the start of that day in the loans' own time
        // zone. Using the machine's zone here could shift the day that is read back.
        loan->setDueDate(due.startOfDay(QULoan::loanTimeZone()));
        context()->processPendingChangesAndSave();
        endEvent();
        return loan;
    }
    UndoManager* undo() { return document.undoManager(); }
};

}  // namespace

TEST(DetailsBox, WhatLiesBelowAGrowingFieldFollowsItsRule)
{
    // Layout used below: the field covers y 10 to 30, the three children under it start at y 40,
    // and one child ends at y 8, above the field.
    QUDetailsBox box;
    box.resize(300, 100);
    box.setFixedHeight(100);
    auto* field = new QWidget(&box);
    field->setGeometry(10, 10, 200, 20);
    auto* above = new QWidget(&box);
    above->setGeometry(220, 0, 30, 8);
    auto* pinned = new QWidget(&box);
    pinned->setGeometry(10, 40, 50, 20);
    auto* flexibleTop = new QWidget(&box);
    flexibleTop->setGeometry(80, 40, 50, 20);
    // FlexibleTop lets the gap above the child absorb the growth, so the child stays where it is;
    // FlexibleHeight below lets the child itself absorb it. A child without a rule is pushed down.
    box.setVerticalResizing(flexibleTop, QUDetailsBox::Vertical::FlexibleTop);
    auto* flexibleHeight = new QWidget(&box);
    flexibleHeight->setGeometry(150, 40, 50, 20);
    box.setVerticalResizing(flexibleHeight, QUDetailsBox::Vertical::FlexibleHeight);

    struct Case {
        int height;
        int boxHeight;
        // Expected geometry of the three lower children once the field has the given height.
        QRect pinned, flexibleTop, flexibleHeight;
    };
    // Growing from 20 to 50 adds 30: the pinned child goes from y 40 to 70, the flexible height
    // from 20 to 50 and the box from 100 to 130. The second case shrinks the field back and must
    // restore the starting geometry, so nothing may drift over repeated changes.
    for (const Case& c : {Case{50, 130, {10, 70, 50, 20}, {80, 40, 50, 20}, {150, 40, 50, 50}},
                          Case{20, 100, {10, 40, 50, 20}, {80, 40, 50, 20}, {150, 40, 50, 20}}}) {
        // The box is told before the field is resized, while the field still has its old height
        // from which the difference can be taken. Resizing first would leave a difference of zero.
        box.textFieldWillChangeToHeight(field, c.height);
        field->resize(field->width(), c.height);
        EXPECT_EQ(pinned->geometry(), c.pinned) << c.height;
        EXPECT_EQ(flexibleTop->geometry(), c.flexibleTop) << c.height;
        EXPECT_EQ(flexibleHeight->geometry(), c.flexibleHeight) << c.height;
        EXPECT_EQ(above->geometry(), QRect(220, 0, 30, 8)) << "above the field nothing moves";
        // The box has a fixed height, so its minimum and maximum must move together; otherwise the
        // layout around it could stretch or squeeze it.
        EXPECT_EQ(box.minimumHeight(), c.boxHeight);
        EXPECT_EQ(box.maximumHeight(), c.boxHeight);
    }

    // A child pinned to the right keeps its distance to the right edge,
    // also through the first resize of a box being shown.
    auto* right = new QWidget(&box);
    // In a box 300 wide the child ends at 290, which leaves 10 to the right edge. At width 400 its
    // x is therefore 400 - 10 - 30 = 360, and at 350 it is 310.
    right->setGeometry(260, 5, 30, 20);
    box.setPinnedToRight(right, true);
    box.show();
    box.resize(400, box.height());
    EXPECT_EQ(right->x(), 360);
    box.resize(350, box.height());
    EXPECT_EQ(right->x(), 310);
}

TEST_F(DetailsHeader, ALongTitleWrapsAndGrowsTheHeaderNeverCut)
{
    QUMedia* medium = shown(QStringLiteral("Dune"));
    QUDetailsHeaderTextField* title = helper->titleTextField();
    QUDetailsBox* header = helper->headerBox();
    // The starting sizes are measured, not written down, because they depend on the font and style
    // of the machine. Everything after the change is compared as an offset from them.
    const int shortHeight = title->height();
    const int starsTop = helper->ratingLevelIndicator()->y();
    // The tabs are measured in window coordinates, since a position relative to their own parent
    // need not change when the header above them grows.
    const int tabsTop = helper->segmentedControl()->mapTo(window.get(), QPoint()).y();
    const int headerHeight = header->height();

    const QString longTitle = QStringLiteral(
        "The Remarkably Long and Winding Title of a Book Whose Publisher Never Once Thought of the Reader");
    // The title is set on the item, not typed into the field, so the header has to take up the
    // change and grow by itself.
    medium->setValueForKey(longTitle, QStringLiteral("title"));
    context()->processPendingChangesAndSave();
    endEvent();

    EXPECT_EQ(title->toPlainText(), longTitle) << "the whole title, not its tail";
    EXPECT_GT(title->height(), 2 * shortHeight) << "it wraps onto more lines";
    EXPECT_EQ(title->height(), title->heightForWidth(title->width())) << "every line shows";
    EXPECT_LE(title->geometry().right(), header->width()) << "never wider than the header";
    // The title's growth is the one number that the stars, the header and the tabs must all share.
    // If the title goes from 20 to 80, each of them has to move or grow by exactly 60.
    const int delta = title->height() - shortHeight;
    EXPECT_EQ(helper->ratingLevelIndicator()->y(), starsTop + delta);
    EXPECT_EQ(header->height(), headerHeight + delta);
    // The position of the tabs is polled, because the surrounding layout may settle later than the
    // header's own height.
    QTRY_COMPARE(helper->segmentedControl()->mapTo(window.get(), QPoint()).y(), tabsTop + delta);

    // A wider pane takes the title in fewer lines.
    const int tall = title->height();
    helper->detailsSplitView()->setSizes({500, 600});
    endEvent();
    EXPECT_LT(title->height(), tall);
    EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
}

TEST_F(DetailsHeader, TheStarsTakeClicksAndKeysAndUndo)
{
    QUMedia* medium = shown(QStringLiteral("Dune"));
    QUOpaqueBackgroundRatingLevelIndicator* stars = helper->ratingLevelIndicator();
    EXPECT_EQ(stars->accessibleName(), QStringLiteral("Rating"));
    ASSERT_TRUE(stars->isEditable());
    EXPECT_TRUE(stars->starsAreLarge());
    EXPECT_FALSE(stars->allowsHalfStars()) << "ratings are stored as whole stars";

    const int starWidth = stars->width() / QUMediaMaximumRating;
    // Three whole stars plus half of one is the middle of the fourth star, hence the rating 4.
    // Aiming at the middle keeps the result clear of rounding at the star borders.
    QTest::mouseClick(stars, Qt::LeftButton, {}, QPoint(3 * starWidth + starWidth / 2, stars->height() / 2));
    endEvent();
    EXPECT_EQ(medium->valueForKey(QUMediaRatingAttributeKey).toInt(), 4);
    EXPECT_FALSE(context()->hasChanges()) << "saved";

    stars->setFocus();
    struct Case {
        Qt::Key key;
        int rating;
    };
    // The cases run in sequence and each starts from the rating the one before left, beginning at
    // the clicked 4. The second Right finds 5 already set and must stay there.
    for (const Case& c : {Case{Qt::Key_Right, 5}, Case{Qt::Key_Right, 5}, Case{Qt::Key_Left, 4}, Case{Qt::Key_2, 2},
                          Case{Qt::Key_Home, 0}, Case{Qt::Key_End, 5}}) {
        QTest::keyClick(stars, c.key);
        endEvent();
        EXPECT_EQ(medium->valueForKey(QUMediaRatingAttributeKey).toInt(), c.rating) << c.key;
    }
    // One undo takes back the End key alone, so the rating returns to the 0 that Home had set, not
    // to the state before the first key.
    undo()->undo();
    endEvent();
    EXPECT_EQ(medium->valueForKey(QUMediaRatingAttributeKey).toInt(), 0);
    QTRY_COMPARE(stars->value(), 0.0);
}

TEST(RatingStars, AClickGivesTheStarUnderThePointer)
{
    struct Case {
        double x;
        bool halves;
        double value;
    };
    // Five stars of 20 points.
    for (const Case& c : {Case{2, false, 0}, Case{10, false, 1}, Case{25, false, 2}, Case{99, false, 5},
                          Case{150, false, 5}, Case{-4, false, 0}, Case{25, true, 1.5}, Case{35, true, 2},
                          Case{8, true, 0.5}}) {
        EXPECT_EQ(QUOpaqueBackgroundRatingLevelIndicator::valueForPosition(c.x, 100, 5, c.halves), c.value)
            << c.x << " " << c.halves;
    }
    // A read-only row (the reviews') takes neither clicks nor keys.
    QUOpaqueBackgroundRatingLevelIndicator review;
    // An indicator is read-only unless made editable, so the 3 set here has to survive both the
    // click near the left edge and the Right key.
    review.setValue(3);
    review.resize(review.sizeHint());
    QTest::mouseClick(&review, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(&review, Qt::Key_Right);
    EXPECT_EQ(review.value(), 3);
    EXPECT_EQ(review.focusPolicy(), Qt::NoFocus);
}

TEST(RatingStars, KeysStepByWholeOrHalfStars)
{
    struct Case {
        int key;
        double current;
        bool halves;
        // Empty means that the key is not a rating key, which differs from 0, a real rating.
        std::optional<double> value;
    };
    // From a value between steps, an arrow goes to the nearest step in its direction: 2.3 in
    // halves goes to 2.5 or 2, and 2.5 in whole stars goes to 3 or 2. At the ends an arrow still
    // gives a value, 5 or 0. A digit above the five stars, such as 6, gives none.
    const Case cases[] = {
        {Qt::Key_Right, 2, false, 3},   {Qt::Key_Right, 5, false, 5},  {Qt::Key_Left, 0, false, 0},
        {Qt::Key_Left, 2.5, false, 2},  {Qt::Key_Right, 2.5, false, 3}, {Qt::Key_Right, 2, true, 2.5},
        {Qt::Key_Left, 2.5, true, 2},   {Qt::Key_Right, 2.3, true, 2.5}, {Qt::Key_Left, 2.3, true, 2},
        {Qt::Key_Home, 4, true, 0},     {Qt::Key_End, 1, false, 5},    {Qt::Key_3, 1, true, 3},
        {Qt::Key_0, 4, false, 0},       {Qt::Key_6, 1, false, {}},     {Qt::Key_A, 1, false, {}},
        {Qt::Key_Up, 1, false, 2},      {Qt::Key_Down, 1, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUOpaqueBackgroundRatingLevelIndicator::valueForKey(c.key, c.current, 5, c.halves), c.value)
            << c.key << " from " << c.current << (c.halves ? " in halves" : "");
    }
}

// Due dates are taken relative to today, so the loan is five days from due and then two days late
// whenever the test runs.
TEST_F(DetailsHeader, TheBadgeFollowsTheDueDate)
{
    QUMedia* medium = shown(QStringLiteral("Dune"));
    QUOutBadgeView* badge = helper->outBadgeView();
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->bandText().isEmpty());
    QULoan* loan = lend(medium, friendNamed(QStringLiteral("Ann")), QDate::currentDate().addDays(5));
    QTRY_COMPARE(badge->bandText(), QStringLiteral("Out"));
    // Changing the date of the existing loan must be enough to turn the band from "Out" to
    // "Late!"; the item is not selected again.
    loan->setDueDate(QDate::currentDate().addDays(-2).startOfDay(QULoan::loanTimeZone()));
    context()->processPendingChangesAndSave();
    QTRY_COMPARE(badge->bandText(), QStringLiteral("Late!"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach what lies under it";
}

TEST_F(DetailsHeader, TheCreatorsShowUnderTheTitleAndAreEditedLikeIt)
{
    QUMedia* one = shown(QStringLiteral("One"), {{CreatorsKey, QStringLiteral("Ann Author\nBob Writer")}});
    QUDetailsHeaderTextField* creators = helper->creatorsTextField();
    EXPECT_EQ(creators->accessibleName(), QStringLiteral("Creators"));
    EXPECT_TRUE(creators->isVisible());
    EXPECT_EQ(helper->creatorsPrefix()->text(), QStringLiteral("by"));
    EXPECT_EQ(creators->toPlainText(), QStringLiteral("Ann Author\nBob Writer")) << "one name per line";
    EXPECT_GT(creators->y(), helper->titleTextField()->y());
    EXPECT_FALSE(creators->isEditable());

    helper->editSelectedMedium();
    ASSERT_TRUE(creators->isEditable());
    creators->setFocus();
    // Selecting all first makes the typed names replace the old ones instead of being inserted
    // among them.
    creators->selectAll();
    QTest::keyClicks(creators, QStringLiteral("Cara Poet"));
    // Return with Control breaks the line inside the field, while plain Return ends the edit and
    // stores it. That is how two names can be typed in one edit.
    QTest::keyClick(creators, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(creators, QStringLiteral("Dan Bard"));
    QTest::keyClick(creators, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(one->valueForKey(CreatorsKey).toString(), QStringLiteral("Cara Poet\nDan Bard"));
    EXPECT_FALSE(context()->hasChanges()) << "saved";
    // Both names were stored by one commit, so one undo must bring back both old names.
    undo()->undo();
    endEvent();
    EXPECT_EQ(one->valueForKey(CreatorsKey).toString(), QStringLiteral("Ann Author\nBob Writer"));

    // Two items that differ: the marker, and an edit sets both.
    QUMedia* two = item(QStringLiteral("Two"), {{CreatorsKey, QStringLiteral("Eve")}});
    select({one, two});
    // The text stays empty and the marker is the placeholder, so typing a name cannot mix with the
    // marker or store it.
    EXPECT_TRUE(creators->toPlainText().isEmpty());
    EXPECT_FALSE(creators->placeholderText().isEmpty());
    helper->editSelectedMedium();
    // The keys sent next would prove nothing if the pane were not in editing mode, so the test
    // stops here in that case.
    ASSERT_TRUE(helper->isEditingDetailView());
    creators->setFocus();
    QTest::keyClicks(creators, QStringLiteral("Fay"));
    QTest::keyClick(creators, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(one->valueForKey(CreatorsKey).toString(), QStringLiteral("Fay"));
    EXPECT_EQ(two->valueForKey(CreatorsKey).toString(), QStringLiteral("Fay"));
}

// Follows one loan from not lent through showing, editing and undoing to a selection of two loans
// and their check-in. The steps build on each other, so the dates and the selection left by one
// part matter to the next.
TEST_F(DetailsHeader, TheLoanTabShowsAndEditsTheLoan)
{
    QUMedia* medium = shown(QStringLiteral("Dune"));
    QULoanView* view = helper->loanView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->showsLoan());
    EXPECT_EQ(view->notLentLabel()->text(), QStringLiteral("Not lent"));

    const QDate due = QDate::currentDate().addDays(7);
    QULoan* loan = lend(medium, friendNamed(QStringLiteral("Ann")), due);
    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
    endEvent();
    ASSERT_TRUE(view->showsLoan());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->borrowerName()->text(), loan->borrower()->valueForKey(QStringLiteral("name")).toString());
    EXPECT_FALSE(view->borrowerPicture()->pixmap().isNull());
    EXPECT_EQ(view->dueDateField()->objectValue().toDate(), due);
    // The day it went out is shown and cannot be changed.
    EXPECT_EQ(view->lentDateField()->objectValue().toDateTime(), loan->lentDate());
    EXPECT_TRUE(loan->lentDate().isValid());
    EXPECT_FALSE(view->lentDateField()->toPlainText().isEmpty());
    EXPECT_FALSE(view->lentDateField()->isEditable());
    for (QWidget* control : {static_cast<QWidget*>(view->lentDateField()), static_cast<QWidget*>(view->dueDateField()),
                             static_cast<QWidget*>(view->notesField()),
                             static_cast<QWidget*>(view->reminderDaysField()),
                             static_cast<QWidget*>(view->checkInButton())})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();

    // A typed due date goes through the loan's own rules.
    BKDetailTextField* dueField = view->dueDateField();
    dueField->setFocus();
    dueField->selectAll();
    const QDate later = due.addDays(14);
    // The date is typed in ISO form, year first, which does not depend on the machine's language.
    // The new day is 7 + 14 = 21 days from today.
    QTest::keyClicks(dueField, later.toString(Qt::ISODate));
    QTest::keyClick(dueField, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(loan->calendarDueDate(), later);
    EXPECT_EQ(loan->dueDate(), later.startOfDay(QULoan::loanTimeZone())) << "midnight of the day";
    EXPECT_FALSE(context()->hasChanges()) << "saved";

    BKDetailTextField* notes = view->notesField();
    notes->setFocus();
    QTest::keyClicks(notes, QStringLiteral("Lent at the station"));
    // Leaving the notes field with Tab must store the text just as Return stored the due date.
    QTest::keyClick(notes, Qt::Key_Tab);
    endEvent();
    EXPECT_EQ(loan->notes(), QStringLiteral("Lent at the station"));
    undo()->undo();
    endEvent();
    EXPECT_TRUE(loan->notes().isEmpty());

    // Two lent items with different due dates: the markers.
    QUMedia* other = item(QStringLiteral("Emma"));
    // This loan is due 7 + 3 = 10 days from today and the first one now 21 days, so the due dates
    // differ, and so do the borrowers.
    lend(other, friendNamed(QStringLiteral("Bea")), due.addDays(3));
    select({medium, other});
    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
    endEvent();
    // The borrower is a label and carries the marker as its text, whereas the due date field keeps
    // its text empty and carries the marker as placeholder.
    EXPECT_EQ(view->borrowerName()->text(), QStringLiteral("Multiple Values"));
    EXPECT_EQ(view->dueDateField()->placeholderText(), QStringLiteral("Multiple Values"));
    EXPECT_TRUE(view->dueDateField()->toPlainText().isEmpty());

    // A loan that never recorded when it began says so.
    dynamic_cast<QULoan*>(other->loan())->setLentDate({});
    context()->processPendingChangesAndSave();
    select({other});
    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
    endEvent();
    EXPECT_TRUE(view->lentDateField()->toPlainText().isEmpty());
    EXPECT_EQ(view->lentDateField()->placeholderText(), QStringLiteral("Unknown"));
    // Both items are selected again because Check In acts on the loans shown, and the check below
    // expects both to end.
    select({medium, other});
    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
    endEvent();

    // Check In ends the shown loans.
    QTest::mouseClick(view->checkInButton(), Qt::LeftButton);
    endEvent();
    EXPECT_EQ(medium->loan(), nullptr);
    EXPECT_EQ(other->loan(), nullptr);
}

// The reminder field steps by days, saved and undone like the other
// fields; its multiple-values marker is a value of the field, which the
// keys must reach only while the shown loans' reminders differ.
TEST_F(DetailsHeader, TheReminderDaysStepWithoutEverStoringTheMarker)
{
    const QDate due = QDate::currentDate().addDays(10);
    QUMedia* dune = shown(QStringLiteral("Dune"));
    QULoan* first = lend(dune, friendNamed(QStringLiteral("Ann")), due);
    QUMedia* emma = item(QStringLiteral("Emma"));
    // Lending Emma leaves Dune selected, so her loan can serve to show that steps made on Dune's
    // loan touch no other.
    QULoan* second = lend(emma, friendNamed(QStringLiteral("Bea")), due);
    QULoanView* view = helper->loanView();
    QSpinBox* reminder = view->reminderDaysField();
    const auto showLoanOf = [&](const QList<QUMedia*>& media) {
        select(media);
        helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
        endEvent();
    };
    // Events are handled after each key, so each step is stored by itself and can be undone by
    // itself.
    const auto step = [&](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(reminder, key);
            endEvent();
        }
    };
    ASSERT_TRUE(view->showsLoan());
    const int start = int(first->remindBeforeDays());
    ASSERT_GT(start, 0);

    // One loan: down to no days and no further.
    showLoanOf({dune});
    EXPECT_EQ(reminder->value(), start);
    // This is three presses more than the way down to 0. If the field let them through, they would
    // reach the marker value below 0 and store it in the loan.
    step(Qt::Key_Down, start + 3);
    EXPECT_EQ(first->remindBeforeDays(), 0);
    EXPECT_EQ(reminder->value(), 0);
    EXPECT_NE(reminder->text(), QStringLiteral("Multiple Values"));
    EXPECT_EQ(second->remindBeforeDays(), start) << "only the shown loan";
    QTest::keyClick(reminder, Qt::Key_Return);
    endEvent();
    EXPECT_FALSE(context()->hasChanges()) << "saved";
    undo()->undo();
    endEvent();
    // The result is 1 because the three extra presses changed nothing and left no undo step. Had
    // they left any, one undo would still show 0.
    EXPECT_EQ(first->remindBeforeDays(), 1) << "one step undone";

    // Two loans whose reminders differ: the marker, and a step sets both.
    showLoanOf({dune, emma});
    EXPECT_EQ(reminder->text(), QStringLiteral("Multiple Values"));
    step(Qt::Key_Up, 1);
    // The marker sits one step below 0, so one Up from it gives 0 for both loans and not one more
    // than either loan's old number.
    EXPECT_EQ(first->remindBeforeDays(), 0);
    EXPECT_EQ(second->remindBeforeDays(), 0);
    // Agreeing now, they step no lower than the single loan did.
    step(Qt::Key_Down, 2);
    EXPECT_EQ(first->remindBeforeDays(), 0);
    EXPECT_EQ(second->remindBeforeDays(), 0);
    EXPECT_NE(reminder->text(), QStringLiteral("Multiple Values"));
}

TEST_F(DetailsHeader, ThePaneKeepsItsLeastWidthAndTheMediaSideTakesTheWindowsChanges)
{
    shown(QStringLiteral("Dune"));
    QSplitter* split = helper->detailsSplitView();
    ASSERT_FALSE(helper->detailsViewIsCollapsed());
    const QList<int> before = split->sizes();
    ASSERT_GE(before.last(), LibraryDocumentDetailsHelper::MinimumPaneWidth);
    // The two sides together. Collapsing and reopening the pane only moves width between them, so
    // this sum has to come back at the end.
    const int total = before.first() + before.last();

    // Dragging the divider toward the pane stops at its least width...
    QSplitterHandle* handle = split->handle(1);
    const QPoint grip = handle->rect().center();
    // The pane lies to the right, so moving right narrows it. The first part of the sum brings it
    // to its least width and the last 60 pixels go past that, too little to collapse it.
    const int towardPane = before.last() - LibraryDocumentDetailsHelper::MinimumPaneWidth + 60;
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(towardPane, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(towardPane, 0));
    endEvent();
    EXPECT_EQ(split->sizes().last(), LibraryDocumentDetailsHelper::MinimumPaneWidth);
    EXPECT_FALSE(helper->detailsViewIsCollapsed());
    // ...and collapses it when dragged well past.
    QSplitterHandle* again = split->handle(1);
    QTest::mousePress(again, Qt::LeftButton, {}, grip);
    // Starting from the least width, this movement would leave the pane just 20 pixels, which is
    // far enough to collapse it to 0.
    QTest::mouseMove(again, grip + QPoint(LibraryDocumentDetailsHelper::MinimumPaneWidth - 20, 0));
    QTest::mouseRelease(again, Qt::LeftButton, {}, grip + QPoint(LibraryDocumentDetailsHelper::MinimumPaneWidth - 20, 0));
    endEvent();
    EXPECT_TRUE(helper->detailsViewIsCollapsed());
    EXPECT_EQ(split->sizes().last(), 0);
    helper->showDetailsPanel();
    endEvent();
    EXPECT_EQ(split->sizes().last(), LibraryDocumentDetailsHelper::MinimumPaneWidth);
    EXPECT_EQ(split->sizes().first() + split->sizes().last(), total);

    // Growing or shrinking the window changes only the media side, and the
    // source list keeps its width.
    QSplitter* shelves = window->shelvesSplitView();
    const int sourceList = shelves->sizes().first();
    const int pane = split->sizes().last();
    // The widths go up, down and up again, so that a pane that gained or lost a little on each
    // resize would be noticed.
    for (const int width : {1500, 1100, 1300}) {
        window->resize(width, window->height());
        endEvent();
        EXPECT_EQ(split->sizes().last(), pane) << width;
        EXPECT_EQ(shelves->sizes().first(), sourceList) << width;
    }

    // With the pane widened by its divider, a narrowing window takes the
    // media side down to its least width first, then the source list down
    // to its own, then the pane down to its own (its tabs with it), and
    // goes no narrower.
    const int widePane = split->sizes().last() + 140;
    QSplitterHandle* widening = split->handle(1);
    QTest::mousePress(widening, Qt::LeftButton, {}, grip);
    QTest::mouseMove(widening, grip - QPoint(140, 0));
    QTest::mouseRelease(widening, Qt::LeftButton, {}, grip - QPoint(140, 0));
    endEvent();
    ASSERT_EQ(split->sizes().last(), widePane);
    QTabBar* tabs = helper->segmentedControl();
    // Adds up the tabs' own rectangles, because the bar's width alone would not show tabs that
    // reach beyond the pane.
    const auto tabsWidth = [tabs] {
        int sum = 0;
        for (int tab = 0; tab < tabs->count(); ++tab)
            sum += tabs->tabRect(tab).width();
        return sum;
    };
    bool paneNarrowed = false;
    // Narrows in steps of 25 so that the order in which the parts give way can be seen. A single
    // jump to 600 would show the final state alone.
    for (int width = window->width(); width >= 600; width -= 25) {
        window->resize(width, window->height());
        endEvent();
        const int media = split->sizes().first();
        const int shown = split->sizes().last();
        EXPECT_GE(shown, LibraryDocumentDetailsHelper::MinimumPaneWidth) << width;
        EXPECT_GE(media, LibraryDocumentDetailsHelper::MinimumMediaWidth) << width;
        EXPECT_LE(tabsWidth(), shown) << width << ": the tabs follow the pane";
        // The pane may be narrower than it was dragged only if the media side and the source list
        // are both already at their least widths.
        if (shown < widePane) {
            paneNarrowed = true;
            EXPECT_EQ(media, LibraryDocumentDetailsHelper::MinimumMediaWidth) << width << ": the media side first";
            EXPECT_EQ(shelves->sizes().first(), LibraryDocumentShelvesHelper::MinimumSourceListWidth)
                << width << ": then the source list";
        }
    }
    // The checks on the order run only once the pane has narrowed. Without this flag the test
    // would pass even if that never happened.
    EXPECT_TRUE(paneNarrowed) << "the pane gave way once the others could not";
    EXPECT_EQ(split->sizes().last(), LibraryDocumentDetailsHelper::MinimumPaneWidth) << "at the narrowest";
    EXPECT_FALSE(helper->detailsViewIsCollapsed());
}

TEST_F(DetailsHeader, ARatingCellOfTheTableTakesClicksDragsAndKeysWithUndo)
{
    QUMedia* medium = item(QStringLiteral("Dune"), {{QStringLiteral("netRating"), 2}});
    QUMedia* other = item(QStringLiteral("Emma"));
    select({medium});
    LibraryDocumentMediaHelper* media = window->mediaHelper();
    for (const QString& key : {QUMediaRatingAttributeKey, QStringLiteral("netRating")}) {
        // The call toggles, so a column that is already shown has to be skipped or it would be
        // hidden.
        if (!media->columnKeys().contains(key))
            media->toggleColumnWithAttributeKey(key);
    }
    endEvent();
    QUMediaTableView* table = window->mediumTable();
    const int row = int(media->shelfMediaArrayController()->arrangedObjects().indexOf(medium));
    ASSERT_GE(row, 0);
    // Makes the column wide enough for five stars and scrolls to it before asking for the
    // rectangle, since a cell scrolled out of view has no point that can be clicked. The position
    // in columnKeys() is a visual one and is turned into the logical index the model uses.
    auto cellOf = [&](const QString& key) {
        const int logical = table->horizontalHeader()->logicalIndex(int(media->columnKeys().indexOf(key)));
        table->setColumnWidth(logical, 120);
        table->scrollTo(table->model()->index(row, logical));
        endEvent();
        return table->visualRect(table->model()->index(row, logical));
    };
    const int star = table->fontMetrics().horizontalAdvance(QChar(0x2605));
    // Gives the middle of the numbered star, counted from 1, after a left margin of 3. With stars
    // 14 wide, the third is at 3 + 28 + 7 = 38 from the cell's left edge.
    auto onStar = [&](const QRect& cell, int number) {
        return QPoint(cell.left() + 3 + star * (number - 1) + star / 2, cell.center().y());
    };
    auto rating = [&] { return medium->valueForKey(QUMediaRatingAttributeKey).toInt(); };
    // Drops what was recorded while the items and columns were set up, so that the undo calls
    // below meet the ratings.
    undo()->removeAllActions();

    // A click on the third star.
    QRect cell = cellOf(QUMediaRatingAttributeKey);
    ASSERT_TRUE(cell.isValid());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, onStar(cell, 3));
    endEvent();
    EXPECT_EQ(rating(), 3);
    EXPECT_FALSE(context()->hasChanges()) << "saved";
    EXPECT_EQ(table->currentIndex().column(), table->indexAt(cell.center()).column()) << "the cell is current";

    // A drag from the first star to the fifth sets the rating once, at the
    // release; the row is selected and no items are dragged away.
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, onStar(cell, 1));
    QTest::mouseMove(table->viewport(), onStar(cell, 2));
    QTest::mouseMove(table->viewport(), onStar(cell, 5));
    // The rating is still the clicked 3 while the button is down. Storing it on each move would
    // write and record an undo step for each star passed.
    EXPECT_EQ(rating(), 3) << "not yet";
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, onStar(cell, 5));
    endEvent();
    EXPECT_EQ(rating(), 5);
    EXPECT_EQ(media->shelfMediaArrayController()->selectedObjects(), QList<ManagedObject*>{medium});

    // The keys of the current rating cell, then Up and Down still move
    // between the rows.
    struct Case {
        Qt::Key key;
        int rating;
    };
    // The sequence starts from the 5 left by the drag. The Right near the end finds 5 already set,
    // which matters for the undo count below.
    for (const Case& c : {Case{Qt::Key_Left, 4}, Case{Qt::Key_Left, 3}, Case{Qt::Key_Right, 4}, Case{Qt::Key_2, 2},
                          Case{Qt::Key_Home, 0}, Case{Qt::Key_End, 5}, Case{Qt::Key_Right, 5}, Case{Qt::Key_4, 4}}) {
        QTest::keyClick(table, c.key);
        endEvent();
        EXPECT_EQ(rating(), c.rating) << c.key;
    }
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("My Rating Change"));
    undo()->undo();
    endEvent();
    EXPECT_EQ(rating(), 5) << "one undo step per change";
    // The first undo went from 4 back to 5. This one goes straight to the 0 set by Home, because
    // the Right pressed at 5 recorded no step.
    undo()->undo();
    endEvent();
    EXPECT_EQ(rating(), 0);
    // The sort order decides which row Dune is in, so the arrow is chosen to point at a row that
    // exists.
    QTest::keyClick(table, row + 1 < table->model()->rowCount() ? Qt::Key_Down : Qt::Key_Up);
    endEvent();
    EXPECT_NE(table->currentIndex().row(), row) << "the arrow left the row";
    EXPECT_EQ(other->valueForKey(QUMediaRatingAttributeKey).toInt(), 0);

    // The catalogue's review stars are only shown.
    const QRect review = cellOf(QStringLiteral("netRating"));
    ASSERT_TRUE(review.isValid());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, onStar(review, 5));
    endEvent();
    // The click made the review cell current, so End is tried on that cell; neither may change the
    // catalogue's 2.
    QTest::keyClick(table, Qt::Key_End);
    endEvent();
    EXPECT_EQ(medium->valueForKey(QStringLiteral("netRating")).toInt(), 2);
}

TEST_F(DetailsHeader, Goldens)
{
    // Fixed dates, so that the pictures hold: the badge says "Out" until 2030.
    const QDate due(2030, 5, 17);
    QUMedia* medium = shown(QStringLiteral("The Remarkably Long Title of a Book That Wraps Onto More Lines"),
                            {{CreatorsKey, QStringLiteral("Ann Author\nBob Writer")}, {QUMediaRatingAttributeKey, 4}});
    QULoan* loan = lend(medium, friendNamed(QStringLiteral("Ann")), due);
    loan->setNotes(QStringLiteral("Lent at the station."));
    // A new loan records a start date of its own, which would change the picture from day to day,
    // so it is replaced by a fixed one.
    loan->setLentDate(QDate(2030, 5, 10).startOfDay(QULoan::loanTimeZone()));
    context()->processPendingChangesAndSave();
    QSplitter* split = helper->detailsSplitView();
    // The pane gets a fixed width of 360, since the line breaks of the long title, and with them
    // the header's height, depend on it.
    split->setSizes({split->width() - 360, 360});
    endEvent();
    endEvent();
    // The state is checked before the picture, so that a wrong badge or rating is reported by name
    // and not as a mere difference in pixels.
    ASSERT_EQ(helper->outBadgeView()->bandText(), QStringLiteral("Out"));
    ASSERT_EQ(medium->valueForKey(QUMediaRatingAttributeKey).toInt(), 4);
    ASSERT_EQ(helper->ratingLevelIndicator()->value(), 4.0);
    testsupport::expectMatchesGolden(rendered(*helper->headerBox()), QStringLiteral("window/goldens/details-header.png"));

    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::LoanTab);
    endEvent();
    endEvent();
    ASSERT_TRUE(helper->loanView()->showsLoan());
    ASSERT_EQ(helper->loanView()->notesField()->toPlainText(), QStringLiteral("Lent at the station."));
    testsupport::expectMatchesGolden(rendered(*helper->loanView()), QStringLiteral("window/goldens/details-loan-tab.png"));
}
