/*
 * Checks log windows that exist once per name and are shown only while the user default of the
 * same name is on. Tests switch the default, ask for a controller by name, log lines to it and
 * read its text view. Appended lines and changes of visibility take effect through the main
 * thread's event loop, so the tests spin that loop until the expected state is reached.
 * Controllers are shared by the whole process, so the fixture closes them and resets the defaults
 * after each test.
 */
#include "../FormatterTestHelpers.h"
#include "BKLogWindowController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testhelpers::spinUntil;

class LogWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard(); }
    void TearDown() override
    {
        // Closing comes first because it saves the windows' frames in the defaults. Resetting the
        // defaults before that would let a frame from this test be written into the fresh ones.
        BKLogWindowController::closeAllLogWindows();
        UserDefaults::resetStandard();
    }

    static QString text(BKLogWindowController* controller) { return controller->logTextView()->toPlainText(); }

    // A member rather than a local in SetUp, so it is there before SetUp runs and still there when
    // TearDown closes the windows and they save their frames.
    testsupport::IsolatedHome home;
    // Serves both as the window's name and as the key of the default that switches it on.
    const QString name = BKLogWindowController::AmazonLookupLogWindowName;
};

TEST_F(LogWindowControllerTest, NoWindowWhileItsDefaultIsOff)
{
    // A default that was never set counts as off, just like one set to false below.
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), nullptr);
    UserDefaults::standard().setBool(name, false);
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), nullptr);
    EXPECT_EQ(BKLogWindowController::logWindowNamed(QString()), nullptr);
    UserDefaults::standard().setBool(BKLogWindowController::PeriodicEventsLogWindowName, true);
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), nullptr) << "another window's default";
}

TEST_F(LogWindowControllerTest, DefaultOnShowsOneWindowPerName)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), controller);
    EXPECT_EQ(controller->name(), name);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_TRUE(controller->window()->windowTitle().contains(name));
    EXPECT_TRUE(controller->logTextView()->isReadOnly());

    UserDefaults::standard().setBool(BKLogWindowController::PeriodicEventsLogWindowName, true);
    BKLogWindowController* other =
        BKLogWindowController::logWindowNamed(BKLogWindowController::PeriodicEventsLogWindowName);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, controller);

    // The order of the names is compared too, not only which ones there are.
    EXPECT_EQ(BKLogWindowController::debugLogWindowNames(),
              QStringList({"periodicEventsLogWindow", "automaticDeletionsLogWindow", "insertUpdateDeleteLogWindow",
                           "amazonLookupLogWindow"}));
}

TEST_F(LogWindowControllerTest, VisibilityFollowsTheDefault)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    UserDefaults::standard().setBool(name, false);
    // The window follows the default a little later, through the event loop, while asking by name
    // gives null as soon as the default is off.
    EXPECT_TRUE(spinUntil([&] { return !controller->window()->isVisible(); }));
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), nullptr);
    UserDefaults::standard().setBool(name, true);
    EXPECT_TRUE(spinUntil([&] { return controller->window()->isVisible(); }));
    // Switching off only hid the window: the same controller comes back, so pointers kept while it
    // was hidden stay valid until the windows are closed.
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), controller);
}

TEST_F(LogWindowControllerTest, LinesCarryABlueTimePrefixAndNoAddedLineBreak)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    // Each call gets a time prefix of its own, even in the middle of a line, and no line break is
    // added. Three calls with two line breaks therefore give two lines, the second of which holds
    // two prefixes.
    controller->log("first line\n");
    controller->log("second ");
    controller->log("part\n");
    EXPECT_TRUE(text(controller).isEmpty()) << "appending waits for the event loop";
    ASSERT_TRUE(spinUntil([&] { return text(controller).count('\n') == 2; }));

    static const QRegularExpression expected(
        "^\\d\\d:\\d\\d\\.\\d\\d\\d: first line\\n\\d\\d:\\d\\d\\.\\d\\d\\d: second "
        "\\d\\d:\\d\\d\\.\\d\\d\\d: part\\n$");
    EXPECT_TRUE(expected.match(text(controller)).hasMatch()) << text(controller).toStdString();

    // The prefix is blue, the text keeps the view's own colours.
    QTextCursor cursor(controller->logTextView()->document());
    // A cursor's character format is that of the character before it. The prefix, such as
    // 12:34.567 with its colon and space, is 11 characters long, so position 3 lies inside it and
    // position 15 is four letters into the logged text.
    cursor.setPosition(3);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::blue));
    cursor.setPosition(15);  // inside "first line"
    EXPECT_FALSE(cursor.charFormat().hasProperty(QTextFormat::ForegroundBrush));
}

