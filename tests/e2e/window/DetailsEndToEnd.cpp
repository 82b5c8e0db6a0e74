/*
 * Runs the whole application inside the test process and edits items in its details pane with
 * synthetic clicks and key presses. The test points the environment at the home MainRoad provides,
 * starts runApplication and queues one callback, which wraps road and window in a Session and
 * plays two scenarios. The first makes two books and edits one of them; the second selects the
 * titles the first left behind, so their order is fixed. Results are read from the live objects
 * and from the stored database, which is queried once more after the application has returned.
 */
#include "ApplicationMain.h"
#include "ArrayControllerItemModel.h"
#include "BKDetailTextField.h"
#include "EndOfEventHook.h"
#include "KeyPathBinding.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "MainRoad.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUMediaArrayController.h"
#include "QUMediumKeyPathHolder.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// Limit for each wait in this file, in milliseconds: 60000 is one minute. A condition that never
// comes true fails its assertion after that time instead of hanging the run.
constexpr int WaitMs = 60000;
const QString EditAction = QStringLiteral("editSelectedMedium:");
// Serves twice: as the object name by which the field is found and as the key read from the items
// with valueForKey.
const QString PublishersKey = QStringLiteral("publishersCompositeString");

// The user's library and window, as the steps below see them.
struct Session {
    // Neither reference is owned. The road lives in the test body and the window belongs to the
    // running application, so a Session must stay within the callback that makes it.
    MainRoad& road;
    LibraryWindow& window;

    QTableView* table() const { return window.mediumTable(); }
    ArrayControllerItemModel* model() const { return window.mediaHelper()->itemModel(); }
    // Gives null when no descendant of that class has the name; typeInto asserts on this before it
    // touches the field.
    BKDetailTextField* field(const QString& name) const { return window.findChild<BKDetailTextField*>(name); }

