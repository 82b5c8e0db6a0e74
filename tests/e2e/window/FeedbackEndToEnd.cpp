/*
 * Runs the application in the test process and plays one long visit to it: numbers typed into the
 * scan field, a search, Preferences and Help. The steps share one library and build on each other,
 * so the later counts hold only in this order: the looked-up movie is the first title and the item
 * inserted by hand the second. What the user would see is read from the notice and the table, what
 * would be said aloud from a spy on the document's signal, and the address Help opens from an
 * object that takes the browser's place.
 */
#include "ApplicationMain.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUSheetWindowController.h"
#include "ScanFieldNotice.h"
#include "UserDefaults.h"
#include "WindowDriving.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace e2e;

constexpr int WaitMs = 60000;

// Stands in for the desktop's browser: keeps the addresses it was asked to
// open.
class Opener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must stay a slot named open with a QUrl argument, since QDesktopServices calls it by that
    // name.
    void open(const QUrl& url) { opened.append(url); }
};

// Reads the model and not the painted rows, so titles scrolled out of view count too. Without a
// model or a Title column the list is empty.
QStringList titlesShown(QTableView* table)
{
    QStringList titles;
    const QAbstractItemModel* model = table->model();
    for (int column = 0; model && column < model->columnCount(); ++column) {
        // The column is found by its heading, so the helper does not depend on where the column
        // stands.
        if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Title"))
            continue;
        for (int row = 0; row < model->rowCount(); ++row)
            titles.append(model->index(row, column).data().toString());
    }
    return titles;
}

QStringList titlesSelected(QTableView* table)
{
    QStringList titles;
    const QAbstractItemModel* model = table->model();
    for (int column = 0; model && column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Title"))
            continue;
        // selectedRows gives one index for each fully selected row, so a title is not repeated for
        // every cell of its row.
        for (const QModelIndex& row : table->selectionModel()->selectedRows(column))
            titles.append(row.data().toString());
    }
    return titles;
}

void typeNumber(LibraryWindow& window, const QString& number)
{
    // Clears what an earlier step left. After the lone 0 typed below to dismiss a notice, the next
    // number would otherwise be entered as 04006381333931.
    window.scanField()->clear();
    QTest::keyClicks(window.scanField(), number);
    QTest::keyClick(window.scanField(), Qt::Key_Return);
}

