/*
 * Drives the shelf creation sheet with simulated clicks and key presses, then checks the shelves,
 * selection and undo stack that result. A fixture opens the sheet through the "addNewShelf:"
 * action, finds its visible controls by object name and fetches shelves back from the managed
 * object context. The tests that submit the sheet wait for it to delete itself before looking at
 * the model. The query row editor is also tested alone, with a stub in place of the library as its
 * source of completions, and the short name of a friend is checked as a plain function.
 */
#include "AddressBook.h"
#include "QUFriend.h"
#include "QUQueryRowEditor.h"
#include "QUShelfCreationSheetWindowController.h"
#include "SmartShelfQuery.h"
#include "WindowTestSupport.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QStringListModel>
#include <QToolBar>

using namespace windowtest;

namespace {

// Holds no state of its own: the helper, context and undo manager come from the base fixture. What
// it adds is the cleanup of sheets and of the shared address book, and the lookups by which tests
// reach widgets and shelves.
class ShelfSheetTest : public ShelvesFixture {
protected:
    // The address book is shared across the process, so a person added by one test would still be
    // there in the next. It is reset before the base fixture is built and again after that fixture
    // is gone.
    void SetUp() override
    {
        AddressBook::resetShared();
        ShelvesFixture::SetUp();
    }
    void TearDown() override
    {
        // Deleting a sheet deletes its pop-ups, top-level widgets too.
        QList<QPointer<QUShelfCreationSheetWindowController>> sheets;
        // The sheets are collected first and deleted afterwards. Deleting inside this loop would
        // destroy pop-ups that are still ahead in the copied list, and the cast would then read
        // dead widgets.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* sheet = qobject_cast<QUShelfCreationSheetWindowController*>(widget))
                sheets.append(sheet);
        }
        // A QPointer turns null if its sheet went away with an earlier one, and deleting null does
        // nothing.
        for (const QPointer<QUShelfCreationSheetWindowController>& sheet : sheets)
            delete sheet.data();
        // The sheets are gone by now, so none of them outlives the base fixture's objects.
        ShelvesFixture::TearDown();
        AddressBook::resetShared();
    }

    // "Create Shelf" and the sheet it opens.
    QUShelfCreationSheetWindowController* create()
    {
        // The checks here are EXPECT, because ASSERT returns without a value and cannot be used in
        // a function that returns a pointer. Callers therefore have to assert on the result before
        // using it.
        EXPECT_TRUE(helper->validateUserInterfaceItem(QStringLiteral("addNewShelf:")));
        EXPECT_TRUE(helper->performAction(QStringLiteral("addNewShelf:"), {}));
        QUShelfCreationSheetWindowController* sheet = openSheet();
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    // Runs the event loop until a visible sheet turns up among the top-level widgets, or the wait
    // times out. The outcome of the wait is dropped because a null result already tells it. With
    // several visible sheets, the last one in the list wins.
    static QUShelfCreationSheetWindowController* openSheet()
    {
        QUShelfCreationSheetWindowController* found = nullptr;
        (void)QTest::qWaitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* sheet = qobject_cast<QUShelfCreationSheetWindowController*>(widget);
                    sheet && sheet->isVisible())
                    found = sheet;
            }
            return found != nullptr;
        });
        return found;
    }
    // Finds a descendant by object name and class. Since hidden panes are passed over, the right
    // pane must be chosen first, or the result is null.
    template <class T>
    static T* child(QWidget* sheet, const QString& name)
    {
        // The visible one: every pane has its own Cancel button.
        for (T* each : sheet->findChildren<T*>(name)) {
            if (each->isVisible())
                return each;
        }
        return nullptr;
    }
    // Switches panes through the toolbar action whose object name is the pane's identifier. The
    // assertion leaves only this helper when it fails; the calling test carries on.
    static void choosePane(QUShelfCreationSheetWindowController* sheet, const QString& pane)
    {
        sheet->findChild<QAction*>(pane)->trigger();
        ASSERT_EQ(sheet->selectedIdentifier(), pane);
    }
    // Fetches the shelves and narrows them by C++ class, so a shelf with the same name but of
    // another class is passed over. Returns the first match, or null.
    template <class T>
    T* shelfNamed(const QString& name) const
    {
        FetchRequest request(QUShelfEntityName);
        for (ManagedObject* shelf : context()->executeFetchRequest(request)) {
            if (auto* typed = dynamic_cast<T*>(shelf); typed && typed->name() == name)
                return typed;
        }
        return nullptr;
    }
};