    // Makes an item over the bus, as a script would, without blocking the
    // window that answers it.
    bool makeBook(const QString& title)
    {
        QProcess gdbus;
        // The child process gets the road's environment, so gdbus looks for the session bus and
        // home of this run and not those of the developer's login.
        gdbus.setProcessEnvironment(road.environment());
        // The title is pasted between single quotes into GVariant text: First Book becomes
        // {'title': <'First Book'>}. Titles passed here must therefore hold no quote or backslash.
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), ServiceName,
                     QStringLiteral("--object-path"), DocumentPath, QStringLiteral("--method"),
                     DocumentInterface + QStringLiteral(".Make"), QStringLiteral("book"), QStringLiteral("/"),
                     QStringLiteral("/"), QStringLiteral("{'title': <'%1'>}").arg(title)});
        // The window answers the call on this same thread, so waitForFinished would hold up the
        // reply that gdbus is waiting for. Success also needs exit code 0, as gdbus exits with
        // another code when the call returns an error.
        return testsupport::eventually([&] { return gdbus.state() == QProcess::NotRunning; }, WaitMs)
            && gdbus.exitCode() == 0;
    }
    QRect rowRect(const QString& title) const
    {
        const int column = model()->columnOfKeyPath(QStringLiteral("title"));
        // The first row in model order wins if two share a title. The index comes from the model
        // and is measured by the table, so the table must be showing this very model.
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QModelIndex index = model()->index(row, column);
            if (index.data().toString() == title)
                return table()->visualRect(index);
        }
        return {};
    }
    bool click(const QString& title, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect rect = rowRect(title);
        // A null rectangle means that no row has the title. Its centre would lie near the
        // viewport's top left corner, where the click could select some other row.
        if (rect.isNull())
            return false;
        // visualRect gives viewport coordinates, and an item view takes its mouse events there, so
        // the click goes to the viewport and not to the table itself.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, rect.center());
        return true;
    }
    // Read from the array controller and not from the table's selection model, so a check on it
    // also shows that the click got through to the controller.
    QList<ManagedObject*> selected() const
    {
        return window.mediaHelper()->shelfMediaArrayController()->selectedObjects();
    }
    // The title field stands for the whole pane: edit mode counts as on while that field is
    // editable.
    bool editing() const { return field(QStringLiteral("titleTextField"))->isEditable(); }
    bool startEditing()
    {
        // As the menu item does: its menu validates it as it opens.
        if (!window.actions()->perform(EditAction))
            return false;
        // The action may return before the pane has changed over, so success means that the title
        // field has become editable.
        return testsupport::eventually([&] { return editing(); }, WaitMs);
    }
    // The steps run inside one event of the main loop; each user action
    // ends its event here, as it would between real key presses.
    static void endOfUserEvent() { EndOfEventHook::runNow(); }
    // Clicks into a field, replaces its text by typing and leaves it with `key`.
    void typeInto(const QString& name, const QString& text, Qt::Key key)
    {
        BKDetailTextField* target = field(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(testsupport::eventually([&] { return target->isVisible() && target->isEditable(); }, WaitMs))
            << name.toStdString();
        // A point four pixels in from the corner lies inside even a one-line field; the click
        // gives the field the focus, as a user would.
        QTest::mouseClick(target->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
        // Selecting all first makes the typed text replace the old value instead of being inserted
        // into it.
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(target, text);
        // The key decides what follows: Tab moves on with edit mode still on, while Return ends
        // it.
        QTest::keyClick(target, key);
        endOfUserEvent();
    }
    // Presses Tab from the field that has the focus until `name` has it.
    bool tabTo(const QString& name, QStringList* visited = nullptr)
    {
        // The limit of 40 stops the walk when the chain of fields never reaches `name`. The focus
        // is tested before the key is sent, so no Tab is pressed if the field already has it.
        for (int i = 0; i < 40; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // Records each stop as object name and class, such as
            // titleTextField/BKDetailTextField, so a failed walk can print its route.
            if (visited)
                visited->append(focus
                                    ? focus->objectName() + u'/' + QString::fromLatin1(focus->metaObject()->className())
                                    : QStringLiteral("none"));
            if (focus && focus->objectName() == name)
                return true;
            QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
        }
        return false;
    }
    QString storedColumn(const QString& column, const QString& uuid)
    {
        // ifnull turns an unset column into the word NULL, which the callers compare with;
        // otherwise it would read as empty text.
        return road
            .query(QStringLiteral("SELECT ifnull(%1, 'NULL') FROM AbstractManagedObject WHERE uuidString = '%2'")
                       .arg(column, uuid))
            .value(0);
    }
};

// Leaves the library holding Edited Title, its date undone, and Second Book. editTwoItemsAtOnce
// clicks on exactly those two titles.
void editTitleAndDate(Session& s)
{
    ASSERT_TRUE(s.makeBook(QStringLiteral("First Book")));
    ASSERT_TRUE(s.makeBook(QStringLiteral("Second Book")));
    ASSERT_TRUE(testsupport::eventually([&] { return s.model()->rowCount() == 2; }, WaitMs));

    ASSERT_TRUE(s.click(QStringLiteral("First Book")));
    ASSERT_EQ(s.selected().size(), 1);
    // The title is about to change, so the item is followed by its uuid from here on.
    const QString uuid = s.selected().first()->valueForKey(QStringLiteral("uuidString")).toString();
    ASSERT_TRUE(s.startEditing());
    ASSERT_TRUE(testsupport::eventually([&] { return s.field(QStringLiteral("publishDate"))->isVisible(); }, WaitMs))
        << "an empty date shows while editing";
    s.typeInto(QStringLiteral("titleTextField"), QStringLiteral("Edited Title"), Qt::Key_Tab);
    // Leaving the field committed and saved the title, as a step of its own.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return s.road.itemsTitled(QStringLiteral("Edited Title")) == QStringList{uuid}; }, WaitMs));
    QStringList visited;
    ASSERT_TRUE(s.tabTo(QStringLiteral("publishDate"), &visited)) << visited.join(u' ').toStdString();
    // tabTo has just confirmed that publishDate has the focus, so the keys go to whatever widget
    // has it, as real typing would.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1999-05-17"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Session::endOfUserEvent();
    EXPECT_TRUE(testsupport::eventually([&] { return !s.editing(); }, WaitMs)) << "Return leaves edit mode";

    // Each committed edit was saved: the store and the metadata file have them.
    EXPECT_TRUE(
        testsupport::eventually([&] { return s.storedColumn(QStringLiteral("publishDate"), uuid) != "NULL"; }, WaitMs));
    const QString metadata = s.road.waitForMetadataFile(uuid, QStringLiteral("quindle2book"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>Edited Title</string>"))) << metadata.toStdString();

    // One undo takes back the date, and only the date.
    ASSERT_TRUE(s.window.actions()->perform(QStringLiteral("undo:")));
    // Undo is a user action too, so its event is ended before the store is asked about the date.
    Session::endOfUserEvent();
    EXPECT_TRUE(
        testsupport::eventually([&] { return s.storedColumn(QStringLiteral("publishDate"), uuid) == "NULL"; }, WaitMs));
    // Finding the new title still under the same uuid shows that undo went back one step and not
    // two.
    EXPECT_EQ(s.road.itemsTitled(QStringLiteral("Edited Title")), QStringList{uuid});
}

void editTwoItemsAtOnce(Session& s)
{
    // The publishers differ so that the pair has no common value to show, and so that undo has two
    // distinct values to put back.
    const struct {
        QString title;
        QString publisher;
    } items[] = {{QStringLiteral("Edited Title"), QStringLiteral("Ace")},
                 {QStringLiteral("Second Book"), QStringLiteral("Tor")}};
    for (const auto& item : items) {
        ASSERT_TRUE(s.click(item.title));
        ASSERT_TRUE(s.startEditing());
        s.typeInto(PublishersKey, item.publisher, Qt::Key_Return);
        ASSERT_TRUE(testsupport::eventually([&] { return !s.editing(); }, WaitMs));
    }
    ASSERT_TRUE(s.click(items[0].title));
    // Control adds the second row to the selection; a plain click would replace the first.
    ASSERT_TRUE(s.click(items[1].title, Qt::ControlModifier));
    ASSERT_EQ(s.selected().size(), 2);
    BKDetailTextField* publishers = s.field(PublishersKey);
    EXPECT_TRUE(testsupport::eventually([&] { return publishers->isVisible(); }, WaitMs));
    // With Ace and Tor both selected the field holds no text of its own, and the placeholder tells
    // of the several values.
    EXPECT_TRUE(publishers->toPlainText().isEmpty());
    EXPECT_EQ(publishers->placeholderText(),
              QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(PublishersKey));
    // The commands catch up with a selection once the window has shown it.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return s.window.actions()->action(EditAction)->text() == QStringLiteral("Edit Items"); }, WaitMs))
        << s.window.actions()->action(EditAction)->text().toStdString();

    ASSERT_TRUE(s.startEditing());
    s.typeInto(PublishersKey, QStringLiteral("Orbit"), Qt::Key_Return);
    // Asks the selected objects in memory and not the store, afresh at each call.
    const auto publishersOfSelection = [&s] {
        QStringList values;
        for (ManagedObject* object : s.selected())
            values.append(object->valueForKey(PublishersKey).toString());
        return values;
    };
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            return publishersOfSelection() == QStringList{QStringLiteral("Orbit"), QStringLiteral("Orbit")};
        },
        WaitMs));
    ASSERT_TRUE(s.window.actions()->perform(QStringLiteral("undo:")));
    Session::endOfUserEvent();
    QStringList restored = publishersOfSelection();
    // The order of the selected objects is not under test, so Tor, Ace passes as well as Ace, Tor.
    // Both must come back from the one undo above.
    restored.sort();
    EXPECT_EQ(restored, (QStringList{QStringLiteral("Ace"), QStringLiteral("Tor")}));
}

}  // namespace

TEST(DetailsEndToEnd, EditsInThePaneAreSavedWrittenOutAndUndoneAStepAtATime)
{
    for (const char* program : {"gdbus", "sqlite3", "plistutil"}) {
        ASSERT_TRUE(testsupport::haveProgram(QString::fromLatin1(program)))
            << "needs " << program << " (scripts/setup installs it)";
    }
    MainRoad road;
    const QProcessEnvironment environment = road.environment();
    // Set before runApplication because the application runs in this process and takes its
    // directories from these variables.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());

    QByteArray programName("quindle-library-2");
    // Laid out like the arguments of main: a writable name, then a null that the count of 1 leaves
    // out. The storage outlives the call.
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&road](LibraryWindow& window) {
        // A zero timer holds the steps back until the main loop is running, which their waits
        // depend on. With the window as context the callback is dropped if the window goes first.
        QTimer::singleShot(0, &window, [&road, &window] {
            Session session{road, window};
            window.resize(1100, 700);
            editTitleAndDate(session);
            // A fatal assertion returns from its own function alone, so the second scenario is
            // skipped here by hand. The close below is still reached, which lets runApplication
            // return.
            if (!::testing::Test::HasFatalFailure())
                editTwoItemsAtOnce(session);
            window.close();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
