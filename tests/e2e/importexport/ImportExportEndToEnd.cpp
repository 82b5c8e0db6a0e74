/*
 * Drives the whole application in process through its import and export sheets, then judges the
 * outcome from outside: the library's database is queried and the exported files are read back by
 * Python. Each test builds a MainRoad, puts its input files in place, and hands a lambda to
 * runLeavingDiscardAlerts, which launches the application and gives the lambda the window to work.
 * The checks on database and files come after that call has returned its exit status. Sheets open
 * and close asynchronously, so the steps inside a lambda are separated by waits, and a dialog's
 * control is looked up by object name after the wait that finds it.
 */
#include "ImportDriving.h"
#include "InProcessApplication.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "ManagedObject.h"
#include "QUMediaArrayController.h"
#include "WindowDriving.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace e2e;

constexpr int WaitMs = StepTimeoutMs;

// Titles that trip writers and readers alike: quotes, delimiters, a line
// end, non-Latin text and emoji.
const QStringList NastyTitles{
    QStringLiteral("Dune"),
    QStringLiteral("Quotes \"inside\" and out"),
    QStringLiteral("Commas, semicolons; and\ttabs"),
    QStringLiteral("Two\nlines"),
    QStringLiteral("Ελληνικά and 村上春樹"),
    QStringLiteral("Emoji \U0001F4DA shelf"),
};

// Quotes the value whether it needs it or not, so commas, tabs and line ends need no case of their
// own. Quotes inside are doubled: `Quotes "inside" and out` becomes `"Quotes ""inside"" and out"`.
QString csvField(const QString& value)
{
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// A text of books with the nasty titles by Frank Herbert, in `folder`
// under `name`, with an empty notes column when asked; its path.
QString writeNastyBooks(const QString& folder, const QString& name, bool notes)
{
    // The header has to match the rows below: three names when notes is set, two when it is not.
    QByteArray csv = notes ? "Title,Author,Notes\r\n" : "Title,Author\r\n";
    for (const QString& title : NastyTitles) {
        // With notes a row ends in a bare comma, which makes the third field empty: `"Dune","Frank
        // Herbert",`. The title and author go through csvField, so the title with a line end spans
        // two lines of the file yet stays one record.
        csv += (csvField(title) + u',' + csvField(QStringLiteral("Frank Herbert"))
                + (notes ? QStringLiteral(",\r\n") : QStringLiteral("\r\n")))
                   .toUtf8();
    }
    const QString path = folder + u'/' + name;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a path.
    EXPECT_TRUE(testsupport::writeFile(path, csv));
    return path;
}

// Takes one pane through a whole export: menu item, pane button, optional settings, export button,
// file chooser, then the wait for the result. Give it a path where no file exists yet, since an
// existing one already meets half of the closing condition. A failed ASSERT in here leaves this
// helper but not the caller, which carries on with its next step.
void exportPane(LibraryWindow& window, const QString& pane, const QString& exportButton, const QString& path,
                const std::function<void()>& setUp = {})
{
    QAction* exportItem = menuItem(window, QStringLiteral("Export\u2026"));
    ASSERT_NE(exportItem, nullptr);
    exportItem->trigger();
    ASSERT_TRUE(testsupport::eventually([&] { return control<QToolButton>(pane) != nullptr; }, WaitMs));
    QTest::mouseClick(control<QToolButton>(pane), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([&] { return control<QPushButton>(exportButton) != nullptr; }, WaitMs));
    // The settings are made once the pane's controls exist and before the export is started. The
    // default argument is an empty function, which tests false and leaves the pane as it stands.
    if (setUp)
        setUp();
    QTest::mouseClick(control<QPushButton>(exportButton), Qt::LeftButton);
    choose(QStringLiteral("exportFileChooser"), path);
    // A file can exist before its writing has ended, so the wait asks for the dialogs to be gone
    // as well. That also leaves a clear window for the next export.
    ASSERT_TRUE(testsupport::eventually([&] { return QFile::exists(path) && !anyDialogOpen(); }, WaitMs))
        << path.toStdString();
}

// The application in the road's home (see InProcessApplication.h); the
// alerts offering "Discard" are the tests' own to answer.
int runLeavingDiscardAlerts(MainRoad& road, const std::function<void(LibraryWindow&)>& drive)
{
    return runApplicationIn(road, drive, {QStringLiteral("Discard")});
}

// Runs the script with `-c`, so that the path reaches it as sys.argv[1], and returns the printed
// titles sorted. The order in the file is therefore not tested, and callers must sort what they
// compare with. A script that fails is reported, but the function still returns whatever was
// printed.
QStringList python(const QString& script, const QString& path)
{
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(), {QStringLiteral("-c"), script, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // One title a line, each written as JSON so a line end inside stays one.
    QStringList titles;
    // The output ends in a line end, so the split leaves an empty last piece, which is skipped.
    // Each line is wrapped in brackets to make it a JSON array, a form QJsonDocument accepts at
    // the top level, and the title is that array's first element.
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        if (!line.isEmpty())
            titles.append(QJsonDocument::fromJson("[" + line + "]").array().first().toString());
    }
    titles.sort();
    return titles;
}

}  // namespace

