// Sharing a 10,000-book library with a friend nearby, as the two users see
// it: both sides are the real application, offscreen, each on a host of its
// own of the test kit's private two-host network (the group's script runs
// this program inside it). The owner, on host b, ticks "Share my library"
// in the preferences with a click; the friend's window, on host a, lists
// the library under SHARED. Timed each round, on the one monotonic clock
// both processes read:
//   discovery_to_listed_ms            the owner's click to the friend's
//                                     source list painted with the library
//   window_first_merge_10k_s          the friend's click on the library to
//                                     its table painted with every book
//   window_owner_save_to_shown_10k_s  the owner's save of a renamed book to
//                                     the friend's table painted with the
//                                     new title (the friend fetches at once)
//   stop_to_unlisted_ms               the owner's click that unticks the
//                                     box to the friend's list painted
//                                     without the library
// Medians over the rounds are printed.
//
// The processes: this program (the coordinator) makes the two homes and
// runs `--friend`, which starts `--owner` on host b and tells it, a line on
// its standard input each, what the owner does next; the owner answers on
// its standard output when it did it.

#include "AddressBook.h"
#include "ArrayControllerItemModel.h"
#include "BenchLibrary.h"
#include "BenchSmoke.h"
#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentSharingHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "NearbyLibraries.h"
#include "Predicate.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaTableView.h"
#include "QUShelfOutlineView.h"
#include "UserDefaults.h"
#include "UserPath.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* ProgramName = "sharing_window_bench";
const QString OwnerFirstName = QStringLiteral("Anne");
const QString SharedHeader = QStringLiteral("SHARED");
// What the owner's answers begin with, among whatever else it prints.
constexpr char AnswerPrefix[] = "owner: ";
// Each step of a round ends well within this, or the run fails.
constexpr qint64 StepLimitMs = 10 * 60 * 1000;

int bookCount()
{
    return benchlibrary::sized(10000, 200);
}

// The clock both processes read: the same on every host of the machine.
double monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// The environment of a run of the application in `home` (see isolateHome()).
QProcessEnvironment environmentIn(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(QString::fromLatin1(name), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QL_CATALOGUE_SOURCES_OFFLINE"), QStringLiteral("1"));
    return environment;
}

QStringList smokeArguments()
{
    return benchlibrary::smokeRun() ? QStringList{QStringLiteral("--smoke")} : QStringList();
}

// --make-library COUNT [NAME]: the library of the home this process runs
// in, with COUNT books; with NAME, the owner's card in the address book is
// that person's, so that the library is shared under that name. The friend
// fetches a library again as soon as its owner saves.
int makeLibrary(int count, const QString& ownerName)
{
    benchlibrary::UserLibraryMaker maker;
    if (!maker.open())
        return 1;
    QULibraryManagedObjectContext* context = maker.context();
    for (int i = 0; i < count; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QStringLiteral("Shared book %1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(maker.rootShelf(), QStringLiteral("rootShelf"));
    }
    const bool saved = context->processPendingChangesAndSave();
    maker.document.close();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setInteger(NearbyLibraries::RefreshIntervalPreference, 0);
    if (!ownerName.isEmpty()) {
        const QString contacts = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/contacts");
        QFile card(contacts + QStringLiteral("/owner.vcf"));
        if (!QDir().mkpath(contacts) || !card.open(QIODevice::WriteOnly)
            || card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:owner\r\nN:Example;" + ownerName.toUtf8() + ";;;\r\nFN:"
                          + ownerName.toUtf8() + " Example\r\nEND:VCARD\r\n")
                < 0)
            return 1;
        defaults.setValue(AddressBook::MeUniqueIdPreferenceName, QStringLiteral("owner"));
    }
    defaults.synchronize();
    return saved ? 0 : 1;
}

// Lines as they come on a file descriptor, while the event loop runs.
class LineReader : public QObject {
public:
    explicit LineReader(int descriptor) : descriptor_(descriptor), notifier_(descriptor, QSocketNotifier::Read)
    {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }
    bool hasLine() const { return buffer_.contains('\n'); }
    bool ended() const { return ended_; }
    QByteArray takeLine()
    {
        const qsizetype end = buffer_.indexOf('\n');
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        return line;
    }

private:
    void readAvailable()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(descriptor_, chunk, sizeof chunk);
            if (got > 0) {
                buffer_.append(chunk, got);
                continue;
            }
            if (got == 0) {
                ended_ = true;
                notifier_.setEnabled(false);
            }
            return;
        }
    }

    int descriptor_;
    QSocketNotifier notifier_;
    QByteArray buffer_;
    bool ended_ = false;
};

// The owner's side.