TEST_F(ShelfSheetTest, AddsAShelfSelectsItAndUndoTakesItAway)
{
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->selectedIdentifier(), QStringLiteral("shelf"));
    // The identifier at index 0 is left out of the comparison; the three panes follow it in this
    // order.
    EXPECT_EQ(sheet->toolbarItemIdentifiers().mid(1, 3), (QStringList{"shelf", "smartShelf", "friend"}));
    auto* add = child<QPushButton>(sheet, QStringLiteral("addShelf"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled()) << "no name, no shelf";
    QTest::keyClicks(child<QLineEdit>(sheet, QStringLiteral("shelfName")), QStringLiteral("Garage"));
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    // The sheet deletes itself once it is done, which clears the QPointer. The raw pointers to its
    // controls, such as the button, must not be used after this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    endEvent();
    QUYourShelf* shelf = shelfNamed<QUYourShelf>(QStringLiteral("Garage"));
    ASSERT_NE(shelf, nullptr);
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{shelf});
    EXPECT_FALSE(context()->hasChanges()) << "saved";
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Add Shelf"));
    undo()->undo();
    endEvent();
    EXPECT_EQ(shelfNamed<QUYourShelf>(QStringLiteral("Garage")), nullptr);
}

// Both cases run in one context, so the first shelf still exists during the second round. Their
// different names keep the lookups apart.
TEST_F(ShelfSheetTest, ASmartShelfIsNamedAfterItsRulesUntilTheUserNamesIt)
{
    struct Case {
        const char* name;
        QString typedName;
        QString expectedName;
    };
    const Case cases[] = {
        {"the automatic name", QString(), QStringLiteral("Title contains Dune")},
        {"a typed name", QStringLiteral("Spice"), QStringLiteral("Spice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QUShelfCreationSheetWindowController> sheet = create();
        ASSERT_TRUE(sheet);
        choosePane(sheet, QStringLiteral("smartShelf"));
        auto* key = child<QComboBox>(sheet, QStringLiteral("queryRow0.key"));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->currentText(), QStringLiteral("Title"));
        QTest::keyClicks(child<QLineEdit>(sheet, QStringLiteral("queryRow0.value")), QStringLiteral("Dune"));
        auto* name = child<QLineEdit>(sheet, QStringLiteral("smartShelfName"));
        // The automatic name appears as placeholder text, so the field itself stays empty. That is
        // how an untouched name is told from a typed one.
        EXPECT_EQ(name->placeholderText(), QStringLiteral("Title contains Dune"));
        if (!c.typedName.isEmpty())
            QTest::keyClicks(name, c.typedName);
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("addSmartShelf")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
        endEvent();
        QUSmartShelf* shelf = shelfNamed<QUSmartShelf>(c.expectedName);
        ASSERT_NE(shelf, nullptr);
        // Even a single rule comes back wrapped in an "and" predicate, and text comparisons ignore
        // case and diacritics. The name given to the shelf has no effect on the predicate.
        EXPECT_EQ(shelf->mediaPredicate(),
                  Predicate::andPredicate({Predicate::compare(
                      QStringLiteral("title"), Predicate::Operator::Contains, QStringLiteral("Dune"),
                      Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)}));
        EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Add Smart Shelf"));
    }
}

// The first row kind whose values complete, and whose key path names a
// multi-valued text ("…CompositeString").
int completingTemplate()
{
    const QList<SmartShelfQuery::RowTemplate>& kinds = SmartShelfQuery::rowTemplates();
    for (int i = 0; i < kinds.size(); ++i) {
        // A key with a dot would be a path through another object. The library test sets a value
        // under this key directly on a medium, so only a plain attribute will do.
        if (kinds.at(i).autocompletes && kinds.at(i).key.endsWith(QStringLiteral("CompositeString"))
            && !kinds.at(i).key.contains(u'.'))
            return i;
    }
    // Callers assert that the index is at least 0, so a missing template fails the test instead of
    // indexing the list with -1.
    return -1;
}

TEST(QueryRowEditor, TextRowsCompleteWhileTypingForwardOnly)
{
    const int completing = completingTemplate();
    ASSERT_GE(completing, 0);
    // The template is found by key, operator and options; the empty string merely fills the
    // value's place.
    const int title = SmartShelfQuery::templateIndexForComparison(
        Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, QString(),
                           Predicate::CaseInsensitive | Predicate::DiacriticInsensitive));
    ASSERT_GE(title, 0);
    ASSERT_FALSE(SmartShelfQuery::rowTemplates().at(title).autocompletes);

    QUQueryRowEditor editor;
    QStringList asked;
    // Stands in for the library: it records each question as "key:typed" and offers exactly one
    // candidate, the typed text with an "x" added, so "abc" gets "abcx".
    editor.setCompletionSource([&](const QString& keyPath, const QString& typed) {
        asked.append(keyPath + u':' + typed);
        return QStringList{typed + QStringLiteral("x")};
    });
    // The order of the rows decides the object names below: queryRow0 is the completing row and
    // queryRow1 the title row.
    editor.setRows(SmartShelfQuery::Row::compoundRow(
        Predicate::Kind::And,
        {SmartShelfQuery::Row::comparisonRow(completing), SmartShelfQuery::Row::comparisonRow(title)}));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QString key = SmartShelfQuery::rowTemplates().at(completing).key;

    auto* field = editor.findChild<QLineEdit*>(QStringLiteral("queryRow0.value"));
    ASSERT_NE(field, nullptr);
    // Keys arrive one at a time, so the source is asked three times with a growing prefix: "a",
    // "ab", "abc".
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(asked,
              (QStringList{key + QStringLiteral(":a"), key + QStringLiteral(":ab"), key + QStringLiteral(":abc")}));
    auto* completer = field->findChild<QCompleter*>();
    ASSERT_NE(completer, nullptr);
    EXPECT_TRUE(completer->popup()->isVisible());
    EXPECT_TRUE(completer->popup()->currentIndex().isValid()) << "a single candidate is chosen";

    asked.clear();
    // Leaves "ab" in the field. The "d" typed next makes "abd", which shows that completion
    // resumes after a deletion.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(asked.isEmpty()) << "deleting never completes";
    QTest::keyClicks(field, QStringLiteral("d"));
    EXPECT_EQ(asked, QStringList{key + QStringLiteral(":abd")});
    // Choosing the candidate sets the row's value without asking again.
    asked.clear();
    // Emitting the signal takes the place of a user's pick in the pop-up. The text then changes by
    // program and not by typing, and the source must not be asked about it.
    emit completer->activated(QStringLiteral("abdx"));
    EXPECT_EQ(field->text(), QStringLiteral("abdx"));
    // The field and the editor's row model are checked separately, since the rule is built from
    // the rows.
    EXPECT_EQ(editor.rows().children.value(0).value.toString(), QStringLiteral("abdx"));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(completer->popup()->isVisible());

    asked.clear();
    auto* other = editor.findChild<QLineEdit*>(QStringLiteral("queryRow1.value"));
    ASSERT_NE(other, nullptr);
    QTest::keyClicks(other, QStringLiteral("du"));
    EXPECT_TRUE(asked.isEmpty()) << "titles do not complete";
}

