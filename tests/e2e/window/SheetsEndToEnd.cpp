/*
 * Runs the real application inside the test process, works its sheets with simulated keys and
 * clicks, and afterwards asks the saved database what arrived. The catalogue is imported first,
 * and the title to search for is taken from the same file. Sheets open and close through the event
 * loop, so the helpers look widgets up by object name and wait with eventually before they touch
 * the next one. Closing the window ends the application, and only then do the queries run.
 */
#include "ApplicationMain.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "WindowDriving.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// The limit handed to each single wait, one minute, so several slow steps in a row can take longer
// in total.
constexpr int WaitMs = 60000;

// Takes a button named "cancel" as the sign of an open sheet, which lets one check serve the
// shelf, smart shelf and search sheets.
bool anySheetOpen()
{
    return control<QPushButton>(QStringLiteral("cancel")) != nullptr;
}

// A failed ASSERT leaves only this function: the caller still goes on to addBySearch and closes
// the window, so the application ends.
void addShelves(LibraryWindow& window)
{
    QAction* create = menuItem(window, QStringLiteral("Create Shelf"));
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());

    // A shelf by name.
    create->trigger();
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QLineEdit>(QStringLiteral("shelfName")) != nullptr; }, WaitMs));
    QTest::keyClicks(control<QLineEdit>(QStringLiteral("shelfName")), QStringLiteral("Garage"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addShelf")), Qt::LeftButton);
    // The first sheet must be gone before the action is triggered again, or the next lookups could
    // meet its widgets.
    ASSERT_TRUE(testsupport::eventually([] { return !anySheetOpen(); }, WaitMs));

    // A smart shelf by a title rule, under the name the rule gives it.
    create->trigger();
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QToolButton>(QStringLiteral("smartShelf")) != nullptr; }, WaitMs));
    QTest::mouseClick(control<QToolButton>(QStringLiteral("smartShelf")), Qt::LeftButton);
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QComboBox>(QStringLiteral("queryRow0.key")) != nullptr; }, WaitMs));
    // The test never picks a key itself, so the rule typed below depends on "Title" being
    // preselected.
    EXPECT_EQ(control<QComboBox>(QStringLiteral("queryRow0.key"))->currentText(), QStringLiteral("Title"));
    QTest::keyClicks(control<QLineEdit>(QStringLiteral("queryRow0.value")), QStringLiteral("Dune"));
    // The name field stays empty. Its placeholder is the name the shelf is saved under, and the
    // test looks for the same text in the database.
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("smartShelfName"))->placeholderText(),
              QStringLiteral("Title contains Dune"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addSmartShelf")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([] { return !anySheetOpen(); }, WaitMs));
}

