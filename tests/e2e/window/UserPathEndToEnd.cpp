// A large text imported through the sheet into the real window: once the
// import ends, every view that shows the library shows the new items.

#include "ApplicationMain.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "Predicate.h"
#include "QULibraryManagedObjectContext.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "ShelvesTreeModel.h"
#include "WindowDriving.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace e2e;

// Large enough that the import runs in many slices while the search is
// typed; small enough for the sanitizers.
constexpr int Rows = 20000;

// The position matters: a row takes the word at its number modulo seven, so "Harbour" belongs to
// remainder 1 and "Lantern" to remainder 3.
const QStringList Words = {QStringLiteral("Garden"), QStringLiteral("Harbour"), QStringLiteral("Winter"),
                           QStringLiteral("Lantern"), QStringLiteral("Island"),  QStringLiteral("Orchid"),
                           QStringLiteral("Mirror")};

// Row n's title; every seventh holds "Harbour", every seventh from the
// fourth "Lantern".
QString titleOfRow(int row)
{
    // Row 8 gives 8 % 7 = 1 and so "Book 8 of the Harbour".
    return QStringLiteral("Book %1 of the %2").arg(row).arg(Words.at(row % Words.size()));
}

// Counts by building every title. 20000 rows are 2857 rounds of seven words and one row more, a
// "Garden", so "Harbour" and "Lantern" each come to 2857.
int rowsTitledWith(const QString& word)
{
    int count = 0;
    for (int row = 0; row < Rows; ++row)
        count += titleOfRow(row).contains(word) ? 1 : 0;
    return count;
}

// A closed dialog can live on as a hidden top-level widget, so only a visible one counts; null
// when there is none.
QDialog* visibleDialogNamed(const QString& name)
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(each); dialog && dialog->isVisible() && each->objectName() == name)
            return dialog;
    }
    return nullptr;
}

// Holds only when no dialog of whatever name is visible, so a message left open at the end of the
// import would keep the wait going too.
bool noDialogOpen()
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(each) && each->isVisible())
            return false;
    }
    return true;
}

// The count the source list shows beside `shelf`, -1 when it does not show
// it; the library's (the first row) without a shelf.
qint64 sourceListCount(QTreeView* sourceList, const QUShelf* shelf = nullptr)
{
    QAbstractItemModel* model = sourceList->model();
    if (!model)
        return -1;
    if (!shelf)
        return model->index(0, 0).data(ShelvesTreeModel::CountRole).toLongLong();
    // A std::function, because the lambda has to call itself for the children. It goes depth
    // first: a row, then all below it, then the next row.
    std::function<qint64(const QModelIndex&)> find = [&](const QModelIndex& parent) -> qint64 {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            // The role carries an untyped pointer, so the shelf is recognised by its address as a
            // QUShelf.
            if (index.data(ShelvesTreeModel::ShelfRole).value<void*>() == shelf)
                return index.data(ShelvesTreeModel::CountRole).toLongLong();
            // Zero is a valid count and ends the search; only -1 means that the branch does not
            // hold the shelf.
            if (const qint64 found = find(index); found >= 0)
                return found;
        }
        return -1;
    };
    return find({});
}

// Reads what the table's model holds at this moment, in its order, so a search in force narrows
// the result. The column is found by its header text; without a "Title" column the list is empty.
QStringList tableTitles(QTableView* table)
{
    QAbstractItemModel* model = table->model();
    int titleColumn = -1;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal).toString() == QStringLiteral("Title"))
            titleColumn = column;
    }
    QStringList titles;
    for (int row = 0; titleColumn >= 0 && row < model->rowCount(); ++row)
        titles.append(model->index(row, titleColumn).data().toString());
    return titles;
}

// Starts File ▸ Import Text… of `path` and clicks Import.
void startImport(LibraryWindow& window, const QString& path)
{
    QAction* import = menuItem(window, QStringLiteral("Import Text\u2026"));
    ASSERT_NE(import, nullptr);
    import->trigger();
    ASSERT_TRUE(testsupport::eventually(
        [] { return qobject_cast<QFileDialog*>(visibleDialogNamed(QStringLiteral("importFileChooser"))); },
        StepTimeoutMs));
    auto* chooser = qobject_cast<QFileDialog*>(visibleDialogNamed(QStringLiteral("importFileChooser")));
    chooser->selectFile(path);
    // accept is protected in QFileDialog but public in QDialog. It is virtual, so the call through
    // the base still runs the file dialog's own version.
    static_cast<QDialog*>(chooser)->accept();
    // The import button has to be enabled as well as present, since a click on a disabled one has
    // no effect.
    ASSERT_TRUE(testsupport::eventually(
        [] {
            auto* button = control<QPushButton>(QStringLiteral("import"));
            return button && button->isEnabled();
        },
        StepTimeoutMs));
    // The test relies on this preselected type and does not choose one.
    ASSERT_EQ(control<QComboBox>(QStringLiteral("importedMediaTypesPopUpButton"))->currentText(),
              QStringLiteral("Books"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("import")), Qt::LeftButton);
}

