/*
 * Runs the file repair window on a healthy library and presses its two buttons, both while the
 * repair works and after it is done. Since run() returns only when the window has closed, each
 * test arranges its press beforehand; the press notes the button titles and the fit of the window,
 * which are checked afterwards. Quitting is replaced by a handler that counts and closes the
 * window, so the test process lives on.
 */
#include "LibraryDocument.h"
#include "QUFileRepairWindow.h"
#include "QUFileRepairWindowController.h"
#include "TestSupport.h"
#include "WindowFit.h"

#include <QDir>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A healthy library file, made by the document itself.
class FileRepairWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString folder = home.filePath(QStringLiteral("Library"));
        // Opening makes the library file; the document is closed again before the repair
        // controller gets the path.
        LibraryDocument document(nullptr);
        document.setLibraryFolder(folder);
        ASSERT_TRUE(document.open());
        libraryPath = document.fileName();
        document.close();
        controller =
            std::make_unique<QUFileRepairWindowController>(libraryPath, home.filePath(QStringLiteral("Desktop")));
        // Accepting the window lets run() return; without that the test would hang, as the process
        // does not really end.
        controller->setQuitHandler([this] {
            ++quits;
            window->accept();
        });
        window = std::make_unique<QUFileRepairWindow>(controller.get());
    }

    // Presses `button` as soon as the events run, or once the repair has
    // stopped working when `whenDone` is set; remembers the titles then.
    void press(QPushButton* button, bool whenDone)
    {
        // The titles are read at the moment of the press because they change with the state of the
        // repair.
        auto click = [this, button] {
            titlesAtPress = {window->abortButton()->text(), window->quitButton()->text()};
            fitAtPress = testsupport::smallerThanItsLayout(window.get());
            button->click();
        };
        if (!whenDone) {
            QTimer::singleShot(0, window.get(), click);
            return;
        }
        // Must be connected before run(). The click is posted instead of made inside the signal,
        // so that other receivers, such as the window, can first react to the end of the work.
        QObject::connect(controller.get(), &QUFileRepairWindowController::isBusyChanged, window.get(), [this, click] {
            if (!controller->isBusy())
                QTimer::singleShot(0, window.get(), click);
        });
    }

    testsupport::IsolatedHome home;
    QString libraryPath;
    std::unique_ptr<QUFileRepairWindowController> controller;
    // Holds a plain pointer to the controller, so it is declared after it and destroyed before it.
    std::unique_ptr<QUFileRepairWindow> window;
    QStringList titlesAtPress;
    // Empty when the window, shown, was as large as its layout needs.
    std::string fitAtPress = "not pressed";
    int quits = 0;
};

// One button serves both states: the abort button offers to run with the repaired file once the
// work is done.
TEST_F(FileRepairWindowTest, ShowsTheStepsAndRunsOnWhenTheRepairIsDone)
{
    press(window->abortButton(), true);
    window->run();
    EXPECT_EQ(titlesAtPress, (QStringList{QStringLiteral("Run With Repaired File"), QStringLiteral("Quit")}));
    EXPECT_EQ(fitAtPress, "");
    EXPECT_TRUE(window->textView()->toPlainText().contains(QStringLiteral("Step 3: Checking model constraints…")));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quits, 0);
}

TEST_F(FileRepairWindowTest, SkippingWhileItWorksRunsOnAtOnce)
{
    press(window->abortButton(), false);
    window->run();
    EXPECT_EQ(titlesAtPress,
              (QStringList{QStringLiteral("Skip Repairs & Run"), QStringLiteral("Quit Without Repairs")}));
    // The missing third step shows that the press cut the repair short and did not wait for its
    // end.
    EXPECT_FALSE(window->textView()->toPlainText().contains(QStringLiteral("Step 3")));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quits, 0);
}

TEST_F(FileRepairWindowTest, QuittingEndsTheProcessWhetherBusyOrDone)
{
    for (const bool whenDone : {false, true}) {
        SCOPED_TRACE(whenDone ? "done" : "busy");
        quits = 0;
        // The old window goes first, since assigning the new controller destroys the one it points
        // to.
        window.reset();
        controller =
            std::make_unique<QUFileRepairWindowController>(libraryPath, home.filePath(QStringLiteral("Desktop")));
        // The handler belongs to the controller, so the new one needs it again.
        controller->setQuitHandler([this] {
            ++quits;
            window->accept();
        });
        window = std::make_unique<QUFileRepairWindow>(controller.get());
        press(window->quitButton(), whenDone);
        window->run();
        // Exactly one call for each round, whether the repair was still busy or done.
        EXPECT_EQ(quits, 1);
    }
}

}  // namespace