QAction* menuItem(LibraryWindow& window, const QString& title)
{
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Edit ▸ Preferences…, the Sharing pane, a click on "Share my library",
// Done, as the user does them; answers the clock at the click on the box.
double clickShareMyLibrary(LibraryWindow& window, bool sharing)
{
    window.actions()->validateAll();
    QAction* preferences = menuItem(window, QStringLiteral("Preferences\u2026"));
    if (!preferences || !preferences->isEnabled())
        fail(QStringLiteral("no enabled menu item Preferences\u2026"));
    preferences->trigger();
    QCheckBox* box = nullptr;
    QWidget* sheet = nullptr;
    const auto found = [&] {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (each->isVisible() && (box = each->findChild<QCheckBox*>(QStringLiteral("shareLibraryCheckBox")))) {
                sheet = each;
                return true;
            }
        }
        return false;
    };
    if (!benchlibrary::runEventsUntil(found, StepLimitMs))
        fail(QStringLiteral("the preferences did not open"));
    for (QToolButton* pane : sheet->findChildren<QToolButton*>()) {
        if (pane->defaultAction() && pane->defaultAction()->text() == QStringLiteral("Sharing"))
            QTest::mouseClick(pane, Qt::LeftButton);
    }
    if (!benchlibrary::runEventsUntil([&] { return box->isVisible(); }, StepLimitMs))
        fail(QStringLiteral("the Sharing pane did not show"));
    if (box->isChecked() == sharing)
        fail(QStringLiteral("\"Share my library\" is already as asked"));
    // On the box itself: a check box toggles only for a click on its box or
    // its label, and the pane may stretch it wider than both.
    QStyleOptionButton option;
    option.initFrom(box);
    const QPoint onTheBox = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    const double clicked = monotonicMilliseconds();
    QTest::mouseClick(box, Qt::LeftButton, {}, onTheBox);
    const auto changed = [sharing] {
        return UserDefaults::standard().boolForKey(LibraryDocumentSharingHelper::SharingEnabledPreference) == sharing;
    };
    if (!benchlibrary::runEventsUntil(changed, StepLimitMs))
        fail(QStringLiteral("the click did not change \"Share my library\""));
    auto* done = sheet->findChild<QPushButton*>(QStringLiteral("sharingDone"));
    if (!done)
        fail(QStringLiteral("the Sharing pane has no Done button"));
    QTest::mouseClick(done, Qt::LeftButton);
    // The sheet may be a child of the window, which stays: it is closed
    // when its box no longer shows.
    if (!benchlibrary::runEventsUntil([&] { return !box->isVisible(); }, StepLimitMs))
        fail(QStringLiteral("the preferences did not close"));
    return clicked;
}

// Renames the book titled `from` and saves, as the user's edit is saved;
// answers the clock at the save.
double renameAndSave(LibraryWindow& window, const QString& from, const QString& to)
{
    LibraryDocument* document = window.document();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        fail(QStringLiteral("no library is open"));
    FetchRequest request(QUMediumEntityName);
    request.setPredicate(Predicate::compare(QStringLiteral("title"), Predicate::Operator::EqualTo, from));
    const QList<ManagedObject*> found = context->executeFetchRequest(request);
    if (found.size() != 1)
        fail(QStringLiteral("%1 books titled %2").arg(found.size()).arg(from));
    found.first()->setValueForKey(to, QStringLiteral("title"));
    const double saving = monotonicMilliseconds();
    if (!context->processPendingChangesAndSave())
        fail(QStringLiteral("the owner's save failed"));
    return saving;
}

void answer(const QByteArray& what, double at)
{
    std::printf("%s%s %.3f\n", AnswerPrefix, what.constData(), at);
    std::fflush(stdout);
}

// --owner: the owner's application, doing what each line on standard input
// asks: "share", "stop", "rename\tFROM\tTO", "quit".
int ownerSide()
{
    int status = 0;
    const int exited = benchlibrary::runUserApplication(ProgramName, [&status](LibraryWindow& window) {
        try {
            QElapsedTimer clock;
            clock.start();
            benchlibrary::ShownClock shown(clock);
            if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window))
                fail(QStringLiteral("the owner's window never showed alone"));
            LineReader commands(STDIN_FILENO);
            answer("ready", monotonicMilliseconds());
            for (;;) {
                if (!benchlibrary::runEventsUntil([&] { return commands.hasLine() || commands.ended(); }, 3600000)
                    || !commands.hasLine())
                    fail(QStringLiteral("the friend's side went away"));
                const QList<QByteArray> words = commands.takeLine().split('\t');
                if (words.first() == "share") {
                    answer("shared", clickShareMyLibrary(window, true));
                } else if (words.first() == "stop") {
                    answer("stopped", clickShareMyLibrary(window, false));
                } else if (words.first() == "rename" && words.size() == 3) {
                    answer("saved",
                           renameAndSave(window, QString::fromUtf8(words.at(1)), QString::fromUtf8(words.at(2))));
                } else if (words.first() == "quit") {
                    return;
                } else {
                    fail(QStringLiteral("no command %1").arg(QString::fromUtf8(words.first())));
                }
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s (owner): %s\n", ProgramName, error.what());
            status = 1;
        }
    });
    return exited != 0 ? exited : status;
}