// Sends six awkward titles through the text importer and out through the XML and delimited
// writers. Python's plistlib and csv modules read the results, so a mistake shared by the
// application's own reader and writer cannot hide.
TEST(ImportExportEndToEnd, ImportedTextComesBackOutOfEveryWriter)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    const QString folder = road.temporaryFolder();
    const QString source = writeNastyBooks(folder, QStringLiteral("Nasty Books.csv"), true);
    const QString xml = folder + QStringLiteral("/export.xml");
    const QString text = folder + QStringLiteral("/export.txt");

    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow& window) {
        importText(window, source);
        // The exports have to start from a finished import, or they could write fewer than the six
        // books.
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));
        exportPane(window, QStringLiteral("QUXMLExporter"), QStringLiteral("xmlExport"), xml);
        exportPane(window, QStringLiteral("QUDelimitedTextExporter"), QStringLiteral("delimitedExport"), text, [] {
            // Comma-delimited, line ends kept inside values, only the title.
            control<QComboBox>(QStringLiteral("delimitedDelimiter"))->setCurrentIndex(1);
            // This setting and the comma chosen above must agree with the csv script further down,
            // which reads with its default comma and expects the line end inside a title to be
            // intact.
            control<QComboBox>(QStringLiteral("delimitedSeparator"))->setCurrentIndex(4);
            auto* fields =
                qobject_cast<QStandardItemModel*>(control<QTableView>(QStringLiteral("delimitedFields"))->model());
            ASSERT_NE(fields, nullptr);
            // Every row is set, not just the title's, since fields checked beforehand would
            // otherwise be written too. With the title alone checked it is column 0, which is
            // where the script reads it. Rows are recognised by the key in Qt::UserRole and not by
            // their displayed text.
            for (int row = 0; row < fields->rowCount(); ++row) {
                QStandardItem* item = fields->item(row);
                item->setCheckState(item->data(Qt::UserRole).toString() == QStringLiteral("title") ? Qt::Checked
                                                                                                   : Qt::Unchecked);
            }
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());

    QStringList expected = NastyTitles;
    expected.sort();
    QStringList stored;
    // A title counts as stored when exactly one item bears it. One that is lost, altered or
    // imported twice drops out of the list, and the comparison then shows which one is absent.
    for (const QString& title : NastyTitles) {
        if (road.itemsTitled(title).size() == 1)
            stored.append(title);
    }
    stored.sort();
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(python(QStringLiteral("import json, plistlib, sys\n"
                                    "for item in plistlib.load(open(sys.argv[1], 'rb')):\n"
                                    "    print(json.dumps(item['title']))\n"),
                     xml),
              expected);
    // Opening with newline='' hands line ends to the csv module untouched, as quoted values that
    // contain them require. The first row holds the column names and is skipped.
    EXPECT_EQ(python(QStringLiteral("import csv, json, sys\n"
                                    "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                                    "for row in rows[1:]:\n"
                                    "    print(json.dumps(row[0]))\n"),
                     text),
              expected);
}

