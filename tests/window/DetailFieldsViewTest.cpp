/*
 * Runs the details pane against a real library document. Items are created and saved, selected
 * through the media array controller, and edited with simulated keys and clicks; results are read
 * both from the widgets and from the items, often after an undo. The pane reacts to selection,
 * edits and editing mode over the event loop, so the helpers wait for it to settle before a test
 * looks at it. Choosing a file and opening a web address are replaced by functions that answer at
 * once and record what they were given.
 */
#include "BKDetailTabButton.h"
#include "BKDetailTabPopUpButton.h"
#include "BKDetailTextField.h"
#include "BKLabelTextField.h"
#include "KeyPathBinding.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUMediaArrayController.h"
#include "QUMediumKeyPathHolder.h"
#include "WindowTestSupport.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace windowtest;

namespace {

// Items of a library, selected in the media list, shown in a details pane
// 618 points wide (two columns).
class DetailFields : public ShelvesFixture {
protected:
    // The base fixture has to come first, because the document it provides takes the media helper.
    // The pane is built on that helper's array controller, so the helper must exist before the
    // pane.
    void SetUp() override
    {
        ShelvesFixture::SetUp();
        media = new LibraryDocumentMediaHelper;
        document->addHelper(media);
        scrollArea = std::make_unique<QScrollArea>();
        scrollArea->setWidgetResizable(false);
        pane = new QUDetailsDetailFieldsHoldingView(media->shelfMediaArrayController());
        scrollArea->setWidget(pane);
        pane->setScrollArea(scrollArea.get());
        // With the bar always on, its width is a constant share of the scroll area and the
        // viewport stays 618 wide whatever the content's height. 618 is the narrowest width that
        // gives two columns, so a little less would change the layout tests.
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scrollArea->resize(618 + scrollArea->verticalScrollBar()->sizeHint().width() + 2, 500);
        scrollArea->show();
        // Answers within the call, so a test can check the result right after triggering an
        // action. An empty path behaves like a cancelled dialog: the callback isn't called.
        pane->setFileChooser([this](QWidget*, std::function<void(const QString&)> chosen) {
            if (!chosenPath.isEmpty())
                chosen(chosenPath);
        });
        // This opener is set on the class, not on an object, and captures the fixture. It outlives
        // the test unless it is taken away again.
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        endEvent();
    }
    void TearDown() override
    {
        // Removed first, since a later call would reach into a destroyed fixture. The scroll area
        // owns the pane and deletes it here, before the base fixture tears down the document that
        // the pane's controller belongs to.
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener({});
        scrollArea.reset();
        ShelvesFixture::TearDown();
    }

    QUMedia* saved(const QString& title, const QVariantMap& values = {}, const QString& type = QUBookMediumType)
    {
        QUMedia* item = medium(title, type);
        // Values go in under their key paths, value first and key second. The item is saved before
        // it is returned, so a test starts from stored data and not from pending changes.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            item->setValueForKey(it.value(), it.key());
        context()->processPendingChangesAndSave();
        endEvent();
        return item;
    }
    void selectItems(const QList<QUMedia*>& items)
    {
        // The controller has to be showing the items before they can be selected in it. The list
        // is copied because a QList of QUMedia pointers doesn't convert to one of ManagedObject
        // pointers.
        media->showItemsOfSelectedShelves();
        QList<ManagedObject*> objects(items.cbegin(), items.cend());
        media->shelfMediaArrayController()->setSelectedObjects(objects);
        settle();
    }
    // Until the pane has laid itself out after the last change.
    void settle()
    {
        // Work handled in the first turn can ask for a relayout that is put off again, so a second
        // turn gives that one its chance to run.
        endEvent();
        endEvent();
    }
    template <class T = QWidget>
    T* value(const QString& key) const
    {
        // Finds the widget by object name, which the pane sets to the row's key. The result is
        // null when the name exists but the widget isn't a T, which the table test uses to check
        // types.
        return pane->findChild<T*>(key);
    }
    bool shows(const QString& key) const
    {
        QWidget* view = pane->valueViewForKey(key);
        // Asks whether the row would be visible if the pane were, so the answer doesn't depend on
        // the window being on screen. An unknown key counts as not shown.
        return view && view->isVisibleTo(pane);
    }
    void edit(bool editing)
    {
        pane->setEditing(editing);
        settle();
    }
    // Types into a value field as the user would and leaves it with Tab.
    void type(const QString& key, const QString& text)
    {
        auto* field = value<BKDetailTextField>(key);
        // A missing field leaves this helper only; the calling test goes on with the failure
        // recorded.
        ASSERT_NE(field, nullptr) << key.toStdString();
        field->setFocus(Qt::MouseFocusReason);
        // Selecting everything makes the typed text replace the old value instead of adding to it.
        // Return then ends the entry, and the item is up to date after settling.
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }

    LibraryDocumentMediaHelper* media = nullptr;
    std::unique_ptr<QScrollArea> scrollArea;
    // Owned by the scroll area once it is set as its widget, so it must not be deleted separately.
    QUDetailsDetailFieldsHoldingView* pane = nullptr;
    // The path the file chooser will return; empty means cancelled.
    QString chosenPath;
    QList<QUrl> opened;
};

TEST_F(DetailFields, RowsComeFromTheTableNamedByKeyAndLabel)
{
    const QList<BKDetailFieldsHoldingView::FieldSpec>& table = QUDetailsDetailFieldsHoldingView::detailFieldTable();
    // There is one row per table entry, including those that carry no value. These have no binding
    // and are skipped in the loop, as they have no name to check.
    ASSERT_EQ(pane->orderedDetailFields().size(), table.size());
    EXPECT_EQ(table.first().key, QStringLiteral("publishersCompositeString"));
    EXPECT_EQ(table.last().key, QStringLiteral("notes"));
    for (const BKDetailFieldsHoldingView::Field& field : pane->orderedDetailFields()) {
        if (!field.binding)
            continue;
        SCOPED_TRACE(field.spec.key.toStdString());
        EXPECT_EQ(field.valueView->objectName(), field.spec.key);
        EXPECT_FALSE(field.valueView->accessibleName().isEmpty());
        // The accessible name is the label's text without a colon, so the two can be compared
        // directly where a label exists.
        EXPECT_FALSE(field.valueView->accessibleName().endsWith(u':'));
        if (field.label) {
            EXPECT_EQ(field.label->text(), field.valueView->accessibleName());
        }
    }
    EXPECT_EQ(value(QStringLiteral("publishersCompositeString"))->accessibleName(), QStringLiteral("Publishers"));
    EXPECT_EQ(value(QStringLiteral("publishDate"))->accessibleName(), QStringLiteral("Publish Date"));
    EXPECT_NE(value<BKDetailTabButton>(QStringLiteral("rare")), nullptr);
    EXPECT_NE(value<BKDetailTabPopUpButton>(QStringLiteral("type")), nullptr);
    EXPECT_EQ(value<BKDetailTextField>(QStringLiteral("minutes"))->format(), BKDetailTextField::Format::Minutes);
    EXPECT_EQ(value<BKDetailTextField>(QStringLiteral("pages"))->format(), BKDetailTextField::Format::WholeNumber);
}

TEST_F(DetailFields, WhichRowsShow)
{
    // The catalogue number and link are filled in, so their absence while reading comes from the
    // kind of row and not from an empty value. The series number is stored as 0 to show that this
    // counts as empty.
    QUMedia* book = saved(QStringLiteral("Dune"),
                          {{QStringLiteral("asin"), QStringLiteral("B000000001")},
                           {QStringLiteral("associatedURL"), QStringLiteral("https://x.test/")},
                           {QStringLiteral("publishersCompositeString"), QStringLiteral("Ace")},
                           {QStringLiteral("numberInSeries"), 0}});
    selectItems({book});
    struct Case {
        const char* key;
        bool shownReading;
        bool shownEditing;
    };
    // The type, catalogue number and link rows only while editing; notes
    // always; an empty row while editing when the type has it; a number
    // equal to the empty value counts as empty.
    for (const Case& c : {Case{"publishersCompositeString", true, true}, Case{"type", false, true},
                          Case{"asin", false, true}, Case{"associatedURL", false, true}, Case{"notes", true, true},
                          Case{"illustratorsCompositeString", false, true}, Case{"actorsCompositeString", false, false},
                          Case{"numberInSeries", false, true}, Case{"widthLengthHeightString", false, false}}) {
        // Each case goes through reading and then editing, so a row has to hide again after
        // editing as well as appear for it.
        edit(false);
        EXPECT_EQ(shows(QString::fromLatin1(c.key)), c.shownReading) << c.key << " reading";
        edit(true);
        EXPECT_EQ(shows(QString::fromLatin1(c.key)), c.shownEditing) << c.key << " editing";
    }
}

TEST_F(DetailFields, NoSelectionShowsNoRowAndTheViewFillsTheScrollArea)
{
    selectItems({});
    for (const BKDetailFieldsHoldingView::Field& field : pane->orderedDetailFields()) {
        if (field.binding) {
            // This includes the notes, which otherwise show even when empty: with nothing selected
            // there is no item they could belong to.
            EXPECT_FALSE(field.valueView->isVisibleTo(pane)) << field.spec.key.toStdString();
        }
    }
    EXPECT_EQ(pane->height(), scrollArea->viewport()->height());
}

TEST_F(DetailFields, NotesGoAcrossTheWidthBelowTheColumns)
{
    QUMedia* book = saved(QStringLiteral("Dune"),
                          {{QStringLiteral("publishersCompositeString"), QStringLiteral("Ace")},
                           {QStringLiteral("subtitle"), QStringLiteral("A novel")},
                           {QStringLiteral("isbn"), QStringLiteral("0441013597")}});
    selectItems({book});
    EXPECT_EQ(pane->lastLayout().columnCount, 2);
    QWidget* notes = value(QStringLiteral("notes"));
    // The notes start at the 12 margin and are 618 - 24 = 594 wide, across both columns. The
    // labelled rows have to end above them whichever column they landed in.
    EXPECT_EQ(notes->x(), 12);
    EXPECT_EQ(notes->width(), 618 - 24);
    for (const char* key : {"publishersCompositeString", "subtitle", "isbn"})
        EXPECT_LT(value(QString::fromLatin1(key))->geometry().bottom(), notes->y()) << key;
}

TEST_F(DetailFields, RelayoutsAskedForInOneEventRunOnce)
{
    saved(QStringLiteral("Dune"));
    // Lets relayouts already asked for run before the spy starts, or they would be counted with
    // the five requests.
    settle();
    QSignalSpy relayouts(pane, &BKDetailFieldsHoldingView::didRelayout);
    for (int i = 0; i < 5; ++i)
        pane->relayoutOrderedDetailFieldsOnce();
    // Asking only marks the pane for a relayout. The zero here and the single one after settling
    // together show that the requests were merged and not run on the spot.
    EXPECT_EQ(relayouts.count(), 0);
    settle();
    EXPECT_EQ(relayouts.count(), 1);
}

TEST_F(DetailFields, AnEditReachesTheItemAsOneUndoStep)
{
    QUMedia* book = saved(QStringLiteral("Dune"));
    selectItems({book});
    edit(true);
    QSignalSpy edits(pane, &BKDetailFieldsHoldingView::valueEdited);
    type(QStringLiteral("publishersCompositeString"), QStringLiteral("Ace"));
    EXPECT_EQ(book->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Ace"));
    // Checked before the second edit, so the count belongs to the first alone. The signal names
    // the edited key.
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.first().first().toString(), QStringLiteral("publishersCompositeString"));
    type(QStringLiteral("publishDate"), QStringLiteral("1999-05-17"));
    EXPECT_EQ(book->valueForKey(QStringLiteral("publishDate")).toDateTime().date(), QDate(1999, 5, 17));
    // One undo takes back the date and leaves the publisher, so the two edits were not merged into
    // one step.
    undo()->undo();
    settle();
    EXPECT_FALSE(book->valueForKey(QStringLiteral("publishDate")).toDateTime().isValid());
    EXPECT_EQ(book->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Ace"));
}

TEST_F(DetailFields, MixedValuesShowThePlaceholderAndAnEditReachesEveryItem)
{
    QUMedia* one = saved(QStringLiteral("One"), {{QStringLiteral("publishersCompositeString"), QStringLiteral("Ace")}});
    QUMedia* two = saved(QStringLiteral("Two"), {{QStringLiteral("publishersCompositeString"), QStringLiteral("Tor")}});
    selectItems({one, two});
    auto* field = value<BKDetailTextField>(QStringLiteral("publishersCompositeString"));
    // With differing values the field holds no text, only a placeholder, so none of the values can
    // be committed by accident. The row still shows, because mixed doesn't count as empty.
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_EQ(
        field->placeholderText(),
        QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(QStringLiteral("publishersCompositeString")));
    EXPECT_TRUE(shows(QStringLiteral("publishersCompositeString")));
    edit(true);
    type(QStringLiteral("publishersCompositeString"), QStringLiteral("Orbit"));
    EXPECT_EQ(one->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Orbit"));
    EXPECT_EQ(two->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Orbit"));
    // A single undo has to restore both items, each to its own former value and not to a common
    // one.
    undo()->undo();
    settle();
    EXPECT_EQ(one->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Ace"));
    EXPECT_EQ(two->valueForKey(QStringLiteral("publishersCompositeString")).toString(), QStringLiteral("Tor"));
}

TEST_F(DetailFields, WholeNumbersRefuseSignsAndDecimals)
{
    QUMedia* book = saved(QStringLiteral("Dune"));
    selectItems({book});
    edit(true);
    // Typing is filtered key by key: the minus and the point are dropped and the digits stay, so
    // -41.2 arrives as 412.
    type(QStringLiteral("pages"), QStringLiteral("-41.2"));
    EXPECT_EQ(book->valueForKey(QStringLiteral("pages")).toInt(), 412);
    auto* field = value<BKDetailTextField>(QStringLiteral("pages"));
    QVariant number;
    // Converting a whole string is stricter than typing: an unfit character refuses it altogether
    // instead of being dropped. A thousands separator is accepted, so 1,200 becomes 1200.
    for (const char* refused : {"-3", "2.5", "1e3", "x"})
        EXPECT_FALSE(field->objectValueForString(QString::fromLatin1(refused), &number)) << refused;
    EXPECT_TRUE(field->objectValueForString(QStringLiteral("1,200"), &number));
    EXPECT_EQ(number.toLongLong(), 1200);
}

TEST_F(DetailFields, ABadDateIsRefusedAndTheStoredOneComesBack)
{
    QUMedia* book =
        saved(QStringLiteral("Dune"), {{QStringLiteral("publishDate"), QDateTime(QDate(1965, 8, 1), QTime())}});
    selectItems({book});
    edit(true);
    // Text that can't be read as a date must neither change the item nor clear it, and the field
    // has to go back to showing the stored date.
    type(QStringLiteral("publishDate"), QStringLiteral("not a date at all"));
    EXPECT_EQ(book->valueForKey(QStringLiteral("publishDate")).toDateTime().date(), QDate(1965, 8, 1));
    EXPECT_FALSE(
        value<BKDetailTextField>(QStringLiteral("publishDate"))->toPlainText().contains(QStringLiteral("not")));
}

TEST_F(DetailFields, CheckBoxesShowMixedAndSetEveryItem)
{
    QUMedia* one = saved(QStringLiteral("One"), {{QStringLiteral("rare"), 1}});
    QUMedia* two = saved(QStringLiteral("Two"), {{QStringLiteral("rare"), 0}});
    selectItems({one, two});
    edit(true);
    auto* box = value<BKDetailTabButton>(QStringLiteral("rare"));
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    // A click on the mixed state checks the box and writes that to both items. Toggling each item
    // by itself would have turned the first one off.
    QTest::mouseClick(box, Qt::LeftButton);
    settle();
    EXPECT_TRUE(one->valueForKey(QStringLiteral("rare")).toBool());
    EXPECT_TRUE(two->valueForKey(QStringLiteral("rare")).toBool());
}

TEST_F(DetailFields, CompletionOffersLibraryValuesWithNoneChosenWhenSeveral)
{
    saved(QStringLiteral("A"), {{QStringLiteral("publishersCompositeString"), QStringLiteral("Penguin")}});
    saved(QStringLiteral("B"), {{QStringLiteral("publishersCompositeString"), QStringLiteral("Pan")}});
    // This item has no publisher, so its field starts empty and the completions come from the
    // other items in the library.
    QUMedia* c = saved(QStringLiteral("C"));
    selectItems({c});
    edit(true);
    auto* field = value<BKDetailTextField>(QStringLiteral("publishersCompositeString"));
    field->setFocus(Qt::MouseFocusReason);
    // P fits both Penguin and Pan, so the list opens without a current entry and nothing is picked
    // for the user. After Pen only Penguin is left, and it becomes the current entry.
    QTest::keyClicks(field, QStringLiteral("P"));
    QTRY_VERIFY(field->completer()->popup()->isVisible());
    EXPECT_GE(field->completer()->completionCount(), 2);
    EXPECT_FALSE(field->completer()->popup()->currentIndex().isValid());
    QTest::keyClicks(field, QStringLiteral("en"));
    QTRY_VERIFY(field->completer()->popup()->currentIndex().isValid());
}

TEST_F(DetailFields, GearMenus)
{
    QUMedia* handEntered = saved(QStringLiteral("Hand"),
                                 {{QStringLiteral("price"), QStringLiteral("$5.00")},
                                  {QStringLiteral("currentValue"), QStringLiteral("$3.00")}});
    selectItems({handEntered});
    // A title and a price are enough to buy; selling needs a catalogue number.
    EXPECT_TRUE(pane->hasPopUpMenuForKeyPath(QStringLiteral("selection.price")));
    EXPECT_FALSE(pane->hasPopUpMenuForKeyPath(QStringLiteral("selection.currentValue")));
    EXPECT_TRUE(pane->hasPopUpMenuForKeyPath(QStringLiteral("selection.associatedURL")));
    EXPECT_FALSE(pane->hasPopUpMenuForKeyPath(QStringLiteral("selection.asin")));

    // The two names are separated by a line break, and each gets its own menu entry. They hold
    // characters that have a meaning in an address, which would split or cut the query if left
    // unescaped.
    QUMedia* movie = saved(QStringLiteral("Film"),
                           {{QStringLiteral("actorsCompositeString"), QStringLiteral("Tom & Jerry; Jr.\nA=B+C #1")}},
                           QUMovieMediumType);
    selectItems({movie});
    std::unique_ptr<QMenu> menu(pane->popUpMenuForKeyPath(QStringLiteral("selection.actorsCompositeString"), nullptr));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    // The second entry is triggered first, so opened.at(0) belongs to the second name and
    // opened.at(1) to the first.
    menu->actions().at(1)->trigger();
    menu->actions().at(0)->trigger();
    ASSERT_EQ(opened.size(), 2);
    // Each name is one query value, whatever it holds.
    EXPECT_EQ(opened.at(0).path(), QStringLiteral("/find"));
    // The fully encoded form is needed because the query separates its parts with semicolons, and
    // one in a name must be told apart from those. The name is decoded only after it has been cut
    // out.
    const QString query = opened.at(1).query(QUrl::FullyEncoded);
    EXPECT_TRUE(query.startsWith(QStringLiteral("nm=on;mx=20;q="))) << query.toStdString();
    EXPECT_EQ(QUrl::fromPercentEncoding(query.mid(query.indexOf(QStringLiteral("q=")) + 2).toLatin1()),
              QStringLiteral("Tom & Jerry; Jr."));
    // An unescaped # would have ended the query and begun a fragment, losing the rest of the name.
    // A plus sign has to come back as a plus and not as a space.
    EXPECT_EQ(
        QUrl::fromPercentEncoding(opened.at(0).query(QUrl::FullyEncoded).section(QStringLiteral("q="), 1).toLatin1()),
        QStringLiteral("A=B+C #1"));
}

TEST_F(DetailFields, AChosenFileLinksEveryItemOfTheLibraryWithOrWithoutACatalogueNumber)
{
    QUMedia* handEntered = saved(QStringLiteral("Hand"));
    QUMedia* catalogued = saved(QStringLiteral("Cat"), {{QStringLiteral("asin"), QStringLiteral("B000000002")}});
    selectItems({handEntered, catalogued});
    QSignalSpy saves(pane, &QUDetailsDetailFieldsHoldingView::mediaChangedByAction);
    chosenPath = QStringLiteral("/tmp/some file.pdf");
    std::unique_ptr<QMenu> menu(pane->popUpMenuForKeyPath(QStringLiteral("selection.associatedURL"), nullptr));
    ASSERT_NE(menu, nullptr);
    // The last entry is the one that asks for a file. The chooser set up by the fixture answers at
    // once, so the items can be checked without waiting.
    menu->actions().last()->trigger();
    const QString expected = QUrl::fromLocalFile(chosenPath).toString();
    EXPECT_EQ(handEntered->valueForKey(QStringLiteral("associatedURL")).toString(), expected);
    EXPECT_EQ(catalogued->valueForKey(QStringLiteral("associatedURL")).toString(), expected);
    // Two items were changed by one action, and the pane reports it once, not once per item.
    EXPECT_EQ(saves.count(), 1);
}

}  // namespace
