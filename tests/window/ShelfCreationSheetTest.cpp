#include "AddressBook.h"
#include "BKbzip2.h"
#include "PropertyList.h"
#include "QUFriend.h"
#include "QUGoogleLibraryFinderOperation.h"
#include "QUPossibleFriendLibraryLocationOperation.h"
#include "QUQueryRowEditor.h"
#include "QUShelfCreationSheetWindowController.h"
#include "SmartShelfQuery.h"
#include "UserDefaults.h"
#include "WindowTestSupport.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QSet>
#include <QStringListModel>
#include <QToolBar>

#include <httplib.h>

#include <algorithm>
#include <thread>

using namespace windowtest;

namespace {

class ShelfSheetTest : public ShelvesFixture {
protected:
    void SetUp() override
    {
        AddressBook::resetShared();
        ShelvesFixture::SetUp();
    }
    void TearDown() override
    {
        // Deleting a sheet deletes its pop-ups, top-level widgets too.
        QList<QPointer<QUShelfCreationSheetWindowController>> sheets;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* sheet = qobject_cast<QUShelfCreationSheetWindowController*>(widget))
                sheets.append(sheet);
        }
        for (const QPointer<QUShelfCreationSheetWindowController>& sheet : sheets)
            delete sheet.data();
        ShelvesFixture::TearDown();
        AddressBook::resetShared();
    }

    // "Create Shelf" and the sheet it opens.
    QUShelfCreationSheetWindowController* create()
    {
        EXPECT_TRUE(helper->validateUserInterfaceItem(QStringLiteral("addNewShelf:")));
        EXPECT_TRUE(helper->performAction(QStringLiteral("addNewShelf:"), {}));
        QUShelfCreationSheetWindowController* sheet = openSheet();
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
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
    static void choosePane(QUShelfCreationSheetWindowController* sheet, const QString& pane)
    {
        sheet->findChild<QAction*>(pane)->trigger();
        ASSERT_EQ(sheet->selectedIdentifier(), pane);
    }
    // Clicks the friend pane's Add; the friend the window then selects.
    QUFriend* addFriend(QPointer<QUShelfCreationSheetWindowController>& sheet)
    {
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("addFriend")), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return sheet.isNull(); }))
            return nullptr;
        endEvent();
        QUFriend* person = nullptr;
        for (QUShelf* shelf : helper->selectedShelfObjects())
            person = dynamic_cast<QUFriend*>(shelf);
        return person;
    }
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
    EXPECT_EQ(sheet->toolbarItemIdentifiers().mid(1, 3), (QStringList{"shelf", "smartShelf", "friend"}));
    auto* add = child<QPushButton>(sheet, QStringLiteral("addShelf"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled()) << "no name, no shelf";
    QTest::keyClicks(child<QLineEdit>(sheet, QStringLiteral("shelfName")), QStringLiteral("Garage"));
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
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
        EXPECT_EQ(name->placeholderText(), QStringLiteral("Title contains Dune"));
        if (!c.typedName.isEmpty())
            QTest::keyClicks(name, c.typedName);
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("addSmartShelf")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
        endEvent();
        QUSmartShelf* shelf = shelfNamed<QUSmartShelf>(c.expectedName);
        ASSERT_NE(shelf, nullptr);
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
        if (kinds.at(i).autocompletes && kinds.at(i).key.endsWith(QStringLiteral("CompositeString"))
            && !kinds.at(i).key.contains(u'.'))
            return i;
    }
    return -1;
}

TEST(QueryRowEditor, TextRowsCompleteWhileTypingForwardOnly)
{
    const int completing = completingTemplate();
    ASSERT_GE(completing, 0);
    const int title = SmartShelfQuery::templateIndexForComparison(
        Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, QString(),
                           Predicate::CaseInsensitive | Predicate::DiacriticInsensitive));
    ASSERT_GE(title, 0);
    ASSERT_FALSE(SmartShelfQuery::rowTemplates().at(title).autocompletes);

    QUQueryRowEditor editor;
    QStringList asked;
    editor.setCompletionSource([&](const QString& keyPath, const QString& typed) {
        asked.append(keyPath + u':' + typed);
        return QStringList{typed + QStringLiteral("x")};
    });
    editor.setRows(SmartShelfQuery::Row::compoundRow(
        Predicate::Kind::And,
        {SmartShelfQuery::Row::comparisonRow(completing), SmartShelfQuery::Row::comparisonRow(title)}));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QString key = SmartShelfQuery::rowTemplates().at(completing).key;

    auto* field = editor.findChild<QLineEdit*>(QStringLiteral("queryRow0.value"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(asked,
              (QStringList{key + QStringLiteral(":a"), key + QStringLiteral(":ab"), key + QStringLiteral(":abc")}));
    auto* completer = field->findChild<QCompleter*>();
    ASSERT_NE(completer, nullptr);
    EXPECT_TRUE(completer->popup()->isVisible());
    EXPECT_TRUE(completer->popup()->currentIndex().isValid()) << "a single candidate is chosen";

    asked.clear();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(asked.isEmpty()) << "deleting never completes";
    QTest::keyClicks(field, QStringLiteral("d"));
    EXPECT_EQ(asked, QStringList{key + QStringLiteral(":abd")});
    // Choosing the candidate sets the row's value without asking again.
    asked.clear();
    emit completer->activated(QStringLiteral("abdx"));
    EXPECT_EQ(field->text(), QStringLiteral("abdx"));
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
        types.append(value->itemData(index).toString());
    }
    EXPECT_EQ(types.size(), SmartShelfQuery::rowTemplates().at(typeTemplate).choices.size());
    EXPECT_EQ(QSet<QString>(titles.cbegin(), titles.cend()).size(), titles.size()) << titles.join(u',').toStdString();
    EXPECT_EQ(QSet<QString>(types.cbegin(), types.cend()).size(), types.size());
    EXPECT_TRUE(titles.contains(QStringLiteral("Movie")));
}