// What a new user meets typing numbers: refusals say why under the field,
// a lookup that finds nothing says so there too, an item already in the
// library is selected instead of looked up again, the Numbers search finds
// a UPC as printed, and Help opens the guide that ships with the program.
void useTheWindow(MainRoad& road, LibraryWindow& window)
{
    auto* table = window.findChild<QTableView*>(QStringLiteral("mediumTable"));
    ASSERT_NE(table, nullptr);
    ScanFieldNotice* notice = window.scanFieldNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("Number Notice"));
    // Said aloud too, for a user scanning away from the screen.
    QSignalSpy spoken(window.document(), &LibraryDocument::spoke);
    // Searches everything spoken since the spy was made, not just the latest message. This works
    // because each message checked contains its own number or text.
    const auto wasSpoken = [&spoken](const QString& message) {
        return std::any_of(spoken.cbegin(), spoken.cend(),
                           [&message](const QList<QVariant>& arguments) { return arguments.value(0) == message; });
    };

    // Refused with the reason, nothing looked up.
    const struct {
        // In the first row the weighted sum of the first twelve digits is 93, so the check digit
        // would have to be 7, not 8. The last row has a correct one, 2 plus 8 being 10, and is
        // refused all the same.
        const char* typed;
        const char* said;
    } refusals[] = {
        {"9780306406158", "The check digit of 9780306406158 is wrong."},
        {"hello there", "hello there is not a UPC, EAN, ISBN or catalogue number."},
        {"abc", "abc is not a UPC, EAN, ISBN or catalogue number."},
        {"2000000000008", "2000000000008 is not a UPC, EAN, ISBN or catalogue number."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.typed);
        typeNumber(window, QString::fromLatin1(refusal.typed));
        // Waits for the exact text, as the notice of the previous refusal may still be showing
        // when the next number is entered.
        ASSERT_TRUE(testsupport::eventually(
            [&] { return notice->message() == QString::fromLatin1(refusal.said) && notice->isVisible(); }, WaitMs))
            << notice->message().toStdString();
        // The field's own position is relative to its parent, so its top is mapped into the window
        // before the two heights are compared.
        EXPECT_GT(notice->geometry().top(), window.scanField()->mapTo(&window, QPoint(0, 0)).y()) << "under the field";
        EXPECT_TRUE(wasSpoken(QString::fromLatin1(refusal.said)));
        EXPECT_EQ(road.jobCount(), 0);
    }
    // Typing again takes the message away.
    QTest::keyClicks(window.scanField(), QStringLiteral("0"));
    // Checked without a wait: the notice has to go while the key press is being handled.
    EXPECT_FALSE(notice->isVisible());

    // A number no catalogue knows: the window says nothing was found.
    typeNumber(window, QStringLiteral("4006381333931"));
    // The check digit is right, 89 plus 1 being 90, so this number passes the test of its form and
    // goes on to a lookup.
    ASSERT_TRUE(
        testsupport::eventually([&] { return notice->message().contains(QStringLiteral("4006381333931")); }, WaitMs))
        << notice->message().toStdString();
    EXPECT_TRUE(notice->message().startsWith(QStringLiteral("Nothing was found for 4006381333931.")))
        << notice->message().toStdString();
    EXPECT_TRUE(wasSpoken(notice->message()));

    // A movie looked up, then found by the 12 digits on its package.
    typeNumber(window, MovieUPC);
    ASSERT_TRUE(testsupport::eventually([&] { return titlesShown(table).contains(MovieTitle); }, WaitMs));
    // Categories are picked by their position in the menu, so a change in the menu's order changes
    // what is searched here.
    window.searchCategoryMenu()->actions().at(2)->trigger();  // Numbers
    QTest::keyClicks(window.searchField(), MovieUPC);
    ASSERT_TRUE(testsupport::eventually([&] { return titlesShown(table) == QStringList{MovieTitle}; }, WaitMs))
        << titlesShown(table).join(u'|').toStdString();
    // The search text and category are both put back, or the filter would hide the imported item
    // from the counts that follow.
    window.searchField()->clear();
    window.searchCategoryMenu()->actions().at(0)->trigger();

    // An item imported from a file, known by its ISBN alone: its ISBN-13
    // selects it, and nothing is looked up or added.
    LibraryDocument* document = window.document();
    auto* imported =
        dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    // The cast gives null if the context makes some other class for this entity.
    ASSERT_NE(imported, nullptr);
    // setValueForKey takes the value first and the key second.
    imported->setValueForKey(QStringLiteral("Book"), QStringLiteral("type"));
    imported->setValueForKey(QStringLiteral("An Imported Guide"), QStringLiteral("title"));
    // An ISBN-10 that shares the nine digits 014143951 with the ISBN-13 typed below. The two
    // differ in the 978 prefix and the check digit, so plain text comparison would not match them.
    imported->setValueForKey(QStringLiteral("0141439513"), QStringLiteral("isbn"));
    imported->setToOne(document->library(), QStringLiteral("rootShelf"));
    // Saved at once, so that the item is in the store as well as in memory before its number is
    // typed.
    ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    // Two titles: the movie and the imported item.
    ASSERT_TRUE(testsupport::eventually([&] { return titlesShown(table).size() == 2; }, WaitMs));
    typeNumber(window, QStringLiteral("9780141439518"));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return titlesSelected(table) == QStringList{QStringLiteral("An Imported Guide")}; }, WaitMs))
        << titlesSelected(table).join(u'|').toStdString();
    EXPECT_EQ(titlesShown(table).size(), 2);
    // The table could hide a second copy, so the store is asked as well.
    EXPECT_EQ(road.itemsTitled(QStringLiteral("An Imported Guide")).size(), 1);

    // Preferences opens at the size of its pane's layout, and keeps to it
    // through every pane.
    QAction* preferences = menuItem(window, QStringLiteral("Preferences\u2026"));
    ASSERT_NE(preferences, nullptr);
    preferences->trigger();
    QUSheetWindowController* sheet = nullptr;
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            // Triggering the action hands back no window, so it is looked for among the top-level
            // widgets. One that exists but is hidden does not count.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("QUPreferences") && widget->isVisible())
                    sheet = qobject_cast<QUSheetWindowController*>(widget);
            }
            return sheet != nullptr;
        },
        WaitMs));
    // The toolbar takes its height from the same window: a pane needing 400 by 300 under a toolbar
    // 50 high needs at least 400 by 350. The selected pane is asked for at each call, so the check
    // follows a change of pane.
    const auto fits = [sheet] {
        const QWidget* pane = sheet->selectedView();
        const QSize least = pane->minimumSizeHint() + QSize(0, sheet->toolbar()->sizeHint().height());
        return sheet->width() >= least.width() && sheet->height() >= least.height();
    };
    EXPECT_TRUE(fits()) << sheet->width() << "x" << sheet->height();
    QStringList panes = sheet->toolbarSelectableItemIdentifiers();
    // Coming back to the first pane is tested too: panes A, B, C are visited as A, B, C, A.
    panes.append(panes.first());
    for (const QString& pane : std::as_const(panes)) {
        SCOPED_TRACE(pane.toStdString());
        sheet->setSelectedIdentifier(pane);
        EXPECT_TRUE(fits()) << sheet->width() << "x" << sheet->height();
    }
    sheet->reject();

    // Help opens the guide in the desktop's browser.
    Opener opener;
    // Replaces the handling of file addresses for the whole process, so it is taken off again
    // below, before the local opener is destroyed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    QAction* help = menuItem(window, QStringLiteral("Quindle Library 2 Help"));
    ASSERT_NE(help, nullptr);
    help->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Read right after the trigger, without a wait, so the address must be handed over while the
    // action runs. A second opening would fail here too.
    ASSERT_EQ(opener.opened.size(), 1);
    const QString guide = QString::fromUtf8(testsupport::readFile(opener.opened.first().toLocalFile()));
    for (const char* part : {"<h1>Quindle Library 2 Help</h1>", "First steps", "Scanning", "Shelves and smart shelves",
                             "Loans", "Import and export", "Backups", "Where your data lives"})
        EXPECT_TRUE(guide.contains(QString::fromUtf8(part))) << part;
}

TEST(FeedbackEndToEnd, NumbersAreRefusedWithTheirReasonOrFoundInTheLibraryAndHelpOpensTheGuide)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // The import can fail with fatal assertions inside MainRoad; this macro makes such a failure
    // end the test here.
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    road.enterHome();
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&road](LibraryWindow& window) {
        // The steps read titles from the table, so list mode is switched on before they run.
        UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
        QTimer::singleShot(0, &window, [&road, &window] {
            useTheWindow(road, window);
            window.close();
        });
    });
    EXPECT_EQ(status, 0);
}

}  // namespace

#include "FeedbackEndToEnd.moc"