TEST_F(LogWindowControllerTest, LogsFromOtherThreadsArriveOnTheMainThread)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    constexpr int threads = 4;
    constexpr int linesPerThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, since the loop changes it while the workers
        // start. The rest can be captured by reference because all workers are joined before those
        // variables go.
        workers.emplace_back([&, t] {
            BKLogWindowController* found = BKLogWindowController::logWindowNamed(name);
            for (int i = 0; i < linesPerThread; ++i)
                found->log(QString("thread %1 line %2\n").arg(t).arg(i));
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // Joining only ensures that the calls to log were made. The text arrives when the event loop
    // runs, and 4 threads with 25 lines each must give 100 line breaks.
    ASSERT_TRUE(spinUntil([&] { return text(controller).count('\n') == threads * linesPerThread; }));
    const QStringList lines = text(controller).split('\n', Qt::SkipEmptyParts);
    // Matching whole lines shows that the output of different threads is not mixed within a line.
    // The pattern allows one digit for the thread, so it holds for at most ten threads.
    static const QRegularExpression line("^\\d\\d:\\d\\d\\.\\d\\d\\d: thread \\d line \\d+$");
    for (const QString& l : lines)
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(text(controller).contains(QString("thread %1 line %2\n").arg(t).arg(linesPerThread - 1)));
}

TEST_F(LogWindowControllerTest, AskedFromAWorkerFirstTheWindowIsMadeOnTheMainThread)
{
    UserDefaults::standard().setBool(name, true);
    // A value that is neither null nor ever dereferenced, so that finding null afterwards proves
    // that the worker received it.
    BKLogWindowController* fromWorker = reinterpret_cast<BKLogWindowController*>(1);
    std::thread worker([&] { fromWorker = BKLogWindowController::logWindowNamed(name); });
    worker.join();
    EXPECT_EQ(fromWorker, nullptr);
    BKLogWindowController* made = nullptr;
    // Each round asks from a new worker, and the main thread's loop runs between the rounds and
    // makes the window. The join blocks the main thread, so the lookup must not wait for that
    // thread, or both would hang.
    ASSERT_TRUE(spinUntil([&] {
        std::thread again([&] { made = BKLogWindowController::logWindowNamed(name); });
        again.join();
        return made != nullptr;
    }));
    EXPECT_EQ(made->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(made->window()->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(BKLogWindowController::logWindowNamed(name), made);
}

TEST_F(LogWindowControllerTest, ClosingEmptiesTheViewAndKeepsTheFrame)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    controller->log("something\n");
    ASSERT_TRUE(spinUntil([&] { return !text(controller).isEmpty(); }));
    controller->window()->resize(432, 234);
    controller->window()->close();
    // Emptied as part of closing, without waiting for the event loop.
    EXPECT_TRUE(text(controller).isEmpty());
    EXPECT_FALSE(UserDefaults::standard().dataForKey(BKLogWindowController::frameDefaultsKey(name)).isEmpty());

    // A window made again later, even in another run, takes the saved frame.
    BKLogWindowController::closeAllLogWindows();
    // Writes the defaults out before the shared object is reset. The lookup after it finds both
    // the switched-on default and the saved frame only if they were stored.
    UserDefaults::standard().synchronize();
    UserDefaults::resetStandard();
    BKLogWindowController* again = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->window()->size(), QSize(432, 234));
}

TEST_F(LogWindowControllerTest, QuittingTheApplicationClosesTheWindowsAndKeepsTheirFrames)
{
    UserDefaults::standard().setBool(name, true);
    // Becomes null when the controller is deleted, where a plain pointer would be left dangling
    // and could not be checked.
    QPointer<BKLogWindowController> controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    controller->window()->resize(321, 123);
    // The timer fires once the event loop is running; a call to quit before exec would have no
    // effect, and exec would not return.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(controller.isNull());
    EXPECT_FALSE(UserDefaults::standard().dataForKey(BKLogWindowController::frameDefaultsKey(name)).isEmpty());
}

TEST_F(LogWindowControllerTest, LinesLoggedJustBeforeTheControllerGoesAreDropped)
{
    UserDefaults::standard().setBool(name, true);
    BKLogWindowController* controller = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(controller, nullptr);
    controller->log("never shown\n");
    BKLogWindowController::closeAllLogWindows();
    QCoreApplication::processEvents();  // the queued append must not touch the dead controller
    BKLogWindowController* fresh = BKLogWindowController::logWindowNamed(name);
    ASSERT_NE(fresh, nullptr);
    // Gives a line that was wrongly passed on to the new controller of the same name the chance to
    // show up before the view is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(text(fresh).isEmpty());
}

}  // namespace
