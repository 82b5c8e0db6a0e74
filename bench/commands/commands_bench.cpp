// Commands on the selected items of a 100,000-item library (50 user
// shelves, 1,000 loans), measured on the document's side of each command:
// - commands.copy_1000_items_ms: what Copy puts on the clipboard for 1,000
//   items (identifiers, link, HTML, titles; the files only when asked).
// - commands.drop_1000_onto_shelf_ms: 1,000 items validated and dropped on a
//   user shelf, saved, then undone.
// - commands.delete_1000_of_100k_ms: Delete with the library selected, to
//   the save, the rows gone from the shown items (which follow the save's
//   announcement, as the window's do).
// - commands.type_to_select_100k_ms: one typed key (matching and selecting
//   in the array controller), the worse of a prefix that matches about
//   5,000 items and a three-letter one.
// - commands.validate_menu_all_selected_100k_ms: the Edit and Item menus'
//   rules with all 100,000 items selected.

#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDrops.h"
#include "LibraryMediaCommands.h"
#include "LibraryMediaPasteboard.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "TypeToSelect.h"
#include "UndoManager.h"

#include <QMimeData>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const int ItemCount = benchlibrary::sized(100000, 2000);
constexpr int ShelfCount = 50;
constexpr int LoanCount = 1000;
constexpr int FriendCount = 10;
const int Rounds = benchlibrary::sized(7, 1);

using benchlibrary::SilentUserInterface;

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// Titles whose first letters spread like a real library's: 20 initial
// letters, so a one-letter prefix matches about 5,000 items.
QString titleFor(int i)
{
    static const char* const words[] = {"Alpha",  "Bravo",   "Castle", "Delta",   "Echo",    "Forest", "Garden",
                                        "Harbor", "Island",  "Jungle", "Kitchen", "Lantern", "Meadow", "North",
                                        "Ocean",  "Prairie", "Quarry", "River",   "Summit",  "Tunnel"};
    return QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(words[i % 20])).arg(i % 997).arg(i);
}