// The kinds of item a rule can name: each one once, told apart by what
// the user reads.
TEST(QueryRowEditor, TheTypePopUpNamesEachKindOnce)
{
    int typeTemplate = -1;
    for (int index = 0; index < int(SmartShelfQuery::rowTemplates().size()); ++index) {
        if (SmartShelfQuery::rowTemplates().at(index).key == QLatin1String("type"))
            typeTemplate = index;
    }
    ASSERT_GE(typeTemplate, 0);
    QUQueryRowEditor editor;
    editor.setRows(
        SmartShelfQuery::Row::compoundRow(Predicate::Kind::And, {SmartShelfQuery::Row::comparisonRow(typeTemplate)}));
    auto* value = editor.findChild<QComboBox*>(QStringLiteral("queryRow0.value"));
    ASSERT_NE(value, nullptr);
    QStringList titles;
    QStringList types;
    for (int index = 0; index < value->count(); ++index) {
        titles.append(value->itemText(index));
        // The item text is what the user reads, and the item data is the type the rule stores.
        types.append(value->itemData(index).toString());
    }
    EXPECT_EQ(types.size(), SmartShelfQuery::rowTemplates().at(typeTemplate).choices.size());
    // A set drops duplicates, so equal sizes mean that no entry occurs twice. Two entries reading
    // "Movie" would make the set one smaller than the list.
    EXPECT_EQ(QSet<QString>(titles.cbegin(), titles.cend()).size(), titles.size()) << titles.join(u',').toStdString();
    EXPECT_EQ(QSet<QString>(types.cbegin(), types.cend()).size(), types.size());
    EXPECT_TRUE(titles.contains(QStringLiteral("Movie")));
}