// Starts a long import, cancels it once items have been counted, answers Discard, and checks that
// neither the database nor the metadata folder keeps anything of it.
TEST(ImportExportEndToEnd, CancelledImportDiscardedLeavesTheLibraryAsItWas)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // Long enough that Cancel comes while it runs.
    QByteArray csv = "Title,Author\n";
    for (int row = 0; row < 200000; ++row)
        csv += "Book number " + QByteArray::number(row) + ",Someone\n";
    const QString source = road.temporaryFolder() + QStringLiteral("/many.csv");
    ASSERT_TRUE(testsupport::writeFile(source, csv));

    // Lives outside the lambda because the timer's handler sets it while the application runs and
    // it is checked after the run. Once true it stays true, however often the timer fires.
    bool panelUnderAlert = false;
    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow& window) {
        importText(window, source);
        // Cancelled once some items are made and saved, as a user sees
        // them counted.
        ASSERT_TRUE(testsupport::eventually(
            [] {
                // Looked up afresh on each poll, as the panel may not be there yet. The status
                // text's first word is read as a number: "12 items" gives 12, while a text that
                // starts with a word gives 0 and keeps the wait going.
                auto* panel = openWindow<QDialog>(QStringLiteral("progressPanel"));
                auto* cancel = panel ? panel->findChild<QPushButton*>(QStringLiteral("cancel")) : nullptr;
                auto* status = panel ? panel->findChild<QLabel*>(QStringLiteral("hudStatus")) : nullptr;
                return cancel && cancel->isVisible() && cancel->isEnabled() && status
                    && status->text().section(u' ', 0, 0).toInt() > 0;
            },
            WaitMs));
        // The alert asking Keep or Discard runs its own loop; it is
        // answered from a timer.
        QTimer discard;
        QObject::connect(&discard, &QTimer::timeout, [&panelUnderAlert] {
            for (QWidget* each : QApplication::topLevelWidgets()) {
                // The cast yields null for windows that are not message boxes, and hidden boxes
                // are passed over too.
                auto* box = qobject_cast<QMessageBox*>(each);
                if (!box || !box->isVisible())
                    continue;
                // The panel has gone before the question is asked.
                panelUnderAlert = panelUnderAlert || openWindow<QDialog>(QStringLiteral("progressPanel")) != nullptr;
                // The button is found by its text, so an alert that offers no Discard is left
                // unanswered here.
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == QStringLiteral("Discard"))
                        button->click();
                }
            }
        });
        // Started before the click on Cancel, because that click may not return until the alert
        // has been answered. The timer keeps firing every 50 ms until it is destroyed at the end
        // of the lambda.
        discard.start(50);
        QTest::mouseClick(
            openWindow<QDialog>(QStringLiteral("progressPanel"))->findChild<QPushButton*>(QStringLiteral("cancel")),
            Qt::LeftButton);
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    EXPECT_FALSE(panelUnderAlert);
    EXPECT_TRUE(road.itemsTitled(QStringLiteral("Book number 0")).isEmpty());
    // Nor does desktop search find a file of an item never kept.
    EXPECT_EQ(QDir(road.metadataFolder()).entryList(QDir::Files).size(), 0);
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}

