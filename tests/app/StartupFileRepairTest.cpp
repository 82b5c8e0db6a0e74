/*
 * Launches the application under different held keys and checks whether the repair is offered,
 * whether it runs and that the library opens afterwards. The keyboard query and the repair runner
 * are replaced on the delegate before the launch, because the question is asked while launching.
 * The runner just records its call, so no file is repaired here.
 */
#include "LaunchTestSupport.h"
#include "LibraryDocument.h"
#include "QUApplicationDelegate.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using testsupport::RecordingUserInterface;

TEST(StartupFileRepair, HoldingShiftOffersTheRepairBeforeTheLibraryOpens)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers held;
        // Index of the alert's button: 0 is Begin Repairs, 1 is Skip Repairs. The rows without an
        // alert keep 0, so an alert shown there by mistake would start a repair and fail that
        // check as well.
        int answer;
        bool asked;
        bool repaired;
    };
    const Case cases[] = {
        {"no key held", Qt::NoModifier, 0, false, false},
        {"another key held", Qt::ControlModifier | Qt::AltModifier, 0, false, false},
        {"shift, begin repairs", Qt::ShiftModifier, 0, true, true},
        {"shift with others, begin repairs", Qt::ShiftModifier | Qt::ControlModifier, 0, true, true},
        {"shift, skip repairs", Qt::ShiftModifier, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::IsolatedHome home;
        endLaunch();
        RecordingUserInterface ui;
        ui.answer = c.answer;
        QUApplicationDelegate delegate(&ui);
        QStringList repairs;
        bool documentWasOpen = false;
        delegate.startupFileRepair().setKeyboardModifiersQuery([&c] { return c.held; });
        delegate.startupFileRepair().setRepairRunner([&](const QString& path) {
            repairs.append(path);
            // Read at the moment of the repair, since by the end of the launch a document is open
            // in either case.
            documentWasOpen = delegate.document() != nullptr;
            return QUFileRepairWindowController::Outcome{};
        });
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        ASSERT_EQ(ui.alerts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            const RecordingUserInterface::Alert& alert = ui.alerts.first();
            EXPECT_EQ(alert.style, UserInterface::AlertStyle::Informational);
            EXPECT_EQ(alert.messageText, QStringLiteral("Quindle Library File Repair"));
            EXPECT_EQ(alert.informativeText,
                      QStringLiteral("You were holding down the “shift” key when you started Quindle Library, which "
                                     "allows you to repair your data file if it‘s gotten corrupted."));
            EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Begin Repairs"), QStringLiteral("Skip Repairs")}));
        }
        // Comparing whole lists checks the path and also that the runner was called once, or not
        // at all.
        const QStringList expected = c.repaired
            ? QStringList{home.filePath(QStringLiteral(".local/share/Quindle Library 2/Quindle Library "
                                                       "Items.quindleLibrary2"))}
            : QStringList{};
        EXPECT_EQ(repairs, expected);
        // This tells something in the repaired rows; in the others the runner is not called and
        // the flag keeps its initial false.
        EXPECT_FALSE(documentWasOpen);
        // Launching goes on either way.
        ASSERT_TRUE(delegate.document());
        EXPECT_TRUE(delegate.document()->isOpen());
    }
    endLaunch();
}

}  // namespace
