// The modify sheet of a smart shelf of 50 rules, timed from the double
// click's call to the sheet painted once: the rows made from the stored
// query, the panes laid out, the window drawn. QL_BENCH_SHEET_RUNS sets how
// many times (11 by default); the median is reported.

#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "LibraryModel.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUShelfCreationSheetWindowController.h"
#include "QUSmartShelf.h"
#include "SmartShelfQuery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRules = 50;

// Fifty rules of every kind of value, under all of them.
Predicate fiftyRules()
{
    const QList<SmartShelfQuery::RowTemplate>& templates = SmartShelfQuery::rowTemplates();
    QList<SmartShelfQuery::Row> rows;
    for (int n = 0; n < kRules; ++n) {
        SmartShelfQuery::Row row = SmartShelfQuery::Row::comparisonRow(n % int(templates.size()));
        if (row.value.metaType() == QMetaType::fromType<QString>())
            row.value = QStringLiteral("word %1").arg(n);
        rows.append(row);
    }
    return SmartShelfQuery::predicateForRow(SmartShelfQuery::Row::compoundRow(Predicate::Kind::And, rows));
}

int runBenchmark()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("HOME", folder.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toLocal8Bit());
    const auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    QUPersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite,
                                        folder.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error)) {
        std::fprintf(stderr, "query_editor_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    benchlibrary::BenchDocument bench;
    QULibraryManagedObjectContext context(&bench, &coordinator);
    bench.context = &context;
    auto* shelf =
        QUShelf::newShelfInRootShelf<QUSmartShelf>(QULibraryManagedObject::loadOrMakeInManagedObjectContext(&context));
    shelf->setName(QStringLiteral("Fifty"));
    shelf->setMediaPredicate(fiftyRules());
    context.processPendingChangesAndSave();

    // The sheet asks its document for nothing while it opens.
    LibraryDocument document(nullptr);
    QWidget window;
    window.resize(900, 700);
    window.show();
    int runs = qEnvironmentVariableIntValue("QL_BENCH_SHEET_RUNS");
    if (runs <= 0)
        runs = benchlibrary::sized(11, 1);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto* sheet = QUShelfCreationSheetWindowController::runModalSheetToEditSmartShelf(&document, shelf, &window);
        QApplication::processEvents();
        QImage image(sheet->size(), QImage::Format_ARGB32_Premultiplied);
        sheet->render(&image);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        delete sheet;
        QApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    std::printf("metric sheets.query_editor_open_50_rows_ms %.1f ms\n", times.at(times.size() / 2));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmark();
}