// Walks one window through the ways a file can arrive: dropped scanner log and pipe, dropped text,
// and text picked in the chooser. The steps build on one another: the sheet opened by the second
// pick stays up through the refused import, the header clicks and the import that finally
// succeeds.
TEST(ImportExportEndToEnd, TheImportSheetFollowsHowItWasOpened)
{
    MainRoad road;
    const QString folder = road.temporaryFolder();
    const QString plain = folder + QStringLiteral("/things.csv");
    ASSERT_TRUE(testsupport::writeFile(plain, "Name,Colour\nLamp,red\nChair,blue\n"));
    const QString log = folder + QStringLiteral("/Scanned UPCs Log.txt");
    // Two short codes that are looked for at the end in the log at scannerLogPath().
    ASSERT_TRUE(testsupport::writeFile(log, "abc\nxy\n"));
    const QString pipe = folder + QStringLiteral("/pipe.csv");
    // A named pipe with no writer normally blocks whoever opens it for reading, so an attempt to
    // import it would show as a hang. encodeName gives the path in the bytes the system call
    // needs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The path is known only from the document, while the window exists, but the log is read after
    // the run, so it is kept out here.
    QString scanLog;

    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow& window) {
        LibraryDocument* document = window.document();
        scanLog = document->scannerLogPath();

        // The scanner's own log is scanned again line by line, no sheet;
        // a pipe is no file to import.
        document->dropFiles({log, pipe});
        EXPECT_FALSE(anyDialogOpen());

        // A dropped file: Back closes the sheet.
        document->dropFiles({plain});
        ASSERT_TRUE(
            testsupport::eventually([] { return control<QPushButton>(QStringLiteral("back")) != nullptr; }, WaitMs));
        QTest::mouseClick(control<QPushButton>(QStringLiteral("back")), Qt::LeftButton);
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));

        // From the chooser: Back opens the chooser again.
        menuItem(window, QStringLiteral("Import Text\u2026"))->trigger();
        choose(QStringLiteral("importFileChooser"), plain);
        clickWhenEnabled(QStringLiteral("back"));
        ASSERT_TRUE(testsupport::eventually(
            [] { return openWindow<QFileDialog>(QStringLiteral("importFileChooser")) != nullptr; }, WaitMs));
        // Picked again because Back had led out of the sheet. Everything from here to the last
        // click on Import happens in the sheet this opens.
        choose(QStringLiteral("importFileChooser"), plain);
        ASSERT_TRUE(buttonEnabledWithin(QStringLiteral("import"), WaitMs));

        // Nothing says the type: Import refuses
        // and says why.
        auto* types = control<QComboBox>(QStringLiteral("importedMediaTypesPopUpButton"));
        types->setCurrentIndex(0);
        QTest::mouseClick(control<QPushButton>(QStringLiteral("import")), Qt::LeftButton);
        EXPECT_NE(control<QLabel>(QStringLiteral("mediaTypeWarning")), nullptr);
        // The Import button can still be found, which shows the refusal left the sheet open for
        // the steps that follow.
        ASSERT_NE(control<QPushButton>(QStringLiteral("import")), nullptr);

        // A click on a header's edge resizes; inside it opens the choices.
        auto* table = control<QTableView>(QStringLiteral("importedFilePreviewTableView"));
        QHeaderView* header = table->horizontalHeader();
        // The right edge of the first column in viewport coordinates, its left position plus its
        // width. With position 0 and width 100, the first click lands at 99, on the resize edge,
        // and the second at 50, in the middle. Halving the edge gives the middle only while the
        // column starts at 0.
        const int right = header->sectionViewportPosition(0) + header->sectionSize(0);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(right - 1, header->height() / 2));
        EXPECT_EQ(window.findChild<QMenu*>(QStringLiteral("columnMenu")), nullptr);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(right / 2, header->height() / 2));
        QMenu* menu = nullptr;
        // The menu is captured by reference, so the pointer found by the last poll is the one used
        // below.
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                menu = header->findChild<QMenu*>(QStringLiteral("columnMenu"));
                return menu && menu->isVisible();
            },
            WaitMs));
        // Triggering an action from code does not close its menu, hence the explicit close after
        // the loop.
        for (QAction* choice : menu->actions()) {
            if (choice->text() == QStringLiteral("Title"))
                choice->trigger();
        }
        menu->close();
        EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Title"));

        // With a type chosen the rows after the header become items.
        control<QCheckBox>(QStringLiteral("importFirstRow"))->setChecked(false);
        // findText gives -1 when there is no such entry, which would clear the choice, so the type
        // list must hold an entry named exactly "Toys".
        types->setCurrentIndex(types->findText(QStringLiteral("Toys")));
        QTest::mouseClick(control<QPushButton>(QStringLiteral("import")), Qt::LeftButton);
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    const QString logged = QString::fromUtf8(testsupport::readFile(scanLog));
    EXPECT_TRUE(logged.contains(QStringLiteral("abc")) && logged.contains(QStringLiteral("xy")))
        << logged.toStdString();
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Lamp")).size(), 1);
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Chair")).size(), 1);
    // "Name" is the first column's heading. An item with that title would mean the heading row had
    // been imported as data.
    EXPECT_TRUE(road.itemsTitled(QStringLiteral("Name")).isEmpty());
}

