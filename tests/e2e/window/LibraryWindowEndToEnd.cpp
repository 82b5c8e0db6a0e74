/*
 * Runs the application in the test process, scans two products into an empty library and then
 * sorts, selects and searches them. Expected titles come from the same product file that is
 * imported as the catalogue, so numbers and file can be exchanged through the environment. The
 * table is read through the accessibility layer, while the source list's count and the selection
 * come from their models. Small helpers work out the expected sort order and search words from the
 * titles, and the database is queried once the application has ended.
 */
#include "ApplicationMain.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "ShelvesTreeModel.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleTableInterface>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

constexpr int WaitMs = 60000;

// A product of the catalogue file: the number scanned and its title.
struct Product {
    QString number;
    QString title;
};

// The products for the numbers, titled as the file has them; the numbers
// and the file may come from QL_E2E_NUMBERS and QL_E2E_PRODUCTS.
QList<Product> productsToScan(const QString& productsPath)
{
    // Numbers may be parted by spaces, commas or both.
    QStringList numbers =
        qEnvironmentVariable("QL_E2E_NUMBERS").split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    // The later steps compare exactly two titles, so one number or three in the variable means
    // that both defaults are used.
    if (numbers.size() != 2)
        numbers = {BookISBN13, MovieUPC};
    QFile file(productsPath);
    // An empty list fails the size check in the test before the application is started.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> titles;
    while (!file.atEnd()) {
        // Each line is one JSON object. A line that does not parse gives an empty object and adds
        // nothing.
        const QJsonObject product = QJsonDocument::fromJson(file.readLine()).object();
        // A product is filed under every code it has, so it is found whichever of them is scanned.
        // If two lines share a number, the later title stands.
        for (const char* key : {"ean", "upc", "isbn", "asin"}) {
            const QString number = product.value(QLatin1String(key)).toString();
            if (!number.isEmpty())
                titles.insert(number, product.value(QStringLiteral("title")).toString());
        }
    }
    QList<Product> products;
    // Keeps the order of the numbers. One that the file lacks gets an empty title, which the test
    // reports by its number.
    for (const QString& number : std::as_const(numbers))
        products.append({number, titles.value(number)});
    return products;
}

// What the table shows, read the way a screen reader reads it: each
// question asks the accessibility layer afresh, as a screen reader that was
// told of a change would (without a platform bridge, offscreen, nobody
// tells the layer, and the cells it handed out earlier would stay).
class AccessibleTable {
public:
    explicit AccessibleTable(QTableView* table) : view_(table) { }

    bool answers() const { return fresh() != nullptr; }
    int rowCount() const
    {
        QAccessibleTableInterface* table = fresh();
        // -1 cannot equal an expected count, so a table that does not answer fails the comparison
        // instead of passing for an empty one.
        return table ? table->rowCount() : -1;
    }
    int columnNamed(const QString& name) const { return columnNamed(fresh(), name); }
    QStringList column(const QString& name) const
    {
        QAccessibleTableInterface* table = fresh();
        QStringList texts;
        const int index = columnNamed(table, name);
        // A null table has already given index -1, so the loop ends before the pointer is used.
        for (int row = 0; index >= 0 && row < table->rowCount(); ++row) {
            QAccessibleInterface* cell = table->cellAt(row, index);
            // A missing cell leaves an empty text in its place, so positions in the list still
            // match the rows.
            texts.append(cell ? cell->text(QAccessible::Name) : QString());
        }
        return texts;
    }
    // Every column's name and cells, for a failure's message.
    QString describe() const
    {
        QAccessibleTableInterface* table = fresh();
        QStringList lines;
        for (int column = 1; table && column < table->columnCount(); ++column) {
            QStringList cells;
            for (int row = 0; row < table->rowCount(); ++row) {
                QAccessibleInterface* cell = table->cellAt(row, column);
                cells.append(cell ? cell->text(QAccessible::Name) : QStringLiteral("?"));
            }
            lines.append(table->columnDescription(column) + QStringLiteral(": ") + cells.join(QStringLiteral(" | ")));
        }
        return lines.join(u'\n');
    }

private:
    // Takes the table as an argument so that the caller's interface is used. Calling fresh() again
    // here would delete the one from which the caller is about to read cells. Gives the first
    // match, or -1 for no table or no such column.
    static int columnNamed(QAccessibleTableInterface* table, const QString& name)
    {
        for (int column = 0; table && column < table->columnCount(); ++column) {
            if (table->columnDescription(column) == name)
                return column;
        }
        return -1;
    }
    // The pointer is good until the next call, which deletes the interface behind it. That is why
    // each public method calls this once and keeps the result for its whole run.
    QAccessibleTableInterface* fresh() const
    {
        // Qt caches the interface for a view and would hand out the same one again, with its old
        // cells, so it is removed from the cache before the query.
        if (interface_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(interface_));
        interface_ = QAccessible::queryAccessibleInterface(view_);
        return interface_ ? interface_->tableInterface() : nullptr;
    }

