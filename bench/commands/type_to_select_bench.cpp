// Type-to-select in the real application over a 100,000-item library: with
// the item table focused and sorted by title, the first letters of a title
// are typed; each letter is timed from the key to the table painted with
// the matching items selected and the first of them scrolled into view.
// The application's own start-up runs in a process of its own, over a
// library a process before it made. `--smoke` runs it at 2,000 items.

#include "BenchWindowLibrary.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "TypeToSelect.h"
#include "UserPath.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using benchlibrary::ShownClock;

const int Items = benchlibrary::sized(100000, 2000);
// Titles typed, and letters of each.
constexpr int Titles = 12;
constexpr int Letters = 3;

// Sends one letter to `target` as the window system does, press and
// release, stamped `timestamp` milliseconds.
void typeLetter(QWidget* target, QChar letter, quint64 timestamp)
{
    // Latin letters and digits have keys of their own code; the rest come
    // as text alone.
    const char16_t upper = letter.toUpper().unicode();
    const int key = (upper >= u'A' && upper <= u'Z') || (upper >= u'0' && upper <= u'9') ? int(upper)
                    : letter == u' '                                                      ? int(Qt::Key_Space)
                                                                                          : 0;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(letter));
        event.setTimestamp(timestamp);
        QApplication::sendEvent(target, &event);
    }
}

// The first selected row is in view and its sort key starts with `typed`.
bool selectionShown(QUMediaTableView* table, LibraryDocumentMediaHelper* media, const QString& typed)
{
    const QList<qsizetype> rows = media->shelfMediaSelectionIndexes();
    if (rows.isEmpty())
        return false;
    const QModelIndex first = table->model()->index(int(rows.first()), 0);
    const QString key =
        TypeToSelect::sortingText(media->shelfMediaArrayController()->arrangedObjects().at(rows.first()),
                                  media->shelfMediaArrayController()->firstSortDescriptorKey());
    return key.startsWith(typed, Qt::CaseInsensitive) && table->viewport()->rect().intersects(table->visualRect(first));
}

int useWindow(QElapsedTimer& clock)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("type_to_select_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        QUMediaTableView* table = window.mediumTable();
        LibraryDocumentMediaHelper* media = window.mediaHelper();
        shown.watch(table->viewport());
        const auto count = [&] { return media ? int(media->shelfMediaArrayController()->arrangedCount()) : -1; };
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && count() == Items; }) < 0) {
            std::fprintf(stderr, "type_to_select_bench: the rows never showed\n");
            return;
        }
        if (media->shelfMediaArrayController()->firstSortDescriptorKey() != QStringLiteral("title"))
            media->sortByColumnKey(QStringLiteral("title"));
        table->setFocus();
        shown.waitUntilShown(shown.now(), [] { return true; });
        const QString sortKey = media->shelfMediaArrayController()->firstSortDescriptorKey();

        QRandomGenerator random(Items);
        std::vector<double> letters;
        // The GUI thread's processor time for the same span: on a loaded
        // machine the wall clock also counts the turns other programs had.
        std::vector<double> cpuTimes;
        quint64 stamp = 1000;
        for (int title = 0; title < Titles; ++title) {
            const QList<ManagedObject*> arranged = media->shelfMediaArrayController()->arrangedObjects();
            // What the items are matched on: the sort key's sorting text.
            const QString wanted =
                TypeToSelect::sortingText(arranged.at(int(random.bounded(int(arranged.size())))), sortKey);
            // A pause longer than the typing's ends the last title's prefix.
            stamp += TypeToSelect::PauseMilliseconds * 2;
            for (int letter = 0; letter < Letters && letter < wanted.size(); ++letter) {
                const QString typed = wanted.left(letter + 1);
                const double start = shown.now();
                const double startCpu = benchlibrary::threadCpuMilliseconds();
                typeLetter(table, wanted.at(letter), stamp);
                stamp += 80;
                const double end =
                    shown.waitUntilShown(start, [&] { return selectionShown(table, media, typed); }, 60000);
                if (end < 0) {
                    std::fprintf(stderr, "type_to_select_bench: \"%s\" selected nothing in view\n",
                                 qPrintable(typed));
                    return;
                }
                letters.push_back(end - start);
                cpuTimes.push_back(benchlibrary::threadCpuMilliseconds() - startCpu);
            }
        }
        std::printf("metric commands.type_to_select_100k_ms %.2f ms\n", benchlibrary::median(letters));
        std::printf("metric commands.type_to_select_100k_gui_cpu_ms %.2f ms\n", benchlibrary::median(cpuTimes));
        std::printf("metric commands.type_to_select_100k_slowest_ms %.2f ms\n",
                    *std::max_element(letters.begin(), letters.end()));
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(
        argc, argv, "type_to_select_bench",
        [] { return benchlibrary::makeWindowLibrary("type_to_select_bench", Items); }, useWindow);
}