// Takes an older library in on first launch, launches again to see that nothing is added, then
// exports it in the old format and feeds that to a second, fresh home. Comparing the two libraries
// tests the old format's reader and writer together.
TEST(ImportExportEndToEnd, ANewLibraryTakesInTheOlderVersionsLibraryOnce)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    const QString old = road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Quindle Library");
    // mkpath creates the missing parents as well, so the folder that receives the XML below exists
    // from here on.
    ASSERT_TRUE(QDir().mkpath(old + QStringLiteral("/Images/Plain Covers")));
    // A shelf name with a bare ampersand, as the older version wrote them.
    ASSERT_TRUE(testsupport::writeFile(old + QStringLiteral("/Library Media Data.xml"), R"(<?xml version="1.0"?>
<library version="2"><items>
  <book uuid="4C1B0A00-0000-4000-8000-000000000001" title="Emma" author="Jane Austen"/>
  <movie uuid="4C1B0A00-0000-4000-8000-000000000002" title="Fish &amp; Chips"/>
  <game uuid="4C1B0A00-0000-4000-8000-000000000003" title="Tetris" players="1-2"/>
</items>
<shelves><shelf name="Read & Loved"><linkto uuid="4C1B0A00-0000-4000-8000-000000000001"/></shelf></shelves>
</library>)"));

    // Both launches share one home. The first has to wait for the three items to arrive; the
    // second finds them there, and a repeated import would show in the count taken after the
    // application has ended.
    for (int launch = 0; launch < 2; ++launch) {
        const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow&) {
            ASSERT_TRUE(testsupport::eventually([&] { return road.itemCount() == 3 && !anyDialogOpen(); }, WaitMs));
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(unexpectedAlerts(), QStringList());
        // Once: the second launch finds the library imported.
        EXPECT_EQ(road.itemCount(), 3) << "launch " << launch;
    }
    // Items of different kinds share one table and are told apart by Z_ENT, whose names stand in
    // Z_PRIMARYKEY. The join picks the names of the rows whose kind is YourShelf. The same query
    // serves both libraries.
    const QString shelves = QStringLiteral("SELECT t.name FROM AbstractManagedObject AS t "
                                           "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT WHERE k.Z_NAME = 'YourShelf'");
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Fish & Chips")).size(), 1);
    // The whole list is compared, so a second shelf would fail this as surely as a missing one or
    // a name cut at the ampersand.
    EXPECT_EQ(road.query(shelves), QStringList{QStringLiteral("Read & Loved")});
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});

    // Written back through the window, the older version's folder gives a
    // new library the same items and shelf.
    const QString chosen = road.temporaryFolder() + QStringLiteral("/exported");
    ASSERT_TRUE(QDir().mkpath(chosen));
    int status = runLeavingDiscardAlerts(road, [&](LibraryWindow& window) {
        // The folder chooser runs its own loop: answered from a timer.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&chosen] {
            if (auto* panel = openWindow<QFileDialog>(QStringLiteral("openPanel"))) {
                typePath(panel, chosen);
                // QFileDialog declares accept() protected while QDialog has it public. Calling
                // through the base makes it reachable, and being virtual it still runs the file
                // dialog's own version.
                static_cast<QDialog*>(panel)->accept();
            }
        });
        // It has to be running before the menu item is triggered, since trigger() does not return
        // while the chooser's loop runs.
        answer.start(50);
        QAction* exportItem = menuItem(window, QStringLiteral("Export to Quindle Library 1.5\u2026"));
        ASSERT_NE(exportItem, nullptr);
        exportItem->trigger();
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                return QFile::exists(chosen + QStringLiteral("/Quindle Library/Library Media Data.xml"))
                    && !anyDialogOpen();
            },
            WaitMs));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    MainRoad fresh;
    // Renaming does not create the parent of its target, so the data folder is made first.
    ASSERT_TRUE(QDir().mkpath(fresh.environment().value(QStringLiteral("XDG_DATA_HOME"))));
    // Moved in before the fresh home's first launch, under the same name and place the
    // hand-written library had in the other home.
    ASSERT_TRUE(
        QDir().rename(chosen + QStringLiteral("/Quindle Library"),
                      fresh.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Quindle Library")));
    status = runLeavingDiscardAlerts(fresh, [&](LibraryWindow&) {
        ASSERT_TRUE(testsupport::eventually([&] { return fresh.itemCount() == 3 && !anyDialogOpen(); }, WaitMs));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    // The lists returned for each title must be equal between the two libraries, not merely
    // equally long.
    for (const char* title : {"Emma", "Fish & Chips", "Tetris"})
        EXPECT_EQ(fresh.itemsTitled(QString::fromUtf8(title)), road.itemsTitled(QString::fromUtf8(title))) << title;
    EXPECT_EQ(fresh.query(shelves), QStringList{QStringLiteral("Read & Loved")});
}

// Launches with the opening question unanswered, picks the sample library in the sheet, and checks
// both the items that arrive and that the answer is stored.
TEST(ImportExportEndToEnd, ANewLibraryAsksHowToStartAndTheSampleLibraryComesIn)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    road.setFirstLaunchAnswered(false);
    // importCatalogue reports trouble through gtest's fatal failures, which end only the function
    // they occur in. The wrapper turns one into the end of this test, before the application is
    // launched.
    ASSERT_NO_FATAL_FAILURE(
        road.importCatalogue(testsupport::sourcePath(QStringLiteral("resources/catalogue/sample-products.jsonl"))));
    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow&) {
        ASSERT_TRUE(testsupport::eventually(
            [] { return openWindow<QDialog>(QStringLiteral("firstLaunchImportOptionsSheet")) != nullptr; }, WaitMs));
        QDialog* sheet = openWindow<QDialog>(QStringLiteral("firstLaunchImportOptionsSheet"));
        // The choices and the button as a screen reader finds them.
        QRadioButton* empty = nullptr;
        QRadioButton* sample = nullptr;
        for (QRadioButton* choice : sheet->findChildren<QRadioButton*>()) {
            if (choice->accessibleName() == QStringLiteral("Start with an empty library"))
                empty = choice;
            if (choice->accessibleName() == QStringLiteral("Start with a sample library"))
                sample = choice;
        }
        ASSERT_TRUE(empty && sample);
        // The empty library is the choice already made when the sheet opens, so the sample has to
        // be clicked before OK.
        EXPECT_TRUE(empty->isChecked());
        QPushButton* ok = nullptr;
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (button->accessibleName() == QStringLiteral("OK"))
                ok = button;
        }
        ASSERT_TRUE(ok);
        sample->click();
        ok->click();
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));
        // Twelve lines: eleven numbers and one of them again in another store.
        ASSERT_TRUE(testsupport::eventually([&] { return road.itemCount() >= 12; }, WaitMs)) << road.itemCount();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    // The wait inside the run accepts twelve or more, so a surplus does not time out there but is
    // caught by this exact count.
    EXPECT_EQ(road.itemCount(), 12);
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Ulysses")).size(), 2);
    EXPECT_EQ(road.itemsTitled(QStringLiteral("Pride and Prejudice")).size(), 1);
    // Read from the preferences file after the application has ended, so the answer must have
    // reached the disk.
    EXPECT_TRUE(UserDefaults(road.preferencesPath()).boolForKey(QStringLiteral("QUFirstLaunchImportOptionsAnswered")))
        << "answered once, not asked again";
}

