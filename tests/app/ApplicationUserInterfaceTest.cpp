/*
 * Runs the save and open panels and answers them from inside the modal call. A run call returns
 * once its dialog is closed, so a DialogAnswerer has to be made before it: its timer ticks while
 * the dialog is up, finds it and hands it to the test's callback, which reads or fills it and
 * closes it. What the callback saw is kept in the test's locals and checked after the call has
 * returned.
 */
#include "ApplicationUserInterface.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `answer` on the file dialog once it is up.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<void(QFileDialog*)> answer)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer = std::move(answer)] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // Stopped before the answer runs, so that one answerer serves one dialog. Both
                // tests rely on this: the first answerer is still in scope when the second panel
                // comes up, and must leave it to the second.
                timer_.stop();
                answer(dialog);
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

// Types the path into the dialog's name field, as a user does. selectFile()
// on a dialog that is already up is ignored once that field has the focus,
// which made the choice depend on timing.
void typeFileName(QFileDialog* dialog, const QString& path)
{
    // This is the field's object name inside Qt's own dialog; a native platform dialog has no such
    // child, and the check below would fail.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
}

TEST(ApplicationUserInterfacePanels, TheSavePanelProposesTheFolderNameAndType)
{
    testsupport::IsolatedHome home;
    const QString folder = home.filePath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ApplicationUserInterface ui;
    UserInterface::FilePanel panel;
    panel.title = QStringLiteral("Backup");
    panel.directory = folder;
    panel.fileName = QStringLiteral("Quindle Library Backup - 2026-12-09 14-05.quindlelibrary2backup");
    panel.fileType = QStringLiteral("quindlelibrary2backup");
    panel.canCreateDirectories = true;

    QString title;
    QString directory;
    QStringList selected;
    QString suffix;
    const DialogAnswerer accepting([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        selected = dialog->selectedFiles();
        suffix = dialog->defaultSuffix();
        EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
        // accept() is protected in QFileDialog but public in QDialog; the call through the base is
        // virtual and still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    });
    const QString chosen = ui.runSavePanel(panel);
    EXPECT_EQ(title, QStringLiteral("Backup"));
    EXPECT_EQ(directory, folder);
    EXPECT_EQ(suffix, QStringLiteral("quindlelibrary2backup"));
    EXPECT_EQ(chosen, QDir(folder).filePath(panel.fileName));
    EXPECT_EQ(selected, QStringList{chosen});

    const DialogAnswerer cancelling([](QFileDialog* dialog) { dialog->reject(); });
    // A cancelled panel answers with an empty string; the comparison does not tell it from a null
    // one.
    EXPECT_EQ(ui.runSavePanel(panel), QString());
}

TEST(ApplicationUserInterfacePanels, TheOpenPanelTakesOneExistingFile)
{
    testsupport::IsolatedHome home;
    const QString backup = home.filePath(QStringLiteral("old.quindlelibrary2backup"));
    ASSERT_TRUE(testsupport::writeFile(backup, "x"));
    ApplicationUserInterface ui;
    UserInterface::FilePanel panel;
    panel.title = QStringLiteral("Restore");
    panel.directory = home.path();
    panel.fileType = QStringLiteral("quindlelibrary2backup");

    // Starts as a value the first check does not expect, so a callback that never ran cannot pass.
    // The folder panel later starts from ExistingFile and expects Directory.
    QFileDialog::FileMode mode = QFileDialog::Directory;
    const DialogAnswerer choosing([&](QFileDialog* dialog) {
        mode = dialog->fileMode();
        typeFileName(dialog, backup);
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    });
    EXPECT_EQ(ui.runOpenPanel(panel), backup);
    EXPECT_EQ(mode, QFileDialog::ExistingFile);

    // A panel that chooses a folder (where the library goes) takes one.
    const QString folder = home.filePath(QStringLiteral("Library Here"));
    ASSERT_TRUE(QDir().mkpath(folder));
    panel.fileType.clear();
    panel.choosesFolders = true;
    const DialogAnswerer choosingFolder([&](QFileDialog* dialog) {
        mode = dialog->fileMode();
        typeFileName(dialog, folder);
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(ui.runOpenPanel(panel), folder);
    EXPECT_EQ(mode, QFileDialog::Directory);
}

}  // namespace
