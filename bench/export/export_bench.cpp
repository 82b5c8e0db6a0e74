// Exporting a 100,000-item library in each format. `--make FOLDER` writes
// the library (a tenth of the items without creators or date); `FOLDER`
// opens it and times each export, the items taken as the export takes
// them and written by the worker's code path. Prints the seconds of each
// (wall and processor time) and the largest growth of the resident memory
// over the opened library during any of them. Words after FOLDER measure
// only the formats whose figure holds one ("bibtex", "xml").

#include "BenchStoreLibrary.h"
#include "Progress.h"
#include "QUBibliographyExporter.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QULibrary15Exporter.h"
#include "QUMedia.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"

#include <QDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Used by makeLibrary alone. measure exports what it finds in the folder, and its metric names say
// 100k whatever the number of items.
int itemCount()
{
    return benchlibrary::itemCountFromEnvironment("QL_BENCH_EXPORT_ITEMS", 1000);
}

// The columns for both table formats, SYLK and delimited text, so that these two exports write the
// same fields. The list is built on the first call and then shared.
const QStringList& fields()
{
    static const QStringList keys = {QStringLiteral("type"),
                                     QStringLiteral("title"),
                                     QStringLiteral("creatorsCompositeString"),
                                     QStringLiteral("publishersCompositeString"),
                                     QStringLiteral("publishDate"),
                                     QStringLiteral("pages"),
                                     QStringLiteral("asin"),
                                     QStringLiteral("isbn"),
                                     QStringLiteral("genresCompositeString"),
                                     QStringLiteral("languagesCompositeString"),
                                     QStringLiteral("notes"),
                                     QStringLiteral("price")};
    return keys;
}

