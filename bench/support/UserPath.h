#pragma once

// The user's path through the real application: the start-up main() runs,
// in this process, offscreen, with the window at 1280×800 over a library
// made beforehand by another process. An action is sent as a user sends it
// (QTest keys and clicks on the real widgets) and timed until the window
// shows its result: the last paint of the view that shows it, once the
// work is done and nothing is left queued.

#include "ApplicationMain.h"
#include "BenchLibrary.h"
#include "BenchPaint.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaArrayController.h"
#include "QURootShelfManagedObject.h"
#include "QUYourShelf.h"
#include "UserDefaults.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

namespace benchlibrary {

// The width and height of the window a user looks at.
constexpr int UserWindowWidth = 1280;
constexpr int UserWindowHeight = 800;

// Prepares the home isolateHome() made for a run of the application: the
// first-launch choices answered (a new library starts empty) and the view
// of the items chosen, list or covers.
inline void answerFirstLaunch(bool listMode)
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(QStringLiteral("QUFirstLaunchImportOptionsAnswered"), true);
    defaults.setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, listMode);
    defaults.synchronize();
}

// The library a step makes for the user's run, in the home isolateHome()
// made: the first-launch choices answered (list mode), the document open.
struct UserLibraryMaker {
    SilentUserInterface ui;
    LibraryDocument document{&ui};

    // False when the library could not be opened.
    bool open()
    {
        answerFirstLaunch(true);
        return document.open();
    }
    QULibraryManagedObjectContext* context() { return document.libraryManagedObjectContext(); }
    QURootShelfManagedObject* rootShelf() { return dynamic_cast<QURootShelfManagedObject*>(document.library()); }
    // New user shelves of these names, in order; empty when the library
    // is not open.
    QList<QUYourShelf*> makeUserShelves(const QStringList& names)
    {
        QList<QUYourShelf*> shelves;
        QURootShelfManagedObject* root = rootShelf();
        for (const QString& name : names) {
            auto* shelf = root ? QUShelf::newShelfInRootShelf<QUYourShelf>(root) : nullptr;
            if (!shelf)
                return {};
            shelf->setName(name);
            shelves.append(shelf);
        }
        return shelves;
    }
};

// Runs this program again with `arguments` (a step of its own, in the same
// home), its output forwarded; false when it failed.
inline bool runStep(const QStringList& arguments)
{
    QProcess step;
    step.setProcessChannelMode(QProcess::ForwardedChannels);
    step.start(QCoreApplication::applicationFilePath(), arguments);
    return step.waitForFinished(-1) && step.exitStatus() == QProcess::NormalExit && step.exitCode() == 0;
}

// Runs the steps (each the arguments of a runStep()) one after the other
// in a home of their own (see isolateHome()), removed at the end; false at
// the first that failed.
inline bool runStepsInNewHome(const QList<QStringList>& steps)
{
    QTemporaryDir home;
    if (!home.isValid())
        return false;
    isolateHome(home.path());
    for (const QStringList& step : steps) {
        if (!runStep(step))
            return false;
    }
    return true;
}

