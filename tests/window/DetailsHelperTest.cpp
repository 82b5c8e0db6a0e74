/*
 * Drives the details pane of a library window through its helper and the window's actions, then
 * compares tabs, menus, enabled commands, field texts and opened addresses with what is expected.
 * A typical test creates saved items, selects them through the fixture, gives a command and reads
 * the result back. The order matters: loans and direct changes are saved before the selection, and
 * work the pane puts off needs endEvent() before it can be checked. Addresses that would go to the
 * desktop land in lists instead.
 */
#include "BKDetailTextField.h"
#include "DesktopOpener.h"
#include "DetailsPaneFixture.h"
#include "FileManagerStandIn.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUMediaArrayController.h"

#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTableView>
#include <QUrlQuery>

#include <functional>
#include <optional>

using namespace windowtest;

namespace {

// The publishing opener with the browser replaced by a list.
class RecordingDesktopOpener : public DesktopOpener {
public:
    // Reports success for each address and keeps the order of the calls, so a test can compare the
    // whole list.
    bool openURL(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The pane, with the web pages it would open written down.
class DetailsPane : public DetailsPaneFixture {
protected:
    // The base goes first because it opens the document and window. If one of its assertions
    // fails, GoogleTest skips the test body but still runs TearDown, so the opener set here is
    // taken out again.
    void SetUp() override
    {
        DetailsPaneFixture::SetUp();
        // The opener is set on the class, not on one item, so it serves each item in the test. It
        // captures this fixture and must not outlive it.
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override
    {
        // An empty function replaces the one that captured `this`, before the window and document
        // go. Left in place, it would point to a destroyed fixture in the next test.
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener({});
        DetailsPaneFixture::TearDown();
    }

    // Makes a friend that is its own root shelf. Nothing is saved here: the friend waits for the
    // next save of the context, which item() also performs.
    QUFriend* friendNamed(const QString& first)
    {
        auto* made = dynamic_cast<QUFriend*>(context()->insertNewObject(QUFriendEntityName));
        made->setRootShelf(made);
        made->setStoredValueForKey(first, QUFriendFirstNameAttributeKey);
        return made;
    }
    // Reads the segments the user can click, not the tab view behind them, so an empty list means
    // that no tab is on offer.
    QStringList tabTitles() const
    {
        QStringList titles;
        for (int i = 0; i < helper->segmentedControl()->count(); ++i)
            titles.append(helper->segmentedControl()->tabText(i));
        return titles;
    }
    // Builds the menu for the current selection and flattens it to texts, with "-" for a
    // separator, so that order and grouping can be compared in one go. `alternate` asks for the
    // other form of the menu.
    QStringList menuTitles(bool alternate = false)
    {
        // The caller owns the menu it gets. It is deleted on return together with the actions it
        // owns, so only copied texts leave this method.
        std::unique_ptr<QMenu> menu(helper->actionMenu(nullptr, alternate));
        QStringList titles;
        for (QAction* action : menu->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Filled by the opener from SetUp. It grows through the whole test, so a test with several
    // rounds has to clear it between them.
    QList<QUrl> opened;
};

// In these cases the total is the width less one for each segment and one more, and what does not
// divide evenly goes to the first segments. For 300 and 5 that is 300 - 6 = 294, or 58 each with 4
// left over, hence four of 59 and one of 58. A count of 0 gives an empty list, with no division by
// zero.
TEST(DetailsSegments, WidthsAreWholeAndAddUpToTheRoundedTotal)
{
    struct Case {
        double width;
        int count;
        QList<int> widths;
    };
    for (const Case& c : {Case{100, 2, {49, 48}}, Case{100, 1, {98}}, Case{300, 5, {59, 59, 59, 59, 58}},
                          Case{101, 3, {33, 32, 32}}, Case{50, 0, {}}}) {
        EXPECT_EQ(LibraryDocumentDetailsHelper::segmentWidths(c.width, c.count), c.widths) << c.width << "/" << c.count;
    }
}

TEST_F(DetailsPane, TabsFollowTheSelection)
{
    QUMedia* plain = item(QStringLiteral("Plain"));
    QUMedia* catalogued = item(QStringLiteral("Catalogued"), {{QStringLiteral("asin"), QStringLiteral("B000000001")}});
    // Shares its number with the item before, while the next one differs, so pairs can be built
    // that agree or disagree on the catalogue number.
    QUMedia* sameNumber = item(QStringLiteral("Same"), {{QStringLiteral("asin"), QStringLiteral("B000000001")}});
    QUMedia* otherNumber = item(QStringLiteral("Other"), {{QStringLiteral("asin"), QStringLiteral("B000000009")}});
    QUMedia* rated = item(QStringLiteral("Rated"), {{QStringLiteral("netRating"), 4.5}});
    QUFriend* ann = friendNamed(QStringLiteral("Ann"));
    QUMedia* lentOne = item(QStringLiteral("Lent one"));
    QUMedia* lentTwo = item(QStringLiteral("Lent two"));
    ASSERT_NE(QULoan::loanWithMedium(lentOne, ann, false), nullptr);
    ASSERT_NE(QULoan::loanWithMedium(lentTwo, ann, false), nullptr);
    context()->processPendingChangesAndSave();
    // The pane is opened before the first case, as a collapsed one would not keep up with the
    // selections below.
    helper->showDetailsPanel();
    struct Case {
        const char* name;
        QList<QUMedia*> items;
        QStringList tabs;
    };
    // The expected lists set the rules: Reviews comes with a catalogue number or a rating, Similar
    // with a number only, and Loan when each selected item is lent. Several items keep Synopsis if
    // they share one number. All cases run in the same window, so a tab left over from the case
    // before also fails.
    const QList<Case> cases{
        {"nothing selected", {}, {}},
        {"an item of the library", {plain}, {"Synopsis", "Details"}},
        {"a catalogued item", {catalogued}, {"Synopsis", "Details", "Reviews", "Similar"}},
        {"a rated item", {rated}, {"Synopsis", "Details", "Reviews"}},
        {"a lent item", {lentOne}, {"Synopsis", "Details", "Loan"}},
        {"several with one catalogue number", {catalogued, sameNumber}, {"Synopsis", "Details", "Reviews", "Similar"}},
        {"several with different numbers", {catalogued, otherNumber}, {"Details"}},
        {"several, all lent", {lentOne, lentTwo}, {"Details", "Loan"}},
        {"several, some lent", {lentOne, plain}, {"Details"}},
    };
    for (const Case& c : cases) {
        select(c.items);
        EXPECT_EQ(tabTitles(), c.tabs) << c.name;
    }
    // The last case left two items selected, so the selection is emptied again before the index is
    // read.
    select({});
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), 0) << "no segment: the first tab";
}

// Covers two ways to lose the shown tab: the selection changes so that its segment goes, or an
// index is set that cannot be kept.
TEST_F(DetailsPane, ATabWithoutASegmentGivesWayToTheFirstThatHasOne)
{
    QUMedia* catalogued = item(QStringLiteral("Catalogued"), {{QStringLiteral("asin"), QStringLiteral("B000000001")}});
    QUMedia* other = item(QStringLiteral("Other"), {{QStringLiteral("asin"), QStringLiteral("B000000009")}});
    select({catalogued});
    helper->showFullDetailsAndSetDetailTabIndex(LibraryDocumentDetailsHelper::SimilarTab);
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), LibraryDocumentDetailsHelper::SimilarTab);
    // Two different numbers leave Details as the only segment, so Similar cannot stay and the pane
    // moves there without being told.
    select({catalogued, other});
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), LibraryDocumentDetailsHelper::DetailsTab);
    // The value 5 is not kept: it reads back as 0, although the same two items are still selected.
    helper->setDetailTabViewSelectedIndex(5);
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), 0);
}