// The title of the first book of the catalogue file.
QString bookTitle(const QString& productsPath)
{
    QFile file(productsPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    while (!file.atEnd()) {
        // Each line is a JSON document of its own. A line that does not parse gives an empty
        // object, has no productGroup and is passed over.
        const QJsonObject product = QJsonDocument::fromJson(file.readLine()).object();
        if (product.value(QStringLiteral("productGroup")).toString() == QStringLiteral("Book"))
            return product.value(QStringLiteral("title")).toString();
    }
    return {};
}

// Adds the catalogue's book found by words of its title; then words that
// match nothing say so.
void addBySearch(LibraryWindow& window, const QString& keywords)
{
    QAction* add = menuItem(window, QStringLiteral("Add by Search…"));
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    ASSERT_TRUE(testsupport::eventually([] { return control<QLineEdit>(QStringLiteral("keywordsString")) != nullptr; },
                                        WaitMs));
    auto* field = control<QLineEdit>(QStringLiteral("keywordsString"));
    auto* find = control<QPushButton>(QStringLiteral("findMatchingItems"));
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->accessibleName(), QStringLiteral("Find Books"));

    QTest::keyClicks(field, QStringLiteral("qqqzzzxxxnonsense"));
    QTest::mouseClick(find, Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually(
        [] {
            auto* label = control<QLabel>(QStringLiteral("noResultsLabel"));
            return label && label->text() == QStringLiteral("No results found.");
        },
        WaitMs));
    // A click on a disabled button does nothing, so the second search would be lost without this
    // wait.
    ASSERT_TRUE(testsupport::eventually([find] { return find->isEnabled(); }, WaitMs)) << "Find works again";

    // keyClicks adds to the text already there, so the nonsense words have to go first.
    field->clear();
    QTest::keyClicks(field, keywords);
    QTest::mouseClick(find, Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually(
        [] { return control<QWidget>(QStringLiteral("disambiguationRow0")) != nullptr; }, WaitMs));
    EXPECT_EQ(control<QLabel>(QStringLiteral("noResultsLabel")), nullptr) << "matches hide the text";
    QWidget* first = control<QWidget>(QStringLiteral("disambiguationRow0"));
    // Clicks near the right edge instead of the default centre: a row 300 wide and 40 high is hit
    // at (296, 20).
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 4, first->height() / 2));
    auto* ok = control<QPushButton>(QStringLiteral("ok"));
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->isEnabled()) << "a chosen match can be added";
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([] { return !anySheetOpen(); }, WaitMs));
}

}  // namespace

TEST(SheetsEndToEnd, ShelvesAndAnItemFoundBySearchAreSaved)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // The variable can name another catalogue, which is why the title is read from the file and
    // not written into the test.
    const QString productsPath = qEnvironmentVariableIsSet("QL_E2E_PRODUCTS")
        ? qEnvironmentVariable("QL_E2E_PRODUCTS")
        : testsupport::dataPath(QStringLiteral("e2e/products.jsonl"));
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue(productsPath));
    const QString title = bookTitle(productsPath);
    ASSERT_FALSE(title.isEmpty()) << "no book in " << productsPath.toStdString();
    const QProcessEnvironment environment = road.environment();
    // The application runs in this process, so the folders of the import have to be put into its
    // own environment before it starts.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());

    // QApplication keeps referring to argc and argv, so these three variables must outlive the
    // run.
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&title](LibraryWindow& window) {
        // The zero timer lets this callback return first; the steps then run from the event loop,
        // which the waits and the closing need.
        QTimer::singleShot(0, &window, [&window, &title] {
            addShelves(window);
            addBySearch(window, title);
            window.close();
        });
    });
    EXPECT_EQ(status, 0);

    // Objects of different entities share one table and differ by the number in Z_ENT.
    // Z_PRIMARYKEY translates an entity's name into that number.
    const auto shelvesOf = [&road](const QString& entity) {
        return road.query(QStringLiteral("SELECT t.name FROM AbstractManagedObject AS t "
                                         "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                         "WHERE k.Z_NAME = '%1' ORDER BY t.name")
                              .arg(entity));
    };
    EXPECT_TRUE(shelvesOf(QStringLiteral("YourShelf")).contains(QStringLiteral("Garage")))
        << shelvesOf(QStringLiteral("YourShelf")).join(u',').toStdString();
    EXPECT_TRUE(shelvesOf(QStringLiteral("SmartShelf")).contains(QStringLiteral("Title contains Dune")))
        << shelvesOf(QStringLiteral("SmartShelf")).join(u',').toStdString();
    EXPECT_FALSE(road.itemsTitled(title).isEmpty()) << "not added: " << title.toStdString();
    // count(*) yields one row even when nothing matches, so the expected result is a list holding
    // "0", not an empty list.
    EXPECT_EQ(road.query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t "
                                        "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                        "WHERE k.Z_NAME = 'MediaDataFetcher' AND t.fetchType = '%1'")
                             .arg(QStringLiteral("fetchDisambiguatingMedia"))),
              QStringList{QStringLiteral("0")})
        << "no keyword job is left";
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