// Runs events until `ready` holds, looking again after every batch of
// events the loop wakes up for and sleeping in between (no polling: a
// loop that polls keeps a core busy that the work being timed then
// lacks); false when `limitMilliseconds` passed first.
inline bool runEventsUntil(const std::function<bool()>& ready, qint64 limitMilliseconds)
{
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(std::chrono::milliseconds(limitMilliseconds));
    while (!ready()) {
        if (!limit.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs events for `milliseconds`, sleeping while none comes.
inline void runEventsForAtLeast(qint64 milliseconds)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(std::chrono::milliseconds(milliseconds));
    runEventsUntil([&wake] { return !wake.isActive(); }, milliseconds + 1000);
}

// When a widget last finished painting, and when the event loop last had
// nothing left to do: the two ends of "the result is on the screen".
class ShownClock : public QObject {
public:
    explicit ShownClock(QElapsedTimer& clock) : clock_(clock)
    {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { ++idles_; });
    }

    // Watches `widget`'s paints from now on (in place of the last one).
    void watch(QWidget* widget)
    {
        if (watched_)
            watched_->removeEventFilter(this);
        watched_ = widget;
        widget->installEventFilter(this);
    }
    int paints() const { return paints_; }
    double now() const { return double(clock_.nsecsElapsed()) / 1e6; }

    // Runs events until `done` holds and the loop then has nothing left to
    // run; answers the clock's milliseconds at the end: the end of the
    // watched widget's last paint after `since` (a clock reading), or the
    // moment `done` held if it had painted before. -1 when `done` never
    // held within `limitMilliseconds`.
    double waitUntilShown(double since, const std::function<bool()>& done, qint64 limitMilliseconds = 1800000)
    {
        if (!runEventsUntil(done, limitMilliseconds))
            return -1;
        const double doneAt = now();
        // The loop blocks only once every posted event (a paint asked for
        // included) has run.
        const int idles = idles_;
        while (idles_ == idles)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return lastPaint_ > since ? std::max(doneAt, lastPaint_) : doneAt;
    }

protected:
    // The paint is sent on from here, so that its end can be noted.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object != watched_ || event->type() != QEvent::Paint || forwarding_)
            return false;
        forwarding_ = true;
        QCoreApplication::sendEvent(object, event);
        forwarding_ = false;
        lastPaint_ = now();
        ++paints_;
        return true;
    }

private:
    QElapsedTimer& clock_;
    QPointer<QWidget> watched_;
    bool forwarding_ = false;
    double lastPaint_ = -1;
    int paints_ = 0;
    int idles_ = 0;
};

// How many items the window's item list holds; -1 before it has one.
inline int shownItemCount(LibraryWindow& window)
{
    LibraryDocumentMediaHelper* media = window.mediaHelper();
    return media ? int(media->shelfMediaArrayController()->arrangedCount()) : -1;
}

// Waits, as a user does before working, until the start-up's own work has
// ended (its progress panels gone, the window the only one shown), then
// gives the window the keyboard, as the desktop does once the panel that
// had it closes; false when that never came.
inline bool waitUntilTheWindowAloneShows(ShownClock& shown, QWidget& window)
{
    const auto alone = [&window] {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (each != &window && each->isVisible())
                return false;
        }
        return true;
    };
    if (shown.waitUntilShown(shown.now(), alone) < 0)
        return false;
    window.activateWindow();
    return shown.waitUntilShown(shown.now(), [&window] { return window.isActiveWindow(); }, 60000) >= 0;
}

// Runs the application as main() does, in this process, with `drive`
// called once its window is up at the user's size; the window closes (and
// the application ends in order) when `drive` returns. Answers the
// application's exit status.
inline int runUserApplication(const char* programName, const std::function<void(LibraryWindow&)>& drive)
{
    // No session bus: the scripting side stays off and nothing outside
    // this run can answer for the application.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QByteArray name(programName);
    char* arguments[] = {name.data(), nullptr};
    int count = 1;
    return runApplication(count, arguments, [&drive](LibraryWindow& window) {
        window.resize(UserWindowWidth, UserWindowHeight);
        QTimer::singleShot(0, &window, [&window, &drive] {
            drive(window);
            window.close();
        });
    });
}

// The main() of a benchmark run in two steps, each a process of its own in
// a home made for the run: `--make-library` runs `makeLibrary` (the
// first-launch choices answered, list mode), then `--window` runs
// `useWindow` with a clock started as the process started; the latter
// runs the application itself (see runUserApplication()). `--smoke` is
// passed on to both. Answers the exit status.
inline int runLibraryThenWindow(int argc, char** argv, const char* programName, const std::function<int()>& makeLibrary,
                                const std::function<int(QElapsedTimer&)>& useWindow)
{
    QElapsedTimer clock;
    clock.start();
    if (argc > 1 && std::strcmp(argv[1], "--make-library") == 0)
        return runProgram<QApplication>(argc, argv, programName, [&] {
            answerFirstLaunch(true);
            return makeLibrary();
        });
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0)
        return useWindow(clock);
    takeSmokeArgument(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--smoke]\n", programName);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QStringList smoke = smokeRun() ? QStringList{QStringLiteral("--smoke")} : QStringList();
    return runStepsInNewHome({QStringList{QStringLiteral("--make-library")} + smoke,
                              QStringList{QStringLiteral("--window")} + smoke})
               ? 0
               : 1;
}

}  // namespace benchlibrary
