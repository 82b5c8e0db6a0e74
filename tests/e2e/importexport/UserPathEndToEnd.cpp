#include "ArrayControllerItemModel.h"
#include "ImportDriving.h"
#include "InProcessApplication.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "QUCoverView.h"
#include "QULightBlueSegmentedControl.h"
#include "QUMediaTableView.h"
#include "QUShelfOutlineView.h"
#include "ShelvesTreeModel.h"
#include "WindowDriving.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace e2e;

constexpr int Books = 20000;
// The source list's row of the whole library.
const QString LibraryRow = QStringLiteral("LIBRARY");
// Far more than the import needs under the sanitizers.
constexpr int ImportWaitMs = 120000;

// Each title holds one word of each list, the row number picking them, so
// that how many titles hold a word is known: no author or publisher holds
// any of them.
const QStringList Nouns{QStringLiteral("Harbour"), QStringLiteral("Lantern"), QStringLiteral("Orchid"),
                        QStringLiteral("Glacier"), QStringLiteral("Meadow")};
const QStringList Colours{QStringLiteral("Saffron"), QStringLiteral("Cobalt"), QStringLiteral("Umber"),
                          QStringLiteral("Viridian"), QStringLiteral("Crimson"), QStringLiteral("Ochre"),
                          QStringLiteral("Teal")};
const QStringList Authors{QStringLiteral("Ada Brennan"), QStringLiteral("Kemal Sato"), QStringLiteral("Ines Novak"),
                          QStringLiteral("Pavel Quinn")};

QString titleOf(int row)
{
    return Nouns.at(row % Nouns.size()) + u' ' + Colours.at(row % Colours.size()) + QStringLiteral(" number ")
        + QString::number(row);
}

QString writeBooks(const QString& folder)
{
    QByteArray csv = "Title,Author,Publisher,Publish Date\r\n";
    for (int row = 0; row < Books; ++row) {
        csv += (titleOf(row) + u',' + Authors.at(row % Authors.size()) + QStringLiteral(",Salt Press,")
                + QString::number(1950 + row % 70) + QStringLiteral("\r\n"))
                   .toUtf8();
    }
    const QString path = folder + QStringLiteral("/books.csv");
    EXPECT_TRUE(testsupport::writeFile(path, csv));
    return path;
}

int titlesHolding(const QString& word)
{
    int count = 0;
    for (int row = 0; row < Books; ++row)
        count += titleOf(row).contains(word) ? 1 : 0;
    return count;
}

bool importRunning()
{
    return openWindow<QDialog>(QStringLiteral("progressPanel")) != nullptr;
}

// The titles the item table shows, read through its model.
// Every title shown holds `word`, and as many are shown as hold it.
void expectTableShowsTitlesHolding(LibraryWindow& window, const QString& word)
{
    const QStringList titles = tableTitles(window);
    EXPECT_EQ(titles.size(), titlesHolding(word)) << word.toStdString();
    const auto stray = std::find_if(titles.cbegin(), titles.cend(), [&](const QString& t) { return !t.contains(word); });
    EXPECT_TRUE(stray == titles.cend()) << word.toStdString() << " shows " << stray->toStdString();
}

void typeSearch(LibraryWindow& window, const QString& words)
{
    QLineEdit* field = window.searchField();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, words);
}

// A smart shelf of the titles holding `word`, made with the Create Shelf
// sheet; it is named by its rule.
void addSmartShelf(LibraryWindow& window, const QString& word)
{
    QAction* create = menuItem(window, QStringLiteral("Create Shelf"));
    ASSERT_NE(create, nullptr);
    create->trigger();
    ASSERT_TRUE(testsupport::eventually([] { return control<QToolButton>(QStringLiteral("smartShelf")) != nullptr; },
                                        ImportWaitMs));
    QTest::mouseClick(control<QToolButton>(QStringLiteral("smartShelf")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually(
        [] { return control<QLineEdit>(QStringLiteral("queryRow0.value")) != nullptr; }, ImportWaitMs));
    QTest::keyClicks(control<QLineEdit>(QStringLiteral("queryRow0.value")), word);
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addSmartShelf")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, ImportWaitMs));
}

}  // namespace