TEST_F(ShelfSheetTest, QueryValuesCompleteFromTheLibrary)
{
    const int completing = completingTemplate();
    ASSERT_GE(completing, 0);
    const QString key = SmartShelfQuery::rowTemplates().at(completing).key;
    medium(QStringLiteral("One"))->setValueForKey(QStringLiteral("Fantasy\nFarce"), key);
    medium(QStringLiteral("Two"))->setValueForKey(QStringLiteral("Fable"), key);
    context()->processPendingChangesAndSave();

    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    choosePane(sheet, QStringLiteral("smartShelf"));
    auto* editor = sheet->findChild<QUQueryRowEditor*>();
    ASSERT_NE(editor, nullptr);
    editor->setRows(
        SmartShelfQuery::Row::compoundRow(Predicate::Kind::And, {SmartShelfQuery::Row::comparisonRow(completing)}));
    endEvent();
    auto* field = child<QLineEdit>(sheet, QStringLiteral("queryRow0.value"));
    ASSERT_NE(field, nullptr);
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

TEST_F(ShelfSheetTest, ModifyingASmartShelfShowsItsRulesAloneAndNamesTheUndoOnlyForAChange)
{
    QUSmartShelf* shelf = smartShelf(QStringLiteral("Liked"));
    const Predicate liked = Predicate::compare(QStringLiteral("rating"), Predicate::Operator::GreaterThanOrEqualTo, 4);
    ASSERT_TRUE(shelf->setMediaPredicate(liked));
    context()->processPendingChangesAndSave();
    select({shelf});
    endEvent();
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed" : "unchanged");
        undo()->removeAllActions();
        // A double click on the smart shelf opens its sheet.
        EXPECT_FALSE(helper->shouldEditItem(shelf, 2));
        QPointer<QUShelfCreationSheetWindowController> sheet = openSheet();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->toolbar()->isHidden());
        EXPECT_EQ(sheet->selectedIdentifier(), QStringLiteral("smartShelf"));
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
    ASSERT_EQ(picker->selectedItems().size(), 1);
    EXPECT_EQ(sheet->friendShortName(), QStringLiteral("Ada"));
    ASSERT_TRUE(add->isEnabled());
    auto* where = child<QComboBox>(sheet, QStringLiteral("shouldAttemptToLoadSharedLibraryFromWherePopUpButton"));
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
    const QString uuid = person->uuidString();
    undo()->undo();
    endEvent();
    FetchRequest request(QUFriendEntityName);
    for (ManagedObject* object : context()->executeFetchRequest(request))
        EXPECT_NE(dynamic_cast<QUFriend*>(object)->uuidString(), uuid);
}

// A search endpoint and the folders it finds, on 127.0.0.1, counting
// what it is asked.
class LoopbackSearch {
public:
    LoopbackSearch()
    {
        server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            const QString path = QString::fromStdString(request.path);
            QMutexLocker lock(&mutex_);
            requests_.append(path);
            const QByteArray body = files_.value(path);
            if (body.isNull()) {
                response.status = 404;
                return;
            }
            response.set_content(body.toStdString(), path == "/search" ? "text/html" : "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~LoopbackSearch()
    {
        server_.stop();
        thread_.join();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    void serve(const QString& path, const QByteArray& body)
    {
        QMutexLocker lock(&mutex_);
        files_.insert(path, body);
    }
    QStringList requests()
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    QMutex mutex_;
    QMap<QString, QByteArray> files_;
    QStringList requests_;
};

QByteArray controlFileNaming(const QString& first, const QString& last)
{
    QVariantMap root{{"uuid", "L1"}, {"file format version", 1.1}, {"earliest compatible file format version", 1.0}};
    if (!first.isEmpty())
        root.insert("First", first);
    if (!last.isEmpty())
        root.insert("Last", last);
    return BKbzip2::dataCompressedWithBzip2(PropertyList::writeXml(root).value_or(QByteArray()));
}

TEST_F(ShelfSheetTest, TheFriendPaneSaysTheLibrarySearchIsNotConfiguredAndAsksNobody)
{
    LoopbackSearch web;
    web.serve("/search", "<a class='l' href='/ada/quindlelibrary/index.html'>Ada</a>");
    UserDefaults::standard().setValue(QUGoogleLibraryFinderSearchEndpointPreference, QVariant());
    UserDefaults::standard().setValue(QUGoogleLibraryFinderResultSelectorPreference, QVariant());
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    choosePane(sheet, QStringLiteral("friend"));
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("libraryFinderStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isVisible()) << "nobody chosen, nothing said";
    ASSERT_TRUE(sheet->addNewPersonToAddressBook(QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString()));
    ASSERT_NE(sheet->googleLibraryFinder(), nullptr);
    EXPECT_EQ(sheet->googleLibraryFinder()->state(), QUGoogleLibraryFinderOperation::State::NotConfigured);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QUGoogleLibraryFinderOperation::notConfiguredMessage());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
              QUGoogleLibraryFinderOperation::notConfiguredMessage());
    auto* where = child<QComboBox>(sheet, QStringLiteral("shouldAttemptToLoadSharedLibraryFromWherePopUpButton"));
    EXPECT_EQ(where->count(), 0);
    // The address can still be typed.
    where->setEditText(web.url("/ada/quindlelibrary"));
    QUFriend* person = addFriend(sheet);
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->sharedLibraryURL(), web.url("/ada/quindlelibrary"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !person->isLoadingSharedLibrary(); }, 20000));
    for (const QString& request : web.requests())
        EXPECT_NE(request, QStringLiteral("/search")) << "the unconfigured search asked the endpoint";
}