// The pane starts collapsed. Clicking Details opens it, clicking Details again closes it, and
// clicking Synopsis opens it on that tab. The same call therefore shows or hides, depending on the
// tab shown and on whether the pane is open.
TEST_F(DetailsPane, ClickingTheShownTabHidesThePaneAndAnotherShowsIt)
{
    QUMedia* plain = item(QStringLiteral("Plain"));
    select({plain});
    helper->takeDetailTabIndexFromSenderTag(LibraryDocumentDetailsHelper::DetailsTab);
    EXPECT_FALSE(helper->detailsViewIsCollapsed());
    // Index 1 is the pane's share of the splitter. value() gives 0 for an index that does not
    // exist, so a missing pane would fail here instead of stopping the program.
    EXPECT_GE(window->detailsSplitView()->sizes().value(1), LibraryDocumentDetailsHelper::MinimumPaneWidth);
    helper->takeDetailTabIndexFromSenderTag(LibraryDocumentDetailsHelper::DetailsTab);
    EXPECT_TRUE(helper->detailsViewIsCollapsed());
    EXPECT_EQ(window->detailsSplitView()->sizes().value(1), 0);
    helper->takeDetailTabIndexFromSenderTag(LibraryDocumentDetailsHelper::SynopsisTab);
    EXPECT_FALSE(helper->detailsViewIsCollapsed());
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), LibraryDocumentDetailsHelper::SynopsisTab);
}

