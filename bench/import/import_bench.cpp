// Importing into a new library. `--make FOLDER` writes a 100,000-row
// delimited text (12 columns, notes over several lines, dates) and an older
// version's library folder of 100,000 items; `FOLDER` imports each into a
// library of its own as the application does, on a worker with the main
// thread applying batches, and prints the seconds of each and the longest
// stretch the main thread was busy (what the window would not answer).

#include "BenchLibrary.h"
#include "DelimitedTextReader.h"
#include "FlatFileImport.h"
#include "FlatFileImportMapping.h"
#include "PersistentStore.h"
#include "Progress.h"
#include "QULibraryManagedObject.h"
#include "QULibraryV1Importer.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// QL_BENCH_IMPORT_ITEMS makes smaller files for a quick check; the figures
// are named for 100,000 all the same.
int itemCount()
{
    bool ok = false;
    const int items = qEnvironmentVariableIntValue("QL_BENCH_IMPORT_ITEMS", &ok);
    return ok && items > 0 ? items : 100000;
}

class Document : public benchlibrary::BenchDocument {
public:
    ManagedObject* library() const override { return root; }
    ManagedObject* root = nullptr;
};

struct Library {
    Document document;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;

    explicit Library(const QString& path)
    {
        QFile::remove(path);
        coordinator =
            std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            throw std::runtime_error(error.toString().toStdString());
        context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
        document.context = context.get();
        document.root = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        if (!context->processPendingChangesAndSave())
            throw std::runtime_error("the library could not be saved");
    }
};

const QStringList words = {"Garden", "Night", "river", "Stone",  "Letters", "Winter", "House", "Sea",
                           "Mirror", "City",  "Clock", "Island", "Road",    "Fire",   "Glass", "Voyage"};

int makeFiles(const QString& folder)
{
    const int count = itemCount();
    QFile csv(folder + QStringLiteral("/rows.csv"));
    if (!csv.open(QIODevice::WriteOnly))
        throw std::runtime_error("rows.csv could not be written");
    csv.write("Title,Author,Publisher,Publish Date,Pages,ISBN,Genre,Language,Notes,Price,Rating,Format\r\n");
    const QString xmlFolder = folder + QStringLiteral("/Quindle Library");
    QDir().mkpath(xmlFolder);
    QFile xml(xmlFolder + QStringLiteral("/Library Media Data.xml"));
    if (!xml.open(QIODevice::WriteOnly))
        throw std::runtime_error("the library folder could not be written");
    xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<library version=\"2\">\n  <items>\n");
    for (int i = 0; i < count; ++i) {
        const QString& a = words.at(i % words.size());
        const QString& b = words.at((i / 16) % words.size());
        const QString title = a + u' ' + b.toLower() + QStringLiteral(" & ") + QString::number(i);
        const QString date = QDate(1950, 1, 1).addDays(i % 25000).toString(QStringLiteral("dd-MM-yyyy"));
        csv.write(QStringLiteral("\"%1\",\"Author %2, Jr.\",%3 Press,%4,%5,%6,%7,English,\"first line\nsecond "
                                 "\"\"quoted\"\" line\",$%8.99,%9,Paperback\r\n")
                      .arg(title)
                      .arg(i % 997)
                      .arg(b, QDate(1950, 1, 1).addDays(i % 25000).toString(Qt::ISODate))
                      .arg(50 + i % 900)
                      .arg(1000000000 + i)
                      .arg(a)
                      .arg(i % 60)
                      .arg(i % 6)
                      .toUtf8());
        xml.write(QStringLiteral("    <book uuid=\"BENCH-%1\" title=\"%2\" author=\"Author %3\" publisher=\"%4 "
                                 "Press\" published=\"%5\" pages=\"%6\" genre=\"%7\" language=\"English\" "
                                 "players=\"1-4\" rating=\"%8\" created=\"%1.5\"><notes>first line\nsecond "
                                 "line</notes></book>\n")
                      .arg(i)
                      .arg(QString(title).replace(u'&', QStringLiteral("&amp;")))
                      .arg(i % 997)
                      .arg(b, date)
                      .arg(50 + i % 900)
                      .arg(a)
                      .arg(i % 6)
                      .toUtf8());
    }
    xml.write("  </items>\n  <shelves/>\n  <borrowers/>\n</library>\n");
    return csv.flush() && xml.flush() ? 0 : 1;
}

// Runs the event loop until `finished` is emitted by `sender`, and answers
// the longest time the loop did not come round (one slice of work).
template <typename Sender, typename Signal>
double runUntil(Sender* sender, Signal finished)
{
    QEventLoop loop;
    QObject::connect(sender, finished, &loop, &QEventLoop::quit);
    QElapsedTimer sinceLast;
    double longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, benchlibrary::elapsedMilliseconds(sinceLast));
        sinceLast.restart();
    });
    sinceLast.start();
    tick.start();
    loop.exec();
    return longest;
}

int measure(const QString& folder)
{
    {
        Library library(folder + QStringLiteral("/delimited.quindleLibrary2"));
        QElapsedTimer timer;
        timer.start();
        Error error;
        std::unique_ptr<DelimitedTextReader> reader =
            DelimitedTextReader::open(folder + QStringLiteral("/rows.csv"), &error);
        if (!reader)
            throw std::runtime_error(error.toString().toStdString());
        const double guessMs = benchlibrary::elapsedMilliseconds(timer);
        DelimitedTextReader::Record header;
        reader->rewind();
        reader->nextRecord(&header);
        FlatFileImportMapping mapping(FlatFileImport::itemEntity(&library.document));
        FlatFileRecordConverter::Settings settings;
        settings.headers = header.fields;
        settings.columnNames = mapping.guessColumnNames(header.fields).columnNames;
        settings.mediaType = QUBookMediumType;
        FlatFileImport import(&library.document, std::move(reader), settings);
        if (!import.start(&error))
            throw std::runtime_error(error.toString().toStdString());
        const double slice = runUntil(&import, &FlatFileImport::finished);
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        const qint64 imported = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
        if (imported != itemCount())
            throw std::runtime_error("the text import made " + std::to_string(imported) + " items");
        std::printf("metric import.guess_layout_100k_rows_ms %.1f ms\n", guessMs);
        std::printf("metric import.delimited_100k_rows_s %.2f s\n", seconds);
        std::printf("metric import.gui_slice_max_ms %.1f ms\n", slice);
        std::fflush(stdout);
    }
    {
        Library library(folder + QStringLiteral("/older.quindleLibrary2"));
        QULibraryV1Importer importer(&library.document);
        importer.setXmlFilePath(folder + QStringLiteral("/Quindle Library/Library Media Data.xml"));
        importer.setDesktopPath(folder);
        QElapsedTimer timer;
        timer.start();
        Error error;
        if (!importer.start(&error))
            throw std::runtime_error(error.toString().toStdString());
        const double slice = runUntil(&importer, &QULibraryV1Importer::finished);
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        const qint64 imported = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
        if (imported != itemCount())
            throw std::runtime_error("the older library's import made " + std::to_string(imported) + " items");
        std::printf("metric import.library_v1_100k_s %.2f s\n", seconds);
        std::printf("metric import.library_v1_gui_slice_max_ms %.1f ms\n", slice);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_bench [--make] FOLDER\n");
        return 2;
    }
    const bool make = std::strcmp(argv[1], "--make") == 0;
    const QString folder = QString::fromLocal8Bit(argv[make ? 2 : 1]);
    benchlibrary::isolateHome(folder);
    return benchlibrary::runProgram(argc, argv, "import_bench",
                                    [&] { return make ? makeFiles(folder) : measure(folder); });
}