TEST_F(ShelfSheetTest, TheFriendPaneOffersTheLibrariesTheSearchFindsForThePerson)
{
    LoopbackSearch web;
    web.serve("/search", "<html><body>"
                         "<a class='l' href='/maja/quindlelibrary/index.html'>Maja's books</a>"
                         "<a class='l' href='/stranger/shelf.html'>Someone else</a>"
                         "<a href='/maja/other/'>not a result</a></body></html>");
    web.serve("/maja/quindlelibrary/QuindleLibrary2ControlFile.quindleShareControl",
              controlFileNaming(QStringLiteral("Maja"), QStringLiteral("Lindqvist")));
    web.serve("/stranger/QuindleLibrary2ControlFile.quindleShareControl",
              controlFileNaming(QStringLiteral("Sven"), QStringLiteral("Berg")));
    UserDefaults::standard().setValue(QUGoogleLibraryFinderSearchEndpointPreference, web.url("/search"));
    UserDefaults::standard().setValue(QUGoogleLibraryFinderResultSelectorPreference, "//a[@class='l']");
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    choosePane(sheet, QStringLiteral("friend"));
    ASSERT_TRUE(sheet->addNewPersonToAddressBook(QStringLiteral("Maja"), QStringLiteral("Lindqvist"), QString()));
    auto* where = child<QComboBox>(sheet, QStringLiteral("shouldAttemptToLoadSharedLibraryFromWherePopUpButton"));
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("libraryFinderStatus"));
    // Only the folder whose control file names the person is offered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* finder = sheet->googleLibraryFinder();
            return finder && finder->state() == QUGoogleLibraryFinderOperation::State::Finished
                && finder->possibleFriendLibraryLocations().size() == 2
                && std::all_of(finder->possibleFriendLibraryLocations().begin(),
                               finder->possibleFriendLibraryLocations().end(),
                               [](const auto* candidate) { return candidate->isFinished(); });
        },
        20000));
    ASSERT_EQ(where->count(), 1);
    EXPECT_TRUE(where->itemText(0).contains(QStringLiteral("Maja")));
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(web.requests().count(QStringLiteral("/search")), 1);
    // Choosing the same person again does not search again.
    const QUGoogleLibraryFinderOperation* finder = sheet->googleLibraryFinder();
    child<QListWidget>(sheet, QStringLiteral("peoplePicker"))->setCurrentRow(0);
    EXPECT_EQ(sheet->googleLibraryFinder(), finder);

    where->setCurrentIndex(0);
    QUFriend* person = addFriend(sheet);
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->sharedLibraryURL(), web.url("/maja/quindlelibrary"));
    EXPECT_TRUE(person->shouldAttemptToLoadSharedLibrary());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !person->isLoadingSharedLibrary(); }, 20000));
    UserDefaults::standard().setValue(QUGoogleLibraryFinderSearchEndpointPreference, QVariant());
    UserDefaults::standard().setValue(QUGoogleLibraryFinderResultSelectorPreference, QVariant());
}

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
    EXPECT_EQ(QUShelfCreationSheetWindowController::friendShortNameForPerson(std::nullopt), QStringLiteral("friend"));
}

TEST_F(ShelfSheetTest, EveryControlHasAnAccessibleName)
{
    QPointer<QUShelfCreationSheetWindowController> sheet = create();
    ASSERT_TRUE(sheet);
    for (const char* pane : {"shelf", "smartShelf", "friend"}) {
        SCOPED_TRACE(pane);
        choosePane(sheet, QString::fromLatin1(pane));
        for (QWidget* widget : sheet->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
                || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget);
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
    choosePane(sheet, QStringLiteral("smartShelf"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child<QWidget>(sheet, QStringLiteral("queryRow0.value")))
                  ->text(QAccessible::Name),
              QStringLiteral("Value"));
}

}  // namespace
