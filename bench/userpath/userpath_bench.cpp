// What a user waits for in the real application over 100,000 books (title,
// one to three creators, publisher, year, ISBN-13, genres, comments): the
// start to the first screen of rows; the first letter typed into the search
// field and the ten after it; a click on the Title column; the resident
// memory 5 s after the first screen; and File ▸ Import Text… of a
// 100,000-row and a 10,000-row text into an empty library, from the click
// on Import to the panel gone and the rows on the screen. Each step runs
// the application's own start-up in a process of its own, over a library
// (or text) a process before it made. `--smoke` runs it all at 2,000
// books, to see that it still runs.

#include "ArrayControllerItemModel.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "ManagedObject.h"
#include "MediaSearchIndex.h"
#include "QUCoverView.h"
#include "QULibraryManagedObjectContext.h"
#include "QULightBlueSegmentedControl.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QURootShelfManagedObject.h"
#include "UserPath.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using benchlibrary::ShownClock;

// What a catalogue's books are made of.
const QStringList TitleWords = {
    "The",     "Garden", "Night",   "River",    "Stone", "Letters", "of",     "Winter", "House",  "Sea",
    "Mirror",  "City",   "Clock",   "Island",   "Road",  "Fire",    "and",    "Silent", "Empire", "Glass",
    "History", "Bright", "Kingdom", "Atlas",    "Salt",  "Harbour", "Orchid", "Lantern", "Tide",  "North"};
const QStringList GivenNames = {"Anna", "Ben",  "Clara", "David", "Elif",  "Farid", "Grace", "Hiro",
                                "Ines", "Jon",  "Kemal", "Lena",  "Marta", "Nils",  "Olga",  "Pavel"};
const QStringList FamilyNames = {"Abbott", "Brennan", "Castillo", "Dubois",  "Eriksen", "Fischer", "Gallo",
                                 "Haddad", "Ivanova", "Jensen",   "Kowalski", "Lindqvist", "Moreau", "Novak",
                                 "Okafor", "Petrov",  "Quinn",    "Rossi",   "Sato",    "Tanaka"};
const QStringList Publishers = {"Harbour Press", "North Tide Books", "Lantern House", "Glass City Editions",
                                "Salt & Stone",  "Orchid Publishing"};
const QStringList Genres = {"Fiction", "History", "Poetry", "Travel", "Science", "Biography", "Mystery", "Children"};

// What is typed into the search field: the first letter, then ten more.
const QString Typed = QStringLiteral("river stone");

struct Book {
    QString title;
    QStringList creators;
    QString publisher;
    int year = 0;
    QString isbn;
    QStringList genres;
    QString comments;
};

