#include "LaunchTestSupport.h"
#include "LibraryDocument.h"
#include "QUApplicationDelegate.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using testsupport::RecordingUserInterface;

// A library folder that cannot be made is said once; the user chooses
// another folder or quits, and no library appears anywhere unannounced.
TEST(LibraryFolder, AFolderThatCannotBeMadeIsSaidOnceAndTheUserChoosesWhereOrQuits)
{
    struct Case {
        const char* name;
        int answer;  // 0: Choose Folder…, 1: Quit
        bool panelChooses;  // the panel answers with a folder (else the user cancels it)
        bool launches;
    };
    const Case cases[] = {
        {"quit", 1, false, false},
        {"choose a folder", 0, true, true},
        {"choose, then cancel the panel", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::IsolatedHome home;
        endLaunch();
        // A file where the library folder should go: no one, not even root,
        // can make the folder.
        const QString folder = LibraryDocument::standardLibraryFolderPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
        ASSERT_TRUE(testsupport::writeFile(folder, "in the way"));

        RecordingUserInterface ui(c.answer);
        const QString chosen = home.filePath(QStringLiteral("My Library"));
        if (c.panelChooses)
            ui.openPath = chosen;
        QUApplicationDelegate delegate(&ui);
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), c.launches);

        ASSERT_EQ(ui.alerts.size(), 1) << ui.messages().join(u'|').toStdString();
        const RecordingUserInterface::Alert& alert = ui.alerts.first();
        EXPECT_EQ(alert.style, UserInterface::AlertStyle::Critical);
        EXPECT_EQ(alert.messageText, QStringLiteral("The library folder “%1” could not be created.").arg(folder));
        EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("A file named “%1” is in the way.").arg(folder)))
            << alert.informativeText.toStdString();
        EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Choose Folder…"), QStringLiteral("Quit")}));
        if (c.answer == 0) {
            ASSERT_EQ(ui.panels.size(), 1);
            EXPECT_TRUE(ui.panels.first().choosesFolders);
        } else {
            EXPECT_TRUE(ui.panels.isEmpty());
        }
        EXPECT_EQ(delegate.userChoseToQuit(), !c.launches);
        if (c.launches) {
            ASSERT_TRUE(delegate.document());
            EXPECT_EQ(delegate.document()->fileName(), QDir(chosen).filePath(LibraryDocument::librarySQLFileName()));
            EXPECT_EQ(delegate.libraryFolder(), chosen);
        } else {
            EXPECT_EQ(delegate.document(), nullptr);
        }
        // Never a library in the home folder (or anywhere else unasked).
        EXPECT_FALSE(QFileInfo::exists(home.filePath(LibraryDocument::librarySQLFileName())));
        EXPECT_TRUE(QFileInfo(folder).isFile());
    }
    endLaunch();
}

// The scratch folder in the caches is removed at each start, unless the
// caches are set to the data location: it is then the library's own
// folder, and the library stays.
TEST(LibraryFolder, TheCachesFolderGoesAtStartUnlessItHoldsTheLibrary)
{
    for (const bool cachesAreData : {false, true}) {
        SCOPED_TRACE(cachesAreData ? "caches in the data folder" : "caches apart");
        testsupport::IsolatedHome home;
        endLaunch();
        if (cachesAreData)
            qputenv("XDG_CACHE_HOME", qgetenv("XDG_DATA_HOME"));
        const QString scratch = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                                    .filePath(QCoreApplication::applicationName());
        const QString kept = QDir(LibraryDocument::standardLibraryFolderPath()).filePath(QStringLiteral("kept.txt"));
        ASSERT_TRUE(QDir().mkpath(scratch));
        ASSERT_TRUE(QDir().mkpath(LibraryDocument::standardLibraryFolderPath()));
        ASSERT_TRUE(testsupport::writeFile(QDir(scratch).filePath(QStringLiteral("scratch.txt")), "left over"));
        ASSERT_TRUE(testsupport::writeFile(kept, "the user's"));

        RecordingUserInterface ui;
        QUApplicationDelegate delegate(&ui);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching()) << ui.messages().join(u'|').toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept));
        EXPECT_EQ(QFileInfo::exists(QDir(scratch).filePath(QStringLiteral("scratch.txt"))), cachesAreData);
        ASSERT_TRUE(delegate.document());
    }
    endLaunch();
}

}  // namespace