// A large text imported through the Import sheet while the window shows:
// when the progress panel has gone, every view of the window shows the
// new items, and a search typed while the import ran holds every match,
// those imported after it was typed included.
TEST(UserPathEndToEnd, ALargeImportShowsInEveryViewAndInASearchTypedWhileItRan)
{
    MainRoad road;
    const QString source = writeBooks(road.temporaryFolder());
    const QString typedDuring = QStringLiteral("Lantern");
    const QString smartWord = QStringLiteral("Cobalt");
    const QString smartShelf = QStringLiteral("Title contains ") + smartWord;
    bool typedWhileRunning = false;

    const int status = runApplicationIn(road, [&](LibraryWindow& window) {
        addSmartShelf(window, smartWord);
        clickSourceListRow(window, LibraryRow);
        importText(window, source);
        // Typed once the first rows have come, while the panel is still up.
        ASSERT_TRUE(testsupport::eventually(
            [&] { return !importRunning() || window.mediumTable()->model()->rowCount() > 0; }, ImportWaitMs));
        typedWhileRunning = importRunning() && window.mediumTable()->model()->rowCount() < Books;
        typeSearch(window, typedDuring);
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, ImportWaitMs)) << "the import ends";

        // Nothing left to wait for: what shows now is what the user sees
        // once the panel has gone.
        QCoreApplication::processEvents();
        expectTableShowsTitlesHolding(window, typedDuring);

        const QMap<QString, qint64> counts = sourceListCounts(window);
        // The library's own row, and the shelf of its books that the
        // import made appear.
        EXPECT_EQ(counts.value(LibraryRow), Books) << QStringList(counts.keys()).join(u',').toStdString();
        EXPECT_EQ(counts.value(QStringLiteral("Books")), Books);
        EXPECT_EQ(counts.value(smartShelf), titlesHolding(smartWord));

        // The search field, cleared and typed again.
        typeSearch(window, QString());
        EXPECT_TRUE(testsupport::eventually([&] { return tableTitles(window).size() == Books; }, ImportWaitMs))
            << tableTitles(window).size();
        typeSearch(window, QStringLiteral("Saffron"));
        ASSERT_TRUE(testsupport::eventually([&] { return tableTitles(window).size() == titlesHolding(QStringLiteral("Saffron")); },
                                            ImportWaitMs));
        expectTableShowsTitlesHolding(window, QStringLiteral("Saffron"));
        typeSearch(window, QString());

        // The smart shelf, chosen in the source list.
        clickSourceListRow(window, smartShelf);
        EXPECT_TRUE(testsupport::eventually(
            [&] { return tableTitles(window).size() == titlesHolding(smartWord); }, ImportWaitMs))
            << tableTitles(window).size();
        expectTableShowsTitlesHolding(window, smartWord);

        // The bookshelf, switched to with the view mode's Covers segment,
        // over the whole library.
        clickSourceListRow(window, LibraryRow);
        QULightBlueSegmentedControl* mode = window.viewModeSwitch();
        QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(mode->width() * 3 / 4, mode->height() / 2));
        QUCoverView* shelf = window.coverView();
        ASSERT_TRUE(testsupport::eventually([&] { return shelf->isVisible() && shelf->coverCount() == Books; },
                                            ImportWaitMs))
            << shelf->coverCount();
        QStringList covers;
        for (qsizetype index = 0; index < shelf->coverCount(); ++index)
            covers.append(shelf->titleAt(index));
        covers.sort();
        QStringList expected;
        for (int row = 0; row < Books; ++row)
            expected.append(titleOf(row));
        expected.sort();
        EXPECT_EQ(covers, expected);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    EXPECT_TRUE(typedWhileRunning) << "the search was typed after the import had ended";
}