QString isbn13(int serial)
{
    QString digits = QStringLiteral("978") + QStringLiteral("%1").arg(serial, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (digits.at(i).unicode() - '0') * (i % 2 ? 3 : 1);
    return digits + QChar(u'0' + (10 - sum % 10) % 10);
}

Book book(QRandomGenerator& random, int serial)
{
    Book made;
    QStringList title;
    for (int n = int(random.bounded(4)) + 1; n > 0; --n)
        title.append(TitleWords.at(int(random.bounded(TitleWords.size()))));
    made.title = title.join(u' ');
    for (int n = int(random.bounded(3)) + 1; n > 0; --n)
        made.creators.append(GivenNames.at(int(random.bounded(GivenNames.size()))) + u' '
                             + FamilyNames.at(int(random.bounded(FamilyNames.size()))));
    made.publisher = Publishers.at(int(random.bounded(Publishers.size())));
    made.year = 1900 + int(random.bounded(125));
    made.isbn = isbn13(serial);
    for (int n = int(random.bounded(2)) + 1; n > 0; --n)
        made.genres.append(Genres.at(int(random.bounded(Genres.size()))));
    if (random.bounded(3) == 0)
        made.comments = QStringLiteral("Bought at the %1 fair; a %2 copy.")
                            .arg(made.year + int(random.bounded(50)))
                            .arg(random.bounded(2) ? QStringLiteral("signed") : QStringLiteral("worn"));
    return made;
}

// The library of `books` books, in the home the environment gives.
int makeLibrary(int books)
{
    benchlibrary::answerFirstLaunch(true);
    benchlibrary::SilentUserInterface ui;
    LibraryDocument maker(&ui);
    if (!maker.open())
        return 1;
    QULibraryManagedObjectContext* context = maker.libraryManagedObjectContext();
    QRandomGenerator random(books);
    const QString bookType = QUMedia::quindleLibraryNativeMediaTypes().value(0);
    for (int i = 0; i < books; ++i) {
        const Book made = book(random, i);
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(made.title, QStringLiteral("title"));
        item->setValueForKey(made.creators.join(u'\n'), QStringLiteral("creatorsCompositeString"));
        item->setValueForKey(made.publisher, QStringLiteral("publishersCompositeString"));
        item->setValueForKey(QDateTime(QDate(made.year, 1, 1), QTime(0, 0)), QStringLiteral("publishDate"));
        item->setValueForKey(made.isbn, QStringLiteral("isbn"));
        item->setValueForKey(made.genres.join(u'\n'), QStringLiteral("genresCompositeString"));
        if (!made.comments.isEmpty())
            item->setValueForKey(made.comments, QStringLiteral("notes"));
        item->setValueForKey(bookType, QStringLiteral("type"));
        item->setToOne(maker.library(), QStringLiteral("rootShelf"));
    }
    const bool saved = context->processPendingChangesAndSave();
    maker.close();
    return saved ? 0 : 1;
}

QByteArray csvField(const QString& value)
{
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return (u'"' + quoted + u'"').toUtf8();
}

// The same kind of books as a text a catalogue exports, and an empty
// library to import it into.
int makeText(const QString& path, int books)
{
    QFile text(path);
    if (!text.open(QIODevice::WriteOnly))
        return 1;
    text.write("Title,Author,Publisher,Publish Date,ISBN,Genre,Notes\r\n");
    QRandomGenerator random(books + 1);
    for (int i = 0; i < books; ++i) {
        const Book made = book(random, i);
        text.write(csvField(made.title) + ',' + csvField(made.creators.join(QStringLiteral("; "))) + ','
                   + csvField(made.publisher) + ',' + QByteArray::number(made.year) + ',' + made.isbn.toLatin1()
                   + ',' + csvField(made.genres.join(QStringLiteral(", "))) + ',' + csvField(made.comments)
                   + "\r\n");
    }
    if (!text.flush())
        return 1;
    return makeLibrary(0);
}

QDialog* visibleDialog(const QString& name)
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(each); dialog && dialog->isVisible() && each->objectName() == name)
            return dialog;
    }
    return nullptr;
}

template <class T>
T* dialogControl(const QString& name)
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QDialog*>(each) || !each->isVisible())
            continue;
        if (T* found = each->findChild<T*>(name); found && found->isVisible())
            return found;
    }
    return nullptr;
}

bool anyDialogOpen()
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(each) && each->isVisible())
            return true;
    }
    return false;
}

// Runs events until `ready` holds; false after ten minutes.
bool waitFor(const std::function<bool()>& ready)
{
    return benchlibrary::runEventsUntil(ready, 600000);
}

// Types one letter into the focused search field; the milliseconds to the
// table painted with what it found (a letter typed before the search index
// is in is found once it is).
double typeLetter(ShownClock& shown, LibraryWindow& window, QLineEdit* field, QChar letter)
{
    const MediaSearchIndex* index = window.mediaHelper()->searchIndex();
    const double start = shown.now();
    QTest::keyClick(field, letter.toLatin1());
    return shown.waitUntilShown(start, [index] { return !index->isQueryWaitingForPreparation(); }) - start;
}