// The friend's side.

// The owner's application on host b, with its commands and answers.
class Owner {
public:
    explicit Owner(const QString& home)
    {
        QStringList command =
            qEnvironmentVariable("QL_MDNS_PEER_EXEC").split(u' ', Qt::SkipEmptyParts)
            + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--owner")} + smokeArguments();
        process_.setProcessEnvironment(environmentIn(home));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(command.takeFirst(), command);
        if (!process_.waitForStarted(60000))
            fail(QStringLiteral("the owner's application did not start"));
    }
    ~Owner()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    void tell(const QByteArray& command)
    {
        process_.write(command + '\n');
    }
    // Runs events until the owner answers `what`; the clock it answered.
    double waitFor(const QByteArray& what)
    {
        double at = -1;
        const auto answered = [&] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (!line.startsWith(AnswerPrefix))
                    continue;
                const QList<QByteArray> words = line.mid(qsizetype(std::strlen(AnswerPrefix))).split(' ');
                if (words.size() == 2 && words.first() == what) {
                    at = words.at(1).toDouble();
                    return true;
                }
            }
            return process_.state() == QProcess::NotRunning;
        };
        if (!benchlibrary::runEventsUntil(answered, StepLimitMs) || at < 0)
            fail(QStringLiteral("the owner did not answer %1").arg(QString::fromUtf8(what)));
        return at;
    }
    bool endsWell()
    {
        tell("quit");
        process_.closeWriteChannel();
        const bool ended = benchlibrary::runEventsUntil([&] { return process_.state() == QProcess::NotRunning; },
                                                        StepLimitMs);
        return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

// The rows under SHARED in the source list.
QModelIndexList sharedRows(LibraryWindow& window)
{
    QAbstractItemModel* model = window.shelfOutlineView()->model();
    QModelIndexList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        if (top.data().toString() != SharedHeader)
            continue;
        for (int child = 0; child < model->rowCount(top); ++child)
            rows.append(model->index(child, 0, top));
    }
    return rows;
}

int titleColumn(QAbstractItemModel* model)
{
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString()
            == QStringLiteral("title"))
            return column;
    }
    return -1;
}

// Runs events until `done` holds and the watched view has painted after
// that; answers the end of that paint on the shared clock.
double shownOnScreen(benchlibrary::ShownClock& shown, double offset, const std::function<bool()>& done,
                     const QString& what)
{
    int paintsWhenDone = -1;
    const double since = shown.now();
    const double end = shown.waitUntilShown(
        since,
        [&] {
            if (paintsWhenDone < 0 && done())
                paintsWhenDone = shown.paints();
            return paintsWhenDone >= 0 && shown.paints() > paintsWhenDone && done();
        },
        StepLimitMs);
    if (end < 0)
        fail(what + (paintsWhenDone < 0 ? QStringLiteral(" never came") : QStringLiteral(" was never painted")));
    return offset + end;
}

struct Figures {
    std::vector<double> listedMs;
    std::vector<double> firstMergeS;
    std::vector<double> saveToShownS;
    std::vector<double> unlistedMs;
};

void oneRound(LibraryWindow& window, Owner& owner, benchlibrary::ShownClock& shown, double offset, int round,
              Figures& figures)
{
    QUShelfOutlineView* outline = window.shelfOutlineView();
    QUMediaTableView* table = window.mediumTable();
    const int books = bookCount();

    // Shared: the friend's list shows the library.
    shown.watch(outline->viewport());
    owner.tell("share");
    const double listed =
        shownOnScreen(shown, offset, [&] { return sharedRows(window).size() == 1; }, QStringLiteral("the listing"));
    figures.listedMs.push_back(listed - owner.waitFor("shared"));

    // Chosen with a click, the library is fetched, merged and shown.
    const QModelIndex row = sharedRows(window).value(0);
    outline->expand(row.parent());
    outline->scrollTo(row);
    shown.watch(table->viewport());
    const double clicked = offset + shown.now();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
    QAbstractItemModel* model = table->model();
    const double merged = shownOnScreen(
        shown, offset, [&] { return benchlibrary::shownItemCount(window) == books && model->rowCount() == books; },
        QStringLiteral("the friend's books"));
    figures.firstMergeS.push_back((merged - clicked) / 1000.0);

    // The owner renames the book of the table's first row and saves.
    const int column = titleColumn(model);
    if (column < 0)
        fail(QStringLiteral("the table has no Title column"));
    const QString before = model->index(0, column).data().toString();
    const QString after = before + QStringLiteral(" (round %1)").arg(round);
    owner.tell("rename\t" + before.toUtf8() + '\t' + after.toUtf8());
    const auto renamedInView = [&] {
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex cell = model->index(r, column);
            if (cell.data().toString() == after)
                return table->visualRect(cell).intersects(table->viewport()->rect());
        }
        return false;
    };
    const double renamed = shownOnScreen(shown, offset, renamedInView, QStringLiteral("the new title"));
    figures.saveToShownS.push_back((renamed - owner.waitFor("saved")) / 1000.0);

    // The owner stops sharing: the library leaves the list.
    shown.watch(outline->viewport());
    owner.tell("stop");
    const double unlisted =
        shownOnScreen(shown, offset, [&] { return sharedRows(window).isEmpty(); }, QStringLiteral("the unlisting"));
    figures.unlistedMs.push_back(unlisted - owner.waitFor("stopped"));
}