// Puts a generated music library of 2,000 tracks in the home folder and waits for the application
// to mirror it in its database, without any click.
TEST(ImportExportEndToEnd, TheMusicPlayersLibraryStandsMirroredOnItsShelves)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // 2,000 tracks, twelve to an album, written by plistlib where the
    // player keeps its library.
    const QString music = road.homeFolder() + QStringLiteral("/Music/iTunes");
    QDir().mkpath(music);
    const testsupport::ProcessResult written = testsupport::run(
        testsupport::debianPython(),
        {QStringLiteral("-c"),
         QStringLiteral("import datetime, plistlib, sys\n"
                        "tracks = {str(i): {'Track ID': i, 'Name': 'Song %d' % i, 'Artist': 'Band %d' % (i // 12),\n"
                        "  'Album': 'Album %d' % (i // 12), 'Track Number': i % 12 + 1, 'Total Time': 180000,\n"
                        "  'Persistent ID': '%016X' % (0xABC000 + i),\n"
                        "  'Date Added': datetime.datetime(2009, 5, 1, 12, 0, 0)} for i in range(2000)}\n"
                        "plistlib.dump({'Library Persistent ID': '0123456789ABCDEF', 'Tracks': tracks},\n"
                        "  open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)\n"),
         music + QStringLiteral("/iTunes Music Library.xml")});
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    // Counts the rows of one kind. count(*) gives a row even when nothing matches, so an empty
    // result means the query itself brought nothing back; that is told apart as -1.
    const auto countOf = [&road](const char* entity) {
        const QStringList rows = road.query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t "
                                                           "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                                           "WHERE k.Z_NAME = '%1'")
                                                .arg(QString::fromLatin1(entity)));
        return rows.isEmpty() ? -1 : rows.first().toInt();
    };
    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow&) {
        ASSERT_TRUE(testsupport::eventually([&] { return countOf("iTunesTrack") == 2000; }, WaitMs))
            << countOf("iTunesTrack");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
    EXPECT_EQ(countOf("iTunesTrack"), 2000);
    // Track i belongs to album i // 12, so the numbers 0 to 1999 give albums 0 to 166, which is
    // 167. The last one has 8 tracks and the others 12.
    EXPECT_EQ(countOf("iTunesAbstractCollection"), 167);
    // The key is the artist and album in lower case joined by an asterisk. Tracks 36 to 47 all
    // have Band 3 and Album 3, and they must share one collection that keeps the title's capitals.
    EXPECT_EQ(road.query(QStringLiteral("SELECT t.title FROM AbstractManagedObject AS t JOIN Z_PRIMARYKEY AS k "
                                        "ON k.Z_ENT = t.Z_ENT WHERE k.Z_NAME = 'iTunesAbstractCollection' "
                                        "AND t.iTunesAbstractCollectionKey = 'band 3*album 3'")),
              QStringList{QStringLiteral("Album 3")});
    EXPECT_EQ(road.itemCount(), 0) << "the library's own items are not the player's";
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}