TEST_F(DetailsPane, EditModeStartsFromTheMenuAndEndsWithReturnOrWhenNotAllowed)
{
    QUMedia* one = item(QStringLiteral("One"));
    QUMedia* two = item(QStringLiteral("Two"));
    // The same action object is used throughout; its text and enabled state change with the
    // selection, so they are read afresh after each one.
    QAction* edit = window->actions()->action(LibraryDocumentDetailsHelper::EditSelectedMediumAction);
    select({});
    // Brings the actions up to date with the selection before their state is read.
    window->actions()->validateAll();
    EXPECT_FALSE(edit->isEnabled());
    select({one});
    window->actions()->validateAll();
    EXPECT_EQ(edit->text(), QStringLiteral("Edit Item"));
    select({one, two});
    window->actions()->validateAll();
    EXPECT_EQ(edit->text(), QStringLiteral("Edit Items"));
    select({one});
    // One trigger has to do four things: turn on edit mode, open the pane, switch to Details and
    // make the title editable.
    edit->trigger();
    EXPECT_TRUE(helper->isEditingDetailView());
    EXPECT_FALSE(helper->detailsViewIsCollapsed());
    EXPECT_EQ(helper->detailTabViewSelectedIndex(), LibraryDocumentDetailsHelper::DetailsTab);
    EXPECT_TRUE(helper->titleTextField()->isEditable());

    // Return in a field ends edit mode, keeping what was typed.
    BKDetailTextField* title = helper->titleTextField();
    title->setFocus();
    // With everything selected, the first key replaces "One". Without this the typed text would be
    // added to the old title and the comparison below would fail.
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Renamed"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_FALSE(helper->isEditingDetailView());
    EXPECT_EQ(one->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Renamed"));

    // A tab that cannot be edited ends it after the event.
    edit->trigger();
    EXPECT_TRUE(helper->isEditingDetailView());
    helper->setDetailTabViewSelectedIndex(LibraryDocumentDetailsHelper::ReviewsTab);
    // The request is withdrawn only once the current event is over, so the check has to wait for
    // that.
    endEvent();
    EXPECT_FALSE(helper->userRequestsEditingDetailView());
    // So does an empty selection.
    helper->setDetailTabViewSelectedIndex(LibraryDocumentDetailsHelper::DetailsTab);
    edit->trigger();
    // select() ends the event itself, so no separate call is needed before the check.
    select({});
    EXPECT_FALSE(helper->userRequestsEditingDetailView());
}

// Checks the menu for no item, for one item that is lent and has both a number and a web address,
// and for two items. The single item is chosen so that Play, Check In and the shop entries all
// appear together.
TEST_F(DetailsPane, ActionMenus)
{
    QUFriend* ann = friendNamed(QStringLiteral("Ann"));
    QUMedia* lent = item(QStringLiteral("Lent"),
                         {{QStringLiteral("asin"), QStringLiteral("B000000001")},
                          {QStringLiteral("associatedURL"), QStringLiteral("https://x.test/a")}});
    QUMedia* plain = item(QStringLiteral("Plain"));
    ASSERT_NE(QULoan::loanWithMedium(lent, ann, false), nullptr);
    context()->processPendingChangesAndSave();
    select({});
    EXPECT_TRUE(menuTitles().isEmpty());
    select({lent});
    // The host is asked from the same function family that words the titles, so the expected texts
    // follow the item and no host is written into the test.
    const QString host = QUDetailsDetailFieldsHoldingView::displayHostnameForMedia({lent});
    // Both lists are joined into standard strings, so a failure prints the two menus as readable
    // text and shows a wrong order as well as a wrong entry.
    EXPECT_EQ(menuTitles().join(u'|').toStdString(),
              (QStringList{QStringLiteral("Play"), QStringLiteral("Check In"), QStringLiteral("-"),
                           QStringLiteral("E-mail to a Friend…"), QStringLiteral("Search for Cover Art"),
                           QStringLiteral("-"), QStringLiteral("Refresh Details from ") + host,
                           QStringLiteral("Duplicate Item"), QStringLiteral("Delete Item"), QStringLiteral("-"),
                           QUDetailsDetailFieldsHoldingView::titleWithHost("Buy on %@", host, "Buy from %@"),
                           QStringLiteral("Sell Used on ") + host, QStringLiteral("View on ") + host})
                  .join(u'|')
                  .toStdString());
    // The alternate menu puts Revert All Details in the place of Refresh Details; the two must not
    // appear together.
    EXPECT_TRUE(menuTitles(true).contains(QStringLiteral("Revert All Details from ") + host));
    EXPECT_FALSE(menuTitles(true).contains(QStringLiteral("Refresh Details from ") + host));
    select({lent, plain});
    // With two items the menu starts with the shelf entry and the wording turns plural. Only these
    // entries are checked, not the whole list.
    const QStringList several = menuTitles();
    EXPECT_EQ(several.value(0), QStringLiteral("New Shelf from Selection"));
    EXPECT_TRUE(several.contains(QStringLiteral("Duplicate Items")));
    EXPECT_TRUE(several.contains(QStringLiteral("Delete Items")));
}

// Reveal shows the selected files in the desktop's file manager, asked
// over the bus without waiting for it; with none on the bus, their folders
// open. The publishing reveal does the same for a site's folder.
TEST_F(DetailsPane, RevealShowsTheFilesInTheFileManagerOrOpensTheirFolders)
{
    const QUrl movie = QUrl::fromLocalFile(QStringLiteral("/tmp/films/a.mkv"));
    const QUrl song = QUrl::fromLocalFile(QStringLiteral("/tmp/films/b.ogg"));
    QUMedia* first = item(QStringLiteral("Film"), {{QStringLiteral("associatedURL"), movie.toString()}});
    QUMedia* second = item(QStringLiteral("Song"), {{QStringLiteral("associatedURL"), song.toString()}});
    context()->processPendingChangesAndSave();
    endEvent();
    select({first, second});
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/tmp/films"));
    for (const bool fileManager : {true, false}) {
        SCOPED_TRACE(fileManager ? "a file manager on the bus" : "no file manager");
        opened.clear();
        // Declared inside the loop so that it is destroyed at the end of the first round. The
        // second round leaves it empty, which is how the file manager goes missing.
        std::optional<FileManagerStandIn> standIn;
        if (fileManager) {
            standIn.emplace();
            ASSERT_TRUE(standIn->isRegistered());
        }
        ASSERT_TRUE(window->actions()->perform(LibraryDocumentDetailsHelper::RevealBestAssociatedURLAction));
        if (fileManager) {
            // The command returns before the request arrives, so the test waits for the list to
            // fill. Both files are then expected at once and in the order of the selection.
            ASSERT_TRUE(testsupport::eventually([&] { return !standIn->shown.isEmpty(); }));
            EXPECT_EQ(standIn->shown, (QStringList{movie.toString(), song.toString()}));
            // Showing the files and opening folders exclude each other: with a file manager
            // present, no folder may open as well.
            EXPECT_TRUE(opened.isEmpty());
        } else {
            // One folder holds both: it opens once.
            ASSERT_TRUE(testsupport::eventually([&] { return !opened.isEmpty(); }));
            EXPECT_EQ(opened, QList<QUrl>{folder});
        }

        // The published site's folder, the same way.
        RecordingDesktopOpener opener;
        // This reveal reports a folder through its own overridden openURL, not through the opener
        // from SetUp. That is why `opener.opened` is checked below and not `opened`.
        opener.revealInFileManager(QStringLiteral("/tmp/site/index.html"));
        if (fileManager) {
            ASSERT_TRUE(testsupport::eventually([&] { return standIn->shown.size() == 3; }));
            EXPECT_EQ(standIn->shown.last(), QUrl::fromLocalFile(QStringLiteral("/tmp/site/index.html")).toString());
            EXPECT_TRUE(opener.opened.isEmpty());
        } else {
            ASSERT_TRUE(testsupport::eventually([&] { return !opener.opened.isEmpty(); }));
            EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/site"))});
        }
    }
}

// The window's commands on the selected items are exact after every
// change of the selection, whichever item among several decides them.
TEST_F(DetailsPane, ItemCommandsFollowTheSelection)
{
    QUFriend* ann = friendNamed(QStringLiteral("Ann"));
    QUMedia* file = item(QStringLiteral("File"),
                         {{QStringLiteral("associatedURL"), QUrl::fromLocalFile(QStringLiteral("/tmp/a.mkv")).toString()}});
    QUMedia* page = item(QStringLiteral("Page"), {{QStringLiteral("associatedURL"), QStringLiteral("https://x.test/a")}});
    // Has numbers but no associated address. Below it still enables Play, and it is the only item
    // that enables Refresh.
    QUMedia* numbered = item(QStringLiteral("Numbered"), {{QStringLiteral("isbn"), QStringLiteral("9780441013593")},
                                                         {QStringLiteral("asin"), QStringLiteral("B000000001")}});
    QUMedia* plain = item(QStringLiteral("Plain"));
    QUMedia* lent = item(QStringLiteral("Lent"));
    ASSERT_NE(QULoan::loanWithMedium(lent, ann, false), nullptr);
    context()->processPendingChangesAndSave();
    endEvent();

    struct Case {
        const char* label;
        QList<QUMedia*> items;
        bool play, reveal, checkIn, borrower, refresh;
        const char* edit;
    };
    // In the third case the item that allows Reveal comes last and the lent one just before it, so
    // looking at the first item alone would give the wrong answer. A web page allows Play but not
    // Reveal. The closing plain item proves that commands enabled by earlier cases are switched
    // off again.
    const Case cases[] = {
        {"nothing", {}, false, false, false, false, false, "Edit Item"},
        {"a plain item", {plain}, false, false, false, false, false, "Edit Item"},
        {"a file and a loan last", {plain, page, lent, file}, true, true, true, true, false, "Edit Items"},
        {"a web page", {plain, page}, true, false, false, false, false, "Edit Items"},
        {"a catalogue number", {plain, numbered}, true, false, false, false, true, "Edit Items"},
        {"a plain item again", {plain}, false, false, false, false, false, "Edit Item"},
    };
    LibraryWindowActions* actions = window->actions();
    // No validateAll() comes before these reads: the state must already be right when select()
    // returns.
    const auto enabled = [actions](const QString& action) { return actions->action(action)->isEnabled(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        select(c.items);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::OpenBestAssociatedURLAction), c.play);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::RevealBestAssociatedURLAction), c.reveal);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::CheckInAction), c.checkIn);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::ShowBorrowerShelfAction), c.borrower);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::RefreshDetailsAction), c.refresh);
        EXPECT_EQ(enabled(LibraryDocumentDetailsHelper::EditSelectedMediumAction), !c.items.isEmpty());
        EXPECT_EQ(actions->action(LibraryDocumentDetailsHelper::EditSelectedMediumAction)->text(),
                  QString::fromLatin1(c.edit));
        // Worked out for the same items as the selection, the empty one included, so the title is
        // checked in each case.
        const QString host = QUDetailsDetailFieldsHoldingView::displayHostnameForMedia(c.items);
        EXPECT_EQ(actions->action(LibraryDocumentDetailsHelper::ViewAction)->text(),
                  QUDetailsDetailFieldsHoldingView::titleWithHost("View on %@", host));
    }
}