TEST_F(ShelfSheetTest, QueryValuesCompleteFromTheLibrary)
{
    const int completing = completingTemplate();
    ASSERT_GE(completing, 0);
    const QString key = SmartShelfQuery::rowTemplates().at(completing).key;
    // A newline separates the values of a multi-valued text, so this medium carries two words and
    // the next one a third.
    medium(QStringLiteral("One"))->setValueForKey(QStringLiteral("Fantasy\nFarce"), key);
    medium(QStringLiteral("Two"))->setValueForKey(QStringLiteral("Fable"), key);
    context()->processPendingChangesAndSave();

    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    choosePane(sheet, QStringLiteral("smartShelf"));
    auto* editor = sheet->findChild<QUQueryRowEditor*>();
    ASSERT_NE(editor, nullptr);
    // Replaces the sheet's initial rows, so that queryRow0 is the completing row. The field is
    // looked up only after this.
    editor->setRows(
        SmartShelfQuery::Row::compoundRow(Predicate::Kind::And, {SmartShelfQuery::Row::comparisonRow(completing)}));
    endEvent();
    auto* field = child<QLineEdit>(sheet, QStringLiteral("queryRow0.value"));
    ASSERT_NE(field, nullptr);
    // Typed in lower case while the stored words begin with a capital, so the match has to ignore
    // case.
    QTest::keyClicks(field, QStringLiteral("fa"));
    auto* completer = field->findChild<QCompleter*>();
    ASSERT_NE(completer, nullptr);
    auto* words = qobject_cast<QStringListModel*>(completer->model());
    ASSERT_NE(words, nullptr);
    // The library's values, each line of a multi-valued one on its own
    // (the attribute's preset words may come too).
    const QStringList offered = words->stringList();
    for (const char* value : {"Fable", "Fantasy", "Farce"})
        EXPECT_TRUE(offered.contains(QString::fromLatin1(value))) << value << ": " << offered.join(u',').toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("Fantasy\nFarce")));
    EXPECT_FALSE(completer->popup()->currentIndex().isValid()) << "of several, none is chosen";
}

// The unchanged pass has to come first: it leaves the rating at 4, which the second pass expects
// to find before raising it to 5.
TEST_F(ShelfSheetTest, ModifyingASmartShelfShowsItsRulesAloneAndNamesTheUndoOnlyForAChange)
{
    QUSmartShelf* shelf = smartShelf(QStringLiteral("Liked"));
    const Predicate liked = Predicate::compare(QStringLiteral("rating"), Predicate::Operator::GreaterThanOrEqualTo, 4);
    // This is a bare comparison, with no "and" around it. The sheet must still show it as a row,
    // and after a change it comes back wrapped, as the last check expects.
    ASSERT_TRUE(shelf->setMediaPredicate(liked));
    context()->processPendingChangesAndSave();
    select({shelf});
    endEvent();
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed" : "unchanged");
        // Clears what setting up the shelf or the previous pass left behind, so canUndo() speaks
        // only for this sheet.
        undo()->removeAllActions();
        // A double click on the smart shelf opens its sheet.
        EXPECT_FALSE(helper->shouldEditItem(shelf, 2));
        QPointer<QUShelfCreationSheetWindowController> sheet = openSheet();
        ASSERT_TRUE(sheet);
        // isHidden() is true only for a widget that was itself hidden, so this does not merely
        // reflect a parent that is not shown. Without the toolbar an existing smart shelf stays on
        // its own pane.
        EXPECT_TRUE(sheet->toolbar()->isHidden());
        EXPECT_EQ(sheet->selectedIdentifier(), QStringLiteral("smartShelf"));
        // Editing reuses the button that adds a smart shelf; only its text differs.
        auto* ok = child<QPushButton>(sheet, QStringLiteral("addSmartShelf"));
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("smartShelfName"))->text(), QStringLiteral("Liked"));
        auto* value = child<QComboBox>(sheet, QStringLiteral("queryRow0.value"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentText(), QStringLiteral("4"));
        if (change)
            value->setCurrentIndex(value->findText(QStringLiteral("5")));
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
        endEvent();
        if (change) {
            EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Modify Smart Shelf"));
            EXPECT_EQ(shelf->mediaPredicate(),
                      Predicate::andPredicate({Predicate::compare(QStringLiteral("rating"),
                                                                  Predicate::Operator::GreaterThanOrEqualTo, 5)}));
        } else {
            EXPECT_FALSE(undo()->canUndo());
        }
    }
}