// A click on the middle of the Title column's header, from the top of the
// table; the time until the rows are painted, or -1 without the column.
double clickTitleHeader(ShownClock& shown, LibraryWindow& window)
{
    QUMediaTableView* table = window.mediumTable();
    QHeaderView* header = table->horizontalHeader();
    int titleSection = -1;
    for (int section = 0; section < header->count(); ++section) {
        if (table->model()->headerData(section, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString()
            == QStringLiteral("title"))
            titleSection = section;
    }
    if (titleSection < 0 || header->isSectionHidden(titleSection)) {
        std::fprintf(stderr, "userpath_bench: no Title column\n");
        return -1;
    }
    table->scrollTo(table->model()->index(0, titleSection), QAbstractItemView::PositionAtTop);
    const QPoint middle(header->sectionViewportPosition(titleSection) + header->sectionSize(titleSection) / 2,
                        header->height() / 2);
    const double start = shown.now();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    return shown.waitUntilShown(start, [] { return true; }) - start;
}

// Opening, typing, sorting and memory over the library of `books`.
int useWindow(QElapsedTimer& clock, int books, const char* size)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("userpath_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        QUMediaTableView* table = window.mediumTable();
        shown.watch(table->viewport());
        const double firstScreen = shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == books; });
        if (firstScreen < 0) {
            std::fprintf(stderr, "userpath_bench: the rows never showed\n");
            return;
        }
        std::printf("metric userpath.open_%s_first_screen_ms %.1f ms\n", size, firstScreen);

        QLineEdit* field = window.searchField();
        QTest::mouseClick(field, Qt::LeftButton);
        std::vector<double> letters;
        for (QChar letter : Typed)
            letters.push_back(typeLetter(shown, window, field, letter));
        const double first = letters.front();
        letters.erase(letters.begin());
        std::printf("metric userpath.first_keystroke_%s_ms %.1f ms\n", size, first);
        std::printf("metric userpath.keystroke_%s_ms %.2f ms\n", size, benchlibrary::median(letters));
        std::printf("metric userpath.keystroke_%s_slowest_ms %.2f ms\n", size,
                    *std::max_element(letters.begin(), letters.end()));
        // Cleared as the user does, with the field's own button.
        field->clear();
        shown.waitUntilShown(shown.now(), [] { return true; });
        if (benchlibrary::shownItemCount(window) != books) {
            std::fprintf(stderr, "userpath_bench: clearing the search did not bring every row back\n");
            return;
        }

        // Memory with the index built, 5 s after the first screen.
        benchlibrary::runEventsForAtLeast(qint64(std::max(0.0, firstScreen + 5000 - shown.now())));
        std::printf("metric userpath.resident_%s_mb %.1f MB\n", size,
                    double(benchlibrary::residentKilobytes()) / 1024.0);

        // The Title column's header, clicked: the first click sorts by it,
        // the next ones turn the order round.
        std::vector<double> clicks;
        for (int run = 0; run < 5; ++run) {
            clicks.push_back(clickTitleHeader(shown, window));
            if (clicks.back() < 0)
                return;
        }
        std::printf("metric userpath.sort_title_%s_ms %.1f ms\n", size, clicks.front());
        clicks.erase(clicks.begin());
        std::printf("metric userpath.sort_title_reverse_%s_ms %.1f ms\n", size, benchlibrary::median(clicks));
        status = 0;
    });
    return exit ? exit : status;
}

// File ▸ Import Text… of `path` (`books` rows) into the empty library:
// from the click on Import to the panel gone and the rows painted.
int importText(QElapsedTimer& clock, const QString& path, int books, const char* size)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("userpath_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return benchlibrary::shownItemCount(window) == 0; }) < 0)
            return;
        QAction* import = nullptr;
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Import Text\u2026"))
                import = action;
        }
        if (!import) {
            std::fprintf(stderr, "userpath_bench: no Import Text item\n");
            return;
        }
        import->trigger();
        QFileDialog* chooser = nullptr;
        if (!waitFor([&] { return (chooser = qobject_cast<QFileDialog*>(visibleDialog(QStringLiteral("importFileChooser")))); }))
            return;
        chooser->selectFile(path);
        static_cast<QDialog*>(chooser)->accept();
        QPushButton* button = nullptr;
        if (!waitFor([&] {
                button = dialogControl<QPushButton>(QStringLiteral("import"));
                return button && button->isEnabled();
            })) {
            std::fprintf(stderr, "userpath_bench: the import sheet never offered Import\n");
            return;
        }
        if (auto* types = dialogControl<QComboBox>(QStringLiteral("importedMediaTypesPopUpButton"));
            !types || types->currentText() != QStringLiteral("Books")) {
            std::fprintf(stderr, "userpath_bench: the text was not taken for books\n");
            return;
        }
        const double start = shown.now();
        const double cpu = benchlibrary::processCpuMilliseconds();
        QTest::mouseClick(button, Qt::LeftButton);
        const double end =
            shown.waitUntilShown(start, [&] { return !anyDialogOpen() && benchlibrary::shownItemCount(window) == books; });
        if (end < 0) {
            std::fprintf(stderr, "userpath_bench: the import never showed its %d rows (%d shown)\n", books,
                         benchlibrary::shownItemCount(window));
            return;
        }
        std::printf("metric userpath.import_%s_rows_s %.2f s\n", size, (end - start) / 1000.0);
        std::printf("metric userpath.import_%s_rows_cpu_s %.2f s\n", size,
                    (benchlibrary::processCpuMilliseconds() - cpu) / 1000.0);
        // The user goes on at once, over the items the import has just
        // saved: a letter typed into the search field, then a sort.
        QLineEdit* field = window.searchField();
        QTest::mouseClick(field, Qt::LeftButton);
        std::printf("metric userpath.keystroke_after_import_%s_ms %.1f ms\n", size,
                    typeLetter(shown, window, field, Typed.front()));
        // And takes the letter back: every item shows again.
        const double erasing = shown.now();
        QTest::keyClick(field, Qt::Key_Backspace);
        std::printf("metric userpath.erase_after_import_%s_ms %.1f ms\n", size, shown.waitUntilShown(erasing, [&] {
            return benchlibrary::shownItemCount(window) == books;
        }) - erasing);
        const double sorted = clickTitleHeader(shown, window);
        if (sorted < 0)
            return;
        std::printf("metric userpath.sort_title_after_import_%s_ms %.1f ms\n", size, sorted);
        // Then the covers, with the switch below the items.
        auto* viewMode = window.findChild<QULightBlueSegmentedControl*>(QStringLiteral("viewModeSwitch"));
        QUCoverView* covers = window.coverView();
        if (!viewMode || !covers) {
            std::fprintf(stderr, "userpath_bench: no covers switch\n");
            return;
        }
        shown.watch(covers->viewport());
        const int paintsBefore = shown.paints();
        const double coversStart = shown.now();
        QTest::mouseClick(viewMode, Qt::LeftButton, {}, viewMode->mouseFrameForSegment(1).center());
        const double coversShown =
            shown.waitUntilShown(coversStart, [&] { return covers->isVisible() && shown.paints() > paintsBefore; });
        if (coversShown < 0) {
            std::fprintf(stderr, "userpath_bench: the covers never showed\n");
            return;
        }
        std::printf("metric userpath.covers_after_import_%s_ms %.1f ms\n", size, coversShown - coversStart);
        status = 0;
    });
    return exit ? exit : status;
}

