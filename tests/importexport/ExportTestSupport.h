#pragma once

#include "ArrayController.h"
#include "LibraryServices.h"
#include "ManagedObjectContext.h"
#include "QUExporter.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UndoManager.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace exporttest {

// Titles that break careless writers: quotes, separators, TeX's and RTF's
// reserved characters, scripts from right to left and beyond the basic plane, and
// one longer than a spreadsheet cell takes.
const QStringList& nastyTitles();
// Those of nastyTitles() in 7-bit ASCII.
QStringList asciiTitles();

class ExportDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return ui.get(); }
    ArrayController* shelfMediaArrayController() const override { return controller; }

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    std::unique_ptr<testsupport::RecordingUserInterface> ui = std::make_unique<testsupport::RecordingUserInterface>(0);
    QULibraryManagedObjectContext* context = nullptr;
    ArrayController* controller = nullptr;
};

// A library file in the test's home with the library's own model.
class ExportFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QUMedia* medium(const QVariantMap& values);
    // One book per title, by "Ann Author" in 2008 unless `bare`.
    void addTitles(const QStringList& titles);
    void save();
    // Writes the items to export into `fileName` in the home; the path.
    QString exportTo(QUExporter& exporter, const QString& fileName);
    QString path(const QString& fileName) const { return home.filePath(fileName); }

    testsupport::IsolatedHome home;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;
    ExportDocument document;
};

// Runs Debian's python3 on `script` with `arguments`; its standard output,
// or a test failure with its error output.
QByteArray python(const QString& script, const QStringList& arguments = {});
// Splits lines of python's output (one value per line, escaped by repr
// where needed) back into strings: each line is JSON.
QStringList jsonLines(const QByteArray& output);

// The judges: real readers of the files the exporters write, each giving
// back the titles it read in the file's order.
//
// The column named `header` (the first column when empty) of every row
// after the header row, as the csv module reads it.
QStringList readCsvColumn(const QString& file, const QString& delimiter = QStringLiteral(","),
                          const QString& encoding = QStringLiteral("utf-8"), const QString& header = {});
// Every item's title, as plistlib reads an XML or binary property list.
QStringList readPlistTitles(const QString& file);
// Every entry's title, as pybtex in strict mode reads and renders it.
QStringList readPybtexTitles(const QString& file);
// Whether pybtex renders `title` back as written from a file written with
// that accent escaping: TeX's reserved characters it renders its own way.
bool pybtexRendersAsWritten(const QString& title, int accentEscaping);
// What a spreadsheet shows of a title written into a cell: the cut of
// long values, nothing else.
QString cellTitle(const QString& title);
// Converts every file in `files` with one LibreOffice start, into `outdir`
// (a profile of its own is kept there).
void convertWithLibreOffice(const QString& outdir, const QString& target, const QStringList& files,
                            const QStringList& extra = {});

}  // namespace exporttest