// --friend OWNER_HOME: the friend's application in this process, the
// owner's on host b.
int friendSide(const QString& ownerHome)
{
    int status = 0;
    const int exited = benchlibrary::runUserApplication(ProgramName, [&](LibraryWindow& window) {
        try {
            QElapsedTimer clock;
            clock.start();
            benchlibrary::ShownClock shown(clock);
            if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window))
                fail(QStringLiteral("the friend's window never showed alone"));
            // A reading of this process's clock plus `offset` is a reading
            // of the shared one.
            const double offset = monotonicMilliseconds() - shown.now();
            Owner owner(ownerHome);
            owner.waitFor("ready");
            Figures figures;
            const int rounds = benchlibrary::sized(3, 1);
            for (int round = 1; round <= rounds; ++round)
                oneRound(window, owner, shown, offset, round, figures);
            if (!owner.endsWell())
                fail(QStringLiteral("the owner's application did not end well"));
            std::printf("metric sharing.discovery_to_listed_ms %.1f ms\n", benchlibrary::median(figures.listedMs));
            std::printf("metric sharing.window_first_merge_10k_s %.3f s\n", benchlibrary::median(figures.firstMergeS));
            std::printf("metric sharing.window_owner_save_to_shown_10k_s %.3f s\n",
                        benchlibrary::median(figures.saveToShownS));
            std::printf("metric sharing.stop_to_unlisted_ms %.1f ms\n", benchlibrary::median(figures.unlistedMs));
            std::fflush(stdout);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", ProgramName, error.what());
            status = 1;
        }
    });
    return exited != 0 ? exited : status;
}

// Runs this program again with `arguments` in `home`, its output forwarded;
// false when it failed.
bool runStepIn(const QString& home, const QStringList& arguments)
{
    QProcess step;
    step.setProcessEnvironment(environmentIn(home));
    step.setProcessChannelMode(QProcess::ForwardedChannels);
    step.start(QCoreApplication::applicationFilePath(), arguments + smokeArguments());
    return step.waitForFinished(-1) && step.exitStatus() == QProcess::NormalExit && step.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--make-library") == 0) {
        const int count = argc > 2 ? std::atoi(argv[2]) : 0;
        const QString name = argc > 3 && std::strcmp(argv[3], "--smoke") != 0 ? QString::fromUtf8(argv[3]) : QString();
        return benchlibrary::runProgram<QApplication>(argc, argv, ProgramName,
                                                      [&] { return makeLibrary(count, name); });
    }
    if (argc > 1 && std::strcmp(argv[1], "--owner") == 0)
        return ownerSide();
    if (argc > 2 && std::strcmp(argv[1], "--friend") == 0)
        return friendSide(QString::fromLocal8Bit(argv[2]));
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--smoke]\n", ProgramName);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QL_MDNS_PEER_EXEC")) {
        std::fprintf(stderr,
                     "%s: runs inside the test kit's two-host network: "
                     "tests/kit/mdns/run-in-mdns-network.sh %s (bench/groups/sharing does)\n",
                     ProgramName, argv[0]);
        return 1;
    }
    QCoreApplication application(argc, argv);
    QTemporaryDir ownerHome;
    QTemporaryDir friendHome;
    if (!ownerHome.isValid() || !friendHome.isValid())
        return 1;
    if (!runStepIn(ownerHome.path(), {QStringLiteral("--make-library"), QString::number(bookCount()), OwnerFirstName})
        || !runStepIn(friendHome.path(), {QStringLiteral("--make-library"), QStringLiteral("0")})) {
        std::fprintf(stderr, "%s: the libraries could not be made\n", ProgramName);
        return 1;
    }
    return runStepIn(friendHome.path(), {QStringLiteral("--friend"), ownerHome.path()}) ? 0 : 1;
}