int run()
{
    SilentUserInterface ui;
    LibraryDocument document(&ui);
    require(document.open(), "the library could not be opened");
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    auto* library = dynamic_cast<QULibraryManagedObject*>(document.library());
    QList<QUYourShelf*> shelves;
    for (int i = 0; i < ShelfCount; ++i) {
        shelves.append(QUShelf::newShelfInRootShelf<QUYourShelf>(library));
        shelves.last()->setName(QStringLiteral("Shelf %1").arg(i));
    }
    QList<QUFriend*> friends;
    for (int i = 0; i < FriendCount; ++i) {
        friends.append(dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName)));
        friends.last()->setValueForKey(QStringLiteral("Friend %1").arg(i), QStringLiteral("firstName"));
    }
    QList<QUMedia*> items;
    items.reserve(ItemCount);
    for (int i = 0; i < ItemCount; ++i) {
        auto* medium = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        medium->setValueForKey(QStringLiteral("Book"), QStringLiteral("type"));
        medium->setValueForKey(titleFor(i), QStringLiteral("title"));
        medium->setToOne(library, QStringLiteral("rootShelf"));
        items.append(medium);
    }
    require(context->processPendingChangesAndSave(), "the items could not be saved");
    for (int i = 0; i < LoanCount; ++i)
        QULoan::loanWithMedium(items.at(i * (ItemCount / LoanCount)), friends.at(i % FriendCount), false);
    require(context->processPendingChangesAndSave(), "the loans could not be saved");
    document.undoManager()->removeAllActions();

    // Copy.
    const QList<QUMedia*> thousand = items.mid(ItemCount / 2, 1000);
    std::vector<double> copies;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QMimeData> data(LibraryMediaPasteboard::writeMedia(thousand));
        copies.push_back(benchlibrary::elapsedMilliseconds(timer));
        require(data && !data->html().isEmpty(), "nothing was copied");
    }

    // Drop on a user shelf, save, undo.
    std::unique_ptr<QMimeData> dragged(LibraryMediaPasteboard::writeMedia(thousand));
    LibraryDrops drops(&document);
    std::vector<double> dropTimes;
    for (int round = 0; round < Rounds; ++round) {
        QUYourShelf* shelf = shelves.at(round);
        QElapsedTimer timer;
        timer.start();
        const LibraryDrops::Validation answer = drops.validateDrop(dragged.get(), shelf, true, false);
        require(drops.acceptDrop(dragged.get(), answer.target, true), "the drop did nothing");
        document.undoManager()->undo();
        require(context->processPendingChangesAndSave(), "the undo could not be saved");
        dropTimes.push_back(benchlibrary::elapsedMilliseconds(timer));
        require(shelf->media().isEmpty(), "the undo left items on the shelf");
    }

    // The shown items: the library, by title.
    QUMediaArrayController controller;
    controller.setManagedObjectContext(context);
    QList<ManagedObject*> all(items.begin(), items.end());
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), true)});
    controller.setContent(all);

    // Type-to-select: the index is made once per arrangement.
    TypeToSelect typing;
    (void)typing.matchingMedia(controller.arrangedObjects(), controller.firstSortDescriptorKey(), QStringLiteral("x"));
    std::vector<double> keys;
    quint64 clock = 1000000;
    for (int round = 0; round < Rounds; ++round) {
        double worst = 0;
        for (const QString& prefix : {QStringLiteral("g"), QStringLiteral("riv")}) {
            clock += 2000;
            QElapsedTimer timer;
            timer.start();
            QList<ManagedObject*> matches;
            for (const QChar c : prefix) {
                require(typing.keyDown(0, QString(c), clock, controller.arrangedObjects(),
                                       controller.firstSortDescriptorKey(), &matches)
                            == TypeToSelect::Outcome::Selected,
                        "typing matched nothing");
                controller.setSelectedObjects(matches);
            }
            worst = std::max(worst, benchlibrary::elapsedMilliseconds(timer) / double(prefix.size()));
        }
        keys.push_back(worst);
    }

    // Menu validation with everything selected.
    std::vector<double> validations;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool deletable = LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia(items);
        const QString title = LibraryMediaCommands::deleteTitle({QULibraryEntityName}, items.size());
        const bool duplicable = LibraryMediaCommands::canDuplicate(items);
        const bool copyable =
            std::any_of(items.begin(), items.end(), [](const QUMedia* medium) { return medium->isDraggableByUser(); });
        validations.push_back(benchlibrary::elapsedMilliseconds(timer));
        require(deletable && duplicable && copyable && !title.isEmpty(), "a command was disabled");
    }

    // Delete 1,000 with the library selected (once per fresh set).
    std::vector<double> deletions;
    std::vector<double> deletionsCpu;
    // A thousand, spread over three tenths of the library a round; fewer
    // and closer in a smoke-sized library.
    const int perRound = std::min(1000, ItemCount / 4);
    const int roundSpan = ItemCount * 3 / 10;
    const int spacing = std::min(29, (roundSpan - 1) / perRound);
    for (int round = 0; round < 3; ++round) {
        QList<QUMedia*> chosen;
        for (int i = 0; i < perRound; ++i)
            chosen.append(items.at(1 + round * roundSpan + i * spacing));
        const double cpuBefore = benchlibrary::processCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        require(LibraryMediaCommands::deleteSelectedMedia(&document, chosen, {library})
                    == QStringLiteral("Delete Multiple Items"),
                "nothing was deleted");
        // The rows go as the save announces the deleted items: the shown
        // items' controller (the window's too) drops them then, in place,
        // without arranging the rest again.
        deletions.push_back(benchlibrary::elapsedMilliseconds(timer));
        deletionsCpu.push_back(benchlibrary::processCpuMilliseconds() - cpuBefore);
        require(controller.arrangedCount() == ItemCount - perRound * (round + 1), "rows were not removed");
    }

    std::printf("metric commands.copy_1000_items_ms %.2f ms\n", benchlibrary::median(copies));
    std::printf("metric commands.drop_1000_onto_shelf_ms %.1f ms\n", benchlibrary::median(dropTimes));
    std::printf("metric commands.delete_1000_of_100k_ms %.1f ms\n", benchlibrary::median(deletions));
    std::printf("# commands.delete_1000_of_100k_ms: %.1f ms of CPU\n", benchlibrary::median(deletionsCpu));
    std::printf("metric commands.type_to_select_100k_ms %.2f ms\n", benchlibrary::median(keys));
    std::printf("metric commands.validate_menu_all_selected_100k_ms %.3f ms\n", benchlibrary::median(validations));
    document.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runIsolatedProgram(argc, argv, "commands_bench", run);
}