    QTableView* view_;
    // Owned by Qt's accessibility cache. It is mutable because the const reading methods replace
    // it.
    mutable QAccessibleInterface* interface_ = nullptr;
};

// Titles in the order a title sort gives: case aside, a leading article
// aside.
QStringList inTitleOrder(QStringList titles)
{
    const auto key = [](const QString& title) {
        // The space after the article is required: The Hobbit is sorted as hobbit, while Theory
        // keeps its first letters.
        static const QRegularExpression article(QStringLiteral("^(the|a|an)\\s+"),
                                                QRegularExpression::CaseInsensitiveOption);
        return QString(title).remove(article).toCaseFolded();
    };
    // Titles with equal keys may come out in either order, so the expected order is definite only
    // if the keys differ.
    std::sort(titles.begin(), titles.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
    return titles;
}

// The longest word of `title` that `other` lacks.
QString distinguishingWord(const QString& title, const QString& other)
{
    QString best;
    for (const QString& word : title.split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts)) {
        // The other title is searched for the letters and not for a whole word: man is rejected if
        // the other title is Batman. Of two words equally long the first is kept, and if none
        // qualifies the result is empty.
        if (word.size() > best.size() && !other.contains(word, Qt::CaseInsensitive))
            best = word;
    }
    return best;
}

// Lower case without accents, as a user might type it.
QString plainLowerCase(const QString& text)
{
    QString plain;
    // Form D splits an accented letter into the letter and its mark, and the mark is then dropped:
    // Amélie becomes amelie. A letter with no such split, like ø, stays as it is.
    for (const QChar c : text.normalized(QString::NormalizationForm_D)) {
        if (c.category() != QChar::Mark_NonSpacing)
            plain.append(c.toLower());
    }
    return plain;
}

qint64 libraryCount(QTreeView* sourceList)
{
    // The library is the first top-level row of the source list. -1 stands for a list without a
    // model, which differs from an empty library's 0.
    return sourceList->model() ? sourceList->model()->index(0, 0).data(ShelvesTreeModel::CountRole).toLongLong() : -1;
}

void clickTitleHeader(QTableView* table, int column)
{
    QHeaderView* header = table->horizontalHeader();
    // The click lands eight pixels inside the section, clear of the edge where a press would start
    // a resize. The section's viewport position allows for sideways scrolling.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
}

