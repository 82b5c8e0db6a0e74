/*
 * Walks one stored folder preference through five situations in a fixed order and, after each,
 * compares the starting folder and a followed dialog's directory with the expected path. The steps
 * build on each other: a folder chosen early is deleted by a later step, so they can't be
 * reordered.
 */
#include "FilePanelFolders.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

// File dialogs start where the user last chose, else in Documents, never
// in the working directory the program was started from.
TEST(FilePanelFolders, DialogsStartInDocumentsOrTheLastFolderChosen)
{
    UserDefaults::standard().removeObjectForKey(FilePanelFolders::LastFolderPreferenceName);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    ASSERT_TRUE(QDir().mkpath(documents));
    // Were Documents the working directory, a dialog that fell back to the latter would pass
    // unnoticed.
    ASSERT_NE(QDir(documents).canonicalPath(), QDir::current().canonicalPath());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString chosenFolder = elsewhere.filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(chosenFolder));

    // The folder answered is the parent of the path remembered: elsewhere/exports/list.txt gives
    // elsewhere/exports, and elsewhere/exports gives elsewhere.
    const struct {
        const char* name;
        std::function<void()> step;
        QString expected;
    } cases[] = {
        {"nothing chosen yet", [] {}, documents},
        {"a file chosen", [&] { FilePanelFolders::rememberChosenPath(chosenFolder + QStringLiteral("/list.txt")); },
         chosenFolder},
        {"a folder chosen", [&] { FilePanelFolders::rememberChosenPath(chosenFolder); }, elsewhere.path()},
        {"the folder gone", [&] { QDir(elsewhere.path()).removeRecursively(); }, documents},
        {"no Documents folder", [&] { QDir(documents).removeRecursively(); }, QDir::homePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.step();
        EXPECT_EQ(FilePanelFolders::startingFolder(), c.expected);
        QFileDialog dialog;
        FilePanelFolders::follow(&dialog);
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(c.expected).canonicalPath());
    }
    UserDefaults::standard().removeObjectForKey(FilePanelFolders::LastFolderPreferenceName);
    // The last step deleted Documents, so it is made again here.
    QDir().mkpath(documents);
}

}  // namespace