// Fills a new library at the folder. saveNowAndThen is given each index so that saves can happen
// along the way, and the save after the loop takes in the items left since the last of them.
int makeLibrary(const QString& folder)
{
    benchlibrary::StoreLibrary library(folder);
    benchlibrary::BenchWords random;
    // Accented and Cyrillic letters, a surname of several words and one with a suffix put more
    // than plain two-word ASCII names through the exporters.
    static const QStringList first = {"Jane", "Peter", "Ann", "José", "Émile", "Kurt", "Maria", "John"};
    static const QStringList last = {"Austen", "Jackson",  "van der Berg", "Saramago",
                                     "Zola",   "Vonnegut", "Толстой",      "Smith Jr."};
    const auto pick = [&random](const QStringList& list) { return random.pick(list); };
    const QDateTime start(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0, count = itemCount(); i < count; ++i) {
        ManagedObject* item = library.context->insertNewObject(QUMediumEntityName);
        // Items whose index divides by 5 are movies, the others books. Creation dates lie one
        // second apart, so they are all different: item 100 is dated 00:01:40 on 1 January 2001. A
        // line break separates the two genres, as it does the creators below.
        QVariantMap values = {
            {QStringLiteral("type"), i % 5 ? QUBookMediumType : QUMovieMediumType},
            {QStringLiteral("title"), random.title()},
            {QStringLiteral("publishersCompositeString"), random.word() + QStringLiteral(" Press")},
            {QStringLiteral("pages"), random.bounded(900) + 50},
            {QStringLiteral("asin"), QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0'))},
            {QStringLiteral("genresCompositeString"), random.word() + u'\n' + random.word()},
            {QStringLiteral("languagesCompositeString"), QStringLiteral("English")},
            {QStringLiteral("price"), QStringLiteral("$%1.99").arg(random.bounded(60))},
            {QUMediaCreationDateAttributeKey, start.addSecs(i)},
        };
        // Indexes that divide by 10 get neither creators nor a publish date. They divide by 5 as
        // well, so these bare items are movies: item 10 has no creators, while item 5 is a movie
        // with two.
        if (i % 10) {
            values.insert(QStringLiteral("creatorsCompositeString"),
                          pick(first) + u' ' + pick(last) + u'\n' + pick(first) + u' ' + pick(last));
            values.insert(QStringLiteral("publishDate"), start.addDays(-random.bounded(20000)));
        }
        item->setValuesForKeys(values);
        library.saveNowAndThen(i);
    }
    library.save();
    return 0;
}

// `only`: when not empty, just the exports whose figure's name holds one
// of these words (for profiling one format).
int measure(const QString& folder, const QStringList& only)
{
    // Opened before the memory baseline is taken, so the growth reported below leaves out what
    // opening the library costs.
    benchlibrary::StoreLibrary library(folder);
    // The column choices are passed through the user defaults, so they are stored before the
    // exporters are made and run.
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(QUExcelExporterSelectedFieldsPreferenceName, fields());
    defaults.setValue(QUDelimitedTextExporterSelectedFieldsPreferenceName, fields());
    // One export to time. The metric name has to end in "_s": the processor-time line cuts off
    // those two characters and adds its own ending, turning export.xml_100k_s into
    // export.xml_100k_cpu_s. The file name is taken relative to the library's folder.
    struct Run {
        const char* metric;
        std::unique_ptr<QUExporter> exporter;
        const char* file;
    };
    std::vector<Run> runs;
    runs.push_back({"export.bibtex_100k_s", std::make_unique<QUBookendsExporter>(&library.document), "library.bib"});
    runs.push_back({"export.xml_100k_s", std::make_unique<QUXMLExporter>(&library.document), "library.xml"});
    runs.push_back({"export.sylk_100k_s", std::make_unique<QUExcelExporter>(&library.document), "library.slk"});
    runs.push_back(
        {"export.delimited_100k_s", std::make_unique<QUDelimitedTextExporter>(&library.document), "library.txt"});
    runs.push_back(
        {"export.bibliography_100k_s", std::make_unique<QUBibliographyExporter>(&library.document), "library.rtf"});
    runs.push_back(
        {"export.library15_100k_s", std::make_unique<QULibrary15Exporter>(&library.document), "Quindle Library"});
    // Resident memory with the library open and all exporters constructed; each export's peak is
    // compared with this.
    const qint64 loaded = benchlibrary::residentKilobytes();
    qint64 growth = 0;
    for (Run& run : runs) {
        const QString metric = QString::fromLatin1(run.metric);
        // A word may stand anywhere in the metric name: "xml" picks one export, while "export"
        // picks all of them. Skipped exports print nothing and do not count towards the memory
        // growth.
        if (!only.isEmpty()
            && std::none_of(only.begin(), only.end(), [&](const QString& word) { return metric.contains(word); }))
            continue;
        // The kernel's high-water mark would otherwise keep the peak of an earlier, larger export
        // and credit it to this one.
        benchlibrary::resetPeakResident();
        const double cpuAtStart = benchlibrary::processCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        // Preparing the export and collecting the item ids lie within the timed span, together
        // with the writing.
        run.exporter->prepareExport();
        const QList<ManagedObjectID> ids = run.exporter->mediaToExport();
        Error error;
        const std::shared_ptr<Progress> progress = Progress::create();
        // The writer gets ids and the store coordinator, not the loaded objects. A failure throws,
        // which also stops the exports still to come and the memory figure.
        if (!run.exporter->writeFile(folder + u'/' + QString::fromLatin1(run.file), ids, library.coordinator.get(),
                                     progress.get(), &error))
            throw std::runtime_error(error.toString().toStdString());
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        // Keeps the largest growth of any export. As growth starts at 0, a peak below the baseline
        // leaves it unchanged.
        growth = std::max(growth, benchlibrary::statusKilobytes("VmHWM:") - loaded);
        std::printf("metric %s %.2f s\n", run.metric, seconds);
        // The processor time too, which a loaded machine disturbs less.
        std::printf("metric %.*s_cpu_s %.2f s\n", int(std::strlen(run.metric) - 2), run.metric,
                    (benchlibrary::processCpuMilliseconds() - cpuAtStart) / 1000.0);
        // Flushed after each export, so finished figures are visible during the next one and are
        // not lost if that one crashes.
        std::fflush(stdout);
    }
    std::printf("metric export.peak_growth_100k_mb %.1f MB\n", double(growth) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Handled before the arguments are counted and indexed below.
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_bench --make FOLDER | export_bench FOLDER [FORMAT...]\n");
        return 2;
    }
    // With --make the folder is the second argument, otherwise the first. The words after it go
    // into only, which makeLibrary does not use.
    const bool make = std::strcmp(argv[1], "--make") == 0;
    const QString folder = QString::fromLocal8Bit(argv[make ? 2 : 1]);
    QStringList only;
    for (int i = make ? 3 : 2; i < argc; ++i)
        only.append(QString::fromLocal8Bit(argv[i]));
    // Done before either mode runs, and so before measure stores its column choices in the user
    // defaults.
    benchlibrary::isolateHome(folder);
    return benchlibrary::runProgram(argc, argv, "export_bench",
                                    [&] { return make ? makeLibrary(folder) : measure(folder, only); });
}