// The user's steps, run inside the application's main loop.
void useTheWindow(LibraryWindow& window, const QList<Product>& products)
{
    auto* table = window.findChild<QTableView*>(QStringLiteral("mediumTable"));
    auto* sourceList = window.findChild<QTreeView*>(QStringLiteral("shelfOutlineView"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(sourceList, nullptr);
    const AccessibleTable accessible(table);
    const QString titleHeader = QStringLiteral("Title");
    ASSERT_TRUE(accessible.answers()) << "the table answers screen readers";
    // The counts below start from an empty library, so this has to hold before the first scan.
    ASSERT_TRUE(testsupport::eventually([&] { return libraryCount(sourceList) == 0; }, WaitMs))
        << "the library counts " << libraryCount(sourceList);

    QStringList titles;
    for (const Product& product : products) {
        QTest::keyClicks(window.scanField(), product.number);
        QTest::keyClick(window.scanField(), Qt::Key_Return);
        // Added before the waits, so that the size of the list is the count expected: 1 after the
        // first product, 2 after the second.
        titles.append(product.title);
        ASSERT_TRUE(testsupport::eventually([&] { return accessible.rowCount() == int(titles.size()); }, WaitMs))
            << accessible.describe().toStdString();
        // Waited for apart from the row count, since a row may be there before its title is.
        ASSERT_TRUE(
            testsupport::eventually([&] { return accessible.column(titleHeader).contains(product.title); }, WaitMs))
            << accessible.describe().toStdString();
        ASSERT_TRUE(testsupport::eventually([&] { return libraryCount(sourceList) == qint64(titles.size()); }, WaitMs))
            << "the library counts " << libraryCount(sourceList);
    }

    // Sorting by title, then reversed; a clicked row stays selected.
    const int titleColumn = accessible.columnNamed(titleHeader);
    // The same number is used below as a header section and a model column, so the accessibility
    // layer and the model must count columns alike.
    ASSERT_GE(titleColumn, 0);
    clickTitleHeader(table, titleColumn);
    // Read straight after the click, so the table must have sorted by the time the click has been
    // handled.
    EXPECT_EQ(accessible.column(titleHeader), inTitleOrder(titles));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, titleColumn)).center());
    // The title is remembered and not the row: when two rows are reversed, row 0 becomes row 1,
    // and the selection has to move with the item.
    const QString chosen = accessible.column(titleHeader).value(0);
    clickTitleHeader(table, titleColumn);
    QStringList reversed = inTitleOrder(titles);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(accessible.column(titleHeader), reversed);
    // Exactly one row must be selected, so a selection that was lost or grew in the second sort
    // fails here.
    const QModelIndexList selected = table->selectionModel()->selectedRows(titleColumn);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), chosen);

    // Searching: a word only one title has leaves that row alone.
    const struct {
        // The first word is typed as the title has it, the second in lower case without accents,
        // so the search must overlook both differences.
        QString typed;
        QString title;
    } searches[] = {
        {distinguishingWord(titles.at(0), titles.at(1)), titles.at(0)},
        {plainLowerCase(distinguishingWord(titles.at(1), titles.at(0))), titles.at(1)},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.typed.toStdString());
        // The word of the previous search would otherwise stay in front of the new one.
        window.searchField()->clear();
        QTest::keyClicks(window.searchField(), search.typed);
        ASSERT_TRUE(testsupport::eventually([&] { return accessible.column(titleHeader) == QStringList{search.title}; },
                                            WaitMs))
            << accessible.describe().toStdString();
    }
    window.searchField()->clear();
    ASSERT_TRUE(testsupport::eventually([&] { return accessible.rowCount() == int(titles.size()); }, WaitMs))
        << accessible.describe().toStdString();
}

}  // namespace

TEST(LibraryWindowEndToEnd, ScannedNumbersBecomeRowsThatSortFilterAndAreSaved)
{
    for (const char* program : {"sqlite3"}) {
        ASSERT_TRUE(testsupport::haveProgram(QString::fromLatin1(program)))
            << "needs " << program << " (scripts/setup installs it)";
    }
    MainRoad road;
    // The variable is tested for being set, not for being filled, so an empty value is used as it
    // stands.
    const QString productsPath = qEnvironmentVariableIsSet("QL_E2E_PRODUCTS")
        ? qEnvironmentVariable("QL_E2E_PRODUCTS")
        : testsupport::dataPath(QStringLiteral("e2e/products.jsonl"));
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue(productsPath));
    const QList<Product> products = productsToScan(productsPath);
    // Two products are needed because useTheWindow takes titles 0 and 1 without checking the size.
    ASSERT_EQ(products.size(), 2);
    for (const Product& product : products)
        ASSERT_FALSE(product.title.isEmpty()) << "no product numbered " << product.number.toStdString();
    // The application runs in this process, in the road's home.
    const QProcessEnvironment environment = road.environment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());

    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&products](LibraryWindow& window) {
        // The rows are the table's: list mode.
        UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
        QTimer::singleShot(0, &window, [&window, &products] {
            useTheWindow(window, products);
            // Closing the window quits.
            window.close();
        });
    });
    EXPECT_EQ(status, 0);

    // The application has returned by now, so a title found here was written to the store and was
    // not just shown in the window.
    for (const Product& product : products)
        EXPECT_FALSE(road.itemsTitled(product.title).isEmpty()) << "not saved: " << product.title.toStdString();
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