// While collapsed the pane does not follow the selection; it opens on the
// selection of that moment, with the values it has then.
TEST_F(DetailsPane, ACollapsedPaneOpensOnTheSelectionOfTheMoment)
{
    QUMedia* one = item(QStringLiteral("One"), {{QStringLiteral("pages"), 100}});
    QUMedia* two = item(QStringLiteral("Two"), {{QStringLiteral("pages"), 200}});
    // The test depends on the pane starting out collapsed; were it open, the first case would
    // prove nothing.
    ASSERT_TRUE(helper->detailsViewIsCollapsed());
    // Looks the field up again on each call and reads the value it holds, so the result reflects
    // the pane as it is after reopening.
    const auto pages = [this] {
        return helper->detailFieldsView()->valueViewForKey(QStringLiteral("pages"))->property("objectValue");
    };
    struct Case {
        const char* label;
        std::function<void()> whileCollapsed;
        QString title;
        QVariant pages;
    };
    // The cases build on each other. The second selects One, then changes its title and its pages
    // from 100 to 150; the third touches nothing and expects those values to be there still when
    // the pane reopens.
    const Case cases[] = {
        {"another item",
         [&] {
             select({one});
             select({two});
         },
         QStringLiteral("Two"), 200},
        {"values changed",
         [&] {
             select({one});
             one->setValueForKey(QStringLiteral("One Again"), QStringLiteral("title"));
             one->setValueForKey(150, QStringLiteral("pages"));
             context()->processPendingChangesAndSave();
         },
         QStringLiteral("One Again"), 150},
        {"nothing changed", [] {}, QStringLiteral("One Again"), 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        helper->hideDetailsPanel();
        endEvent();
        ASSERT_TRUE(helper->detailsViewIsCollapsed());
        c.whileCollapsed();
        // Lets the changes settle while the pane is still collapsed, so what it shows afterwards
        // comes from opening it and not from a late update.
        endEvent();
        helper->showDetailsPanel();
        endEvent();
        EXPECT_EQ(helper->titleTextField()->toPlainText(), c.title);
        // Compared as whole numbers, so it does not matter whether the field holds a number or its
        // text.
        EXPECT_EQ(pages().toInt(), c.pages.toInt());
    }
}

TEST_F(DetailsPane, CheckingInLeavesUnlentItemsAlone)
{
    QUFriend* ann = friendNamed(QStringLiteral("Ann"));
    QUMedia* lent = item(QStringLiteral("Lent"));
    QUMedia* home = item(QStringLiteral("At home"));
    ASSERT_NE(QULoan::loanWithMedium(lent, ann, false), nullptr);
    context()->processPendingChangesAndSave();
    // The item that is not lent comes first, so stopping at it would leave the loan in place.
    select({home, lent});
    helper->checkInSelectedMedia();
    endEvent();
    EXPECT_EQ(lent->loan(), nullptr);
    EXPECT_EQ(home->loan(), nullptr);
    // The undo name mentions the lent item alone, which shows that the other one did not count as
    // checked in.
    EXPECT_EQ(document.undoManager()->undoActionName(),
              QStringLiteral("Check-in ") + lent->bestKnownTitleWithMediumType());
}

// The titles hold characters with a meaning of their own in an address. Unescaped, the & in "Tom &
// Jerry" would end the value after Tom, and # would start a fragment.
TEST_F(DetailsPane, CoverArtSearchKeepsTheWholeTitleInOneValue)
{
    for (const char* title : {"Tom & Jerry", "C++ #1", "100% \"Pure\"", "Ça va?"}) {
        const QUrl url = LibraryDocumentDetailsHelper::coverArtSearchURL(QString::fromUtf8(title));
        ASSERT_TRUE(url.isValid()) << title;
        const QUrlQuery query(url);
        // The title is searched as a phrase, so the decoded value must be the title with a
        // quotation mark on either side, including any marks the title already has.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
                  QLatin1Char('"') + QString::fromUtf8(title) + QLatin1Char('"'))
            << title;
        EXPECT_EQ(query.queryItemValue(QStringLiteral("imgsz"), QUrl::FullyDecoded),
                  QStringLiteral("small|medium|large|xlarge"));
    }
}