TEST_F(ShelfSheetTest, AFriendFromANewPersonIsAddedWithItsUndo)
{
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    choosePane(sheet, QStringLiteral("friend"));
    auto* add = child<QPushButton>(sheet, QStringLiteral("addFriend"));
    EXPECT_FALSE(add->isEnabled()) << "nobody chosen";
    ASSERT_TRUE(sheet->addNewPersonToAddressBook(QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                                                 QStringLiteral("ada@example.org")));
    const QStringList cards = QDir(AddressBook::shared().folder()).entryList({QStringLiteral("*.vcf")}, QDir::Files);
    EXPECT_EQ(cards.size(), 1) << "the new person is a vCard of the address book";
    auto* picker = child<QListWidget>(sheet, QStringLiteral("peoplePicker"));
    // Adding a person also selects that person in the picker, which is what enables the button and
    // supplies the short name.
    ASSERT_EQ(picker->selectedItems().size(), 1);
    EXPECT_EQ(sheet->friendShortName(), QStringLiteral("Ada"));
    ASSERT_TRUE(add->isEnabled());
    auto* where = child<QComboBox>(sheet, QStringLiteral("shouldAttemptToLoadSharedLibraryFromWherePopUpButton"));
    // The accessible name contains the chosen friend's short name, so it has to follow the
    // selection.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(where)->text(QAccessible::Name),
              QStringLiteral("Load Ada's library from"));
    where->setEditText(QStringLiteral("http://127.0.0.1:9/ada/library.xml"));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
    endEvent();
    QUFriend* person = nullptr;
    for (QUShelf* shelf : helper->selectedShelfObjects())
        person = dynamic_cast<QUFriend*>(shelf);
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->sharedLibraryURL(), QStringLiteral("http://127.0.0.1:9/ada/library.xml"));
    EXPECT_TRUE(person->shouldAttemptToLoadSharedLibrary());
    // The load it starts finds nobody at that address.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !person->isLoadingSharedLibrary(); }, 20000));
    // Adding a friend is undone like adding a shelf.
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Add Friend Shelf"));
    ASSERT_TRUE(undo()->canUndo());
    // Read before the undo, so that the check afterwards compares identifiers and need not touch
    // an object the undo may have removed.
    const QString uuid = person->uuidString();
    undo()->undo();
    endEvent();
    FetchRequest request(QUFriendEntityName);
    for (ManagedObject* object : context()->executeFetchRequest(request))
        EXPECT_NE(dynamic_cast<QUFriend*>(object)->uuidString(), uuid);
}

// The nickname wins over the first name, an organization serves when there is no personal name,
// and "friend" is the fallback.
TEST(ShelfSheetNames, FriendShortName)
{
    struct Case {
        const char* name;
        Person person;
        QString expected;
    };
    Person nick;
    nick.nickname = QStringLiteral("Bee");
    nick.firstName = QStringLiteral("Beatrice");
    Person longNick;
    // One character over the limit of 30. No other name is set, so the result is the fallback.
    longNick.nickname = QString(31, QLatin1Char('x'));
    Person company;
    company.organization = QStringLiteral("Acme");
    const Case cases[] = {
        {"nickname first", nick, QStringLiteral("Bee")},
        {"a name longer than 30 characters", longNick, QStringLiteral("friend")},
        {"an organization", company, QStringLiteral("Acme")},
        {"nothing", Person(), QStringLiteral("friend")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUShelfCreationSheetWindowController::friendShortNameForPerson(c.person), c.expected);
    }
    // No person at all gives the same result as a person with empty fields.
    EXPECT_EQ(QUShelfCreationSheetWindowController::friendShortNameForPerson(std::nullopt), QStringLiteral("friend"));
}

TEST_F(ShelfSheetTest, EveryControlHasAnAccessibleName)
{
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    for (const char* pane : {"shelf", "smartShelf", "friend"}) {
        SCOPED_TRACE(pane);
        choosePane(sheet, QString::fromLatin1(pane));
        // This finds the widgets of every pane, so the visibility test below limits each pass to
        // the chosen one.
        for (QWidget* widget : sheet->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
                || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget);
            // Widgets inside a line edit, such as a clear button, are parts of that control and
            // need no name of their own.
            if (!control || !widget->isVisible() || qobject_cast<QLineEdit*>(widget->parentWidget()))
                continue;
            if (qobject_cast<QComboBox*>(widget->parentWidget()))
                continue;  // a combo box's own line edit
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
    }
    // The loop ended on the friend pane, and child() finds only visible widgets, so the smart
    // shelf pane has to be chosen again.
    choosePane(sheet, QStringLiteral("smartShelf"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QWidget>(sheet, QStringLiteral("queryRow0.value")))
                  ->text(QAccessible::Name),
              QStringLiteral("Value"));
}

}  // namespace