// "Shown items" and "Selected items" decide what every pane writes: the
// rows the search leaves, the rows the user selected, not the library.
TEST(ImportExportEndToEnd, TheExportScopeDecidesWhatEachPaneWrites)
{
    MainRoad road;
    const QString folder = road.temporaryFolder();
    const QString source = writeNastyBooks(folder, QStringLiteral("Books.csv"), false);
    const QString shownText = folder + QStringLiteral("/shown.txt");
    const QString selectedXml = folder + QStringLiteral("/selected.xml");
    const QString selectedText = folder + QStringLiteral("/selected.txt");
    // One plain title and the one with a line end, so the selected text export includes a record
    // that spans two lines.
    const QStringList selected{NastyTitles.at(0), NastyTitles.at(3)};
    const QString emojiTitle = NastyTitles.at(5);

    const int status = runLeavingDiscardAlerts(road, [&](LibraryWindow& window) {
        importText(window, source);
        ASSERT_TRUE(testsupport::eventually([] { return !anyDialogOpen(); }, WaitMs));
        ArrayController* items = window.mediaHelper()->shelfMediaArrayController();
        // The closed sheet alone does not show that the list has caught up, so the rows themselves
        // are awaited before the search narrows them.
        ASSERT_TRUE(
            testsupport::eventually([&] { return items->arrangedObjects().size() == NastyTitles.size(); }, WaitMs));
        // Leaves the title as the sole column and keeps line ends inside values. It does not touch
        // the delimiter, and readCsv below reads these files as tab-delimited.
        const auto onlyTitle = [] {
            auto* fields =
                qobject_cast<QStandardItemModel*>(control<QTableView>(QStringLiteral("delimitedFields"))->model());
            ASSERT_NE(fields, nullptr);
            for (int row = 0; row < fields->rowCount(); ++row) {
                QStandardItem* item = fields->item(row);
                item->setCheckState(item->data(Qt::UserRole).toString() == QStringLiteral("title") ? Qt::Checked
                                                                                                   : Qt::Unchecked);
            }
            control<QComboBox>(QStringLiteral("delimitedSeparator"))->setCurrentIndex(4);
        };

        // The search leaves one row shown.
        QTest::keyClicks(window.searchField(), QStringLiteral("Emoji"));
        ASSERT_TRUE(testsupport::eventually([&] { return items->arrangedObjects().size() == 1; }, WaitMs));
        exportPane(window, QStringLiteral("QUDelimitedTextExporter"), QStringLiteral("delimitedExport"), shownText,
                   [&] {
                       control<QComboBox>(QStringLiteral("delimitedInputSource"))->setCurrentIndex(1);
                       onlyTitle();
                   });
        // The search is undone first, so that both titles to be selected are among the rows again.
        window.searchField()->clear();
        ASSERT_TRUE(
            testsupport::eventually([&] { return items->arrangedObjects().size() == NastyTitles.size(); }, WaitMs));

        // Two rows selected.
        QList<ManagedObject*> chosen;
        // The selection takes the controller's own objects, found by title, and the size check
        // below stops the test if their number is not two.
        for (ManagedObject* item : items->arrangedObjects()) {
            if (selected.contains(item->valueForKey(QStringLiteral("title")).toString()))
                chosen.append(item);
        }
        ASSERT_EQ(chosen.size(), selected.size());
        items->setSelectedObjects(chosen);
        exportPane(window, QStringLiteral("QUXMLExporter"), QStringLiteral("xmlExport"), selectedXml,
                   [] { control<QComboBox>(QStringLiteral("xmlInputSource"))->setCurrentIndex(2); });
        // The choice is one for every pane.
        exportPane(window, QStringLiteral("QUDelimitedTextExporter"), QStringLiteral("delimitedExport"), selectedText,
                   [&] {
                       // Nothing sets the scope in this pane: index 2 was chosen in the XML pane
                       // and has to carry over.
                       EXPECT_EQ(control<QComboBox>(QStringLiteral("delimitedInputSource"))->currentIndex(), 2);
                       onlyTitle();
                   });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());

    const QString readCsv = QStringLiteral("import csv, json, sys\n"
                                           "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'),"
                                           " delimiter='\\t'))\n"
                                           "for row in rows[1:]:\n"
                                           "    print(json.dumps(row[0]))\n");
    EXPECT_EQ(python(readCsv, shownText), QStringList{emojiTitle});
    // The constant list is copied so that it can be sorted the way python() sorts its result.
    QStringList expected = selected;
    expected.sort();
    EXPECT_EQ(python(QStringLiteral("import json, plistlib, sys\n"
                                    "for item in plistlib.load(open(sys.argv[1], 'rb')):\n"
                                    "    print(json.dumps(item['title']))\n"),
                     selectedXml),
              expected);
    EXPECT_EQ(python(readCsv, selectedText), expected);
}