TEST(UserPathEndToEnd, EveryViewShowsALargeImportWhenItEndsAndASearchTypedMeanwhileFindsItsRows)
{
    MainRoad road;
    QByteArray csv = "Title,Author,Publisher,Publish Date,ISBN,Genre\r\n";
    for (int row = 0; row < Rows; ++row)
        csv += (u'"' + titleOfRow(row) + QStringLiteral("\",\"Writer %1\",Harbour Press,%2,,Fiction\r\n")
                                             .arg(row % 300)
                                             .arg(1900 + row % 120))
                   .toUtf8();
    const QString source = road.temporaryFolder() + QStringLiteral("/books.csv");
    ASSERT_TRUE(testsupport::writeFile(source, csv));
    QUSmartShelf* smart = nullptr;
    const int harbours = rowsTitledWith(QStringLiteral("Harbour"));
    const int lanterns = rowsTitledWith(QStringLiteral("Lantern"));

    road.enterHome();
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [&](LibraryWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            // A failed step ends the application too, not only the lambda.
            const auto closing = qScopeGuard([&window] { window.close(); });
            auto* sourceList = window.findChild<QTreeView*>(QStringLiteral("shelfOutlineView"));
            ASSERT_NE(sourceList, nullptr);
            LibraryDocument* document = window.document();
            // A smart shelf of the titles with "Lantern", there before
            // the import.
            auto* root = dynamic_cast<QURootShelfManagedObject*>(document->library());
            ASSERT_NE(root, nullptr);
            smart = QUShelf::newShelfInRootShelf<QUSmartShelf>(root);
            smart->setName(QStringLiteral("Lanterns"));
            // The lower-case word matches "Lantern" in the titles only because the comparison
            // ignores case.
            ASSERT_TRUE(smart->setMediaPredicate(Predicate::compare(
                QStringLiteral("title"), Predicate::Operator::Contains, QStringLiteral("lantern"),
                Predicate::CaseInsensitive)));
            ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
            // Zero means listed and empty, whereas -1 would mean not listed yet, so this waits for
            // the shelf's row to appear.
            ASSERT_TRUE(
                testsupport::eventually([&] { return sourceListCount(sourceList, smart) == 0; }, StepTimeoutMs));

            ASSERT_NO_FATAL_FAILURE(startImport(window, source));
            // Typed while the import runs.
            ASSERT_TRUE(testsupport::eventually(
                [] { return visibleDialogNamed(QStringLiteral("progressPanel")) != nullptr; }, StepTimeoutMs));
            // The visible progress panel shows that the import is still under way, so new rows
            // arrive while the search is being typed.
            QTest::keyClicks(window.searchField(), QStringLiteral("harbour"));
            ASSERT_TRUE(testsupport::eventually(noDialogOpen, StepTimeoutMs));

            // When it ends, without waiting for anything more.
            QCoreApplication::processEvents();
            QTableView* table = window.mediumTable();
            const QStringList found = tableTitles(table);
            // Every row has the publisher "Harbour Press", so a search that looked beyond titles
            // would find 20000 rows instead of 2857.
            EXPECT_EQ(found.size(), harbours);
            for (const QString& title : found)
                EXPECT_TRUE(title.contains(QStringLiteral("Harbour"))) << title.toStdString();
            // The source list counts the library and the shelf, not the search result, so these
            // numbers hold while the table is still narrowed.
            EXPECT_EQ(sourceListCount(sourceList), Rows);
            EXPECT_EQ(sourceListCount(sourceList, smart), lanterns);

            window.searchField()->clear();
            QCoreApplication::processEvents();
            EXPECT_EQ(table->model()->rowCount(), Rows);
            EXPECT_EQ(window.coverView()->coverCount(), Rows);
            // Both lists are sorted as text, where "Book 10" comes before "Book 2", so the table's
            // own order does not matter. Equal lists mean that no title is missing or doubled.
            QStringList all = tableTitles(table);
            all.sort();
            QStringList expected;
            for (int row = 0; row < Rows; ++row)
                expected.append(titleOfRow(row));
            expected.sort();
            EXPECT_EQ(all, expected);
        });
    });
    EXPECT_EQ(status, 0);
    // Asked after the application has ended, so this counts what reached the database and not what
    // the views held in memory.
    EXPECT_EQ(road.query(QStringLiteral("SELECT COUNT(*) FROM ZQUMEDIA;")), QStringList{QString::number(Rows)});
}

}  // namespace