// The figures' names say the size: "100k", "10k", or "smoke".
struct Sizes {
    int library = 100000;
    int large = 100000;
    int small = 10000;
    const char* libraryName = "100k";
    const char* largeName = "100k";
    const char* smallName = "10k";
};

int runSteps(const Sizes& sizes)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    benchlibrary::isolateHome(home.path());
    const QString library = QString::number(sizes.library);
    if (!benchlibrary::runStep({QStringLiteral("--make-library"), library})
        || !benchlibrary::runStep({QStringLiteral("--window"), library, QString::fromLatin1(sizes.libraryName)}))
        return 1;
    for (const auto& [books, name] : {std::pair{sizes.small, sizes.smallName}, std::pair{sizes.large, sizes.largeName}}) {
        QTemporaryDir importHome;
        if (!importHome.isValid())
            return 1;
        benchlibrary::isolateHome(importHome.path());
        const QString text = importHome.filePath(QStringLiteral("books.csv"));
        const QString count = QString::number(books);
        if (!benchlibrary::runStep({QStringLiteral("--make-text"), text, count})
            || !benchlibrary::runStep({QStringLiteral("--import"), text, count, QString::fromLatin1(name)}))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    const auto argument = [&](int index) { return QString::fromLocal8Bit(argv[index]); };
    const auto is = [&](const char* step) { return argc > 1 && std::strcmp(argv[1], step) == 0; };
    // The steps run in the home the first process isolated (see runSteps).
    if (is("--window") && argc == 4) {
        QByteArray size = argument(3).toLatin1();
        return useWindow(clock, argument(2).toInt(), size.constData());
    }
    if (is("--import") && argc == 5) {
        QByteArray size = argument(4).toLatin1();
        return importText(clock, argument(2), argument(3).toInt(), size.constData());
    }
    if (is("--make-library") && argc == 3)
        return benchlibrary::runProgram<QApplication>(argc, argv, "userpath_bench",
                                                      [&] { return makeLibrary(argument(2).toInt()); });
    if (is("--make-text") && argc == 4)
        return benchlibrary::runProgram<QApplication>(argc, argv, "userpath_bench",
                                                      [&] { return makeText(argument(2), argument(3).toInt()); });
    benchlibrary::takeSmokeArgument(argc, argv);
    Sizes sizes;
    if (benchlibrary::smokeRun())
        sizes = {2000, 2000, 500, "smoke", "smoke", "smoke_small"};
    if (argc > 1) {
        std::fprintf(stderr, "usage: userpath_bench [--smoke]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    return runSteps(sizes);
}