TEST_F(DetailsPane, AnEditIsSavedOnce)
{
    QUMedia* one = item(QStringLiteral("One"));
    select({one});
    helper->editSelectedMedium();
    int saves = 0;
    // Connected after item() has done its own save and edit mode has begun, so the count covers
    // the typing and leaving the field only.
    QObject::connect(context(), &ManagedObjectContext::didSave, context(), [&saves] { ++saves; });
    helper->titleTextField()->setFocus();
    helper->titleTextField()->selectAll();
    QTest::keyClicks(helper->titleTextField(), QStringLiteral("Two"));
    // Tab leaves the field and so commits the text. The save may follow later in the event, hence
    // endEvent() before counting.
    QTest::keyClick(helper->titleTextField(), Qt::Key_Tab);
    endEvent();
    EXPECT_EQ(saves, 1);
    // One save must have taken everything along, with nothing left waiting for a second.
    EXPECT_FALSE(context()->hasChanges());
}

TEST_F(DetailsPane, SpaceInTheTableAfterAPauseTogglesThePane)
{
    select({item(QStringLiteral("Plain"))});
    helper->takeDetailTabIndexFromSenderTag(LibraryDocumentDetailsHelper::DetailsTab);
    ASSERT_FALSE(helper->detailsViewIsCollapsed());
    auto* table = window->findChild<QTableView*>(QStringLiteral("mediumTable"));
    ASSERT_NE(table, nullptr);
    // Each Space comes well after the key before it.
    for (const auto& [timestamp, collapsed] : {std::pair{10000UL, true}, std::pair{20000UL, false}}) {
        // Built by hand instead of with QTest::keyClick, so that the time stamp can be chosen. The
        // two presses lie 10000 apart without the test having to wait.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        space.setTimestamp(timestamp);
        // sendEvent() delivers the key before it returns, so the pane can be checked at once: the
        // first Space closes it, the second opens it.
        QCoreApplication::sendEvent(table, &space);
        EXPECT_EQ(helper->detailsViewIsCollapsed(), collapsed) << timestamp;
    }
}

}  // namespace
