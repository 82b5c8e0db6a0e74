/*
 * Shows the application's alerts, file panels and progress as Qt dialogs over its window. Both
 * alert methods go through runAlert, which answers the index of the chosen button, and both file
 * panels go through runFilePanel, which answers a path or, when cancelled, an empty string. These
 * dialogs run their own event loop, so the caller waits for the answer while other events are
 * still handled.
 */
#include "ApplicationUserInterface.h"

#include "CrashReporter.h"
#include "FilePanelFolders.h"
#include "QUHUDProgressPanelWindowController.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The box of an alert; `checkBoxTitle` empty for none.
int runAlert(QWidget* window, UserInterface::AlertStyle style, const QString& messageText,
             const QString& informativeText, const QStringList& buttons, const QString& checkBoxTitle, bool* checked)
{
    using AlertStyle = UserInterface::AlertStyle;
    QMessageBox box(window);
    switch (style) {
    case AlertStyle::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case AlertStyle::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case AlertStyle::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setText(messageText);
    box.setInformativeText(informativeText);
    // An empty list becomes a single OK, so there is always a button and the index answered is
    // never negative.
    const QStringList names = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    QList<QAbstractButton*> made;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The first button accepts and is the default; the others all get the reject role. The
        // caller tells them apart by index, not by role.
        QPushButton* button = box.addButton(names.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0)
            box.setDefaultButton(button);
        made.append(button);
    }
    if (!checkBoxTitle.isEmpty()) {
        auto* checkBox = new QCheckBox(checkBoxTitle, &box);
        checkBox->setObjectName(QStringLiteral("alertCheckBox"));
        // With a null `checked` the box starts unticked and its final state is dropped.
        checkBox->setChecked(checked && *checked);
        box.setCheckBox(checkBox);
    }
    box.exec();
    // The tick is written back whichever button ended the alert, so a caller that ignores it on
    // cancel must test the index first.
    if (checked && box.checkBox())
        *checked = box.checkBox()->isChecked();
    // The position in `made` matches the position in the caller's list. With two buttons and no
    // match, indexOf gives -1 and the answer is 2 - 1 = 1.
    const qsizetype chosen = made.indexOf(box.clickedButton());
    // Closing the box without a button counts as the last (the cancelling) one.
    return int(chosen >= 0 ? chosen : made.size() - 1);
}

}  // namespace

int ApplicationUserInterface::alert(AlertStyle style, const QString& messageText, const QString& informativeText,
                                    const QStringList& buttons)
{
    return runAlert(window_, style, messageText, informativeText, buttons, QString(), nullptr);
}

int ApplicationUserInterface::alertWithCheckBox(AlertStyle style, const QString& messageText,
                                                const QString& informativeText, const QStringList& buttons,
                                                const QString& checkBoxTitle, bool* checked)
{
    return runAlert(window_, style, messageText, informativeText, buttons, checkBoxTitle, checked);
}

namespace {

QString runFilePanel(QWidget* window, const UserInterface::FilePanel& panel, QFileDialog::AcceptMode mode)
{
    // Without a folder of its own the panel starts where the user last
    // chose, or in Documents, never in the program's working directory.
    const QString directory = panel.directory.isEmpty() ? FilePanelFolders::startingFolder() : panel.directory;
    QFileDialog dialog(window, panel.title, directory);
    dialog.setObjectName(mode == QFileDialog::AcceptSave ? QStringLiteral("savePanel") : QStringLiteral("openPanel"));
    dialog.setAcceptMode(mode);
    // Saving has to accept a name that does not exist yet; opening takes one existing file or
    // folder.
    if (mode == QFileDialog::AcceptSave)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        dialog.setFileMode(panel.choosesFolders ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, panel.choosesFolders);
    // Qt's ReadOnly option is what keeps the user from making new folders in the panel.
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
    if (!panel.fileType.isEmpty()) {
        // A title "Export" with the type "txt" gives the filter "Export (*.txt)". The type is
        // therefore expected without its dot.
        dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(panel.title, panel.fileType));
        if (mode == QFileDialog::AcceptSave)
            dialog.setDefaultSuffix(panel.fileType);
    }
    // The proposed name is joined to the starting folder, so the panel opens there with the name
    // filled in.
    if (!panel.fileName.isEmpty())
        dialog.selectFile(QDir(directory).filePath(panel.fileName));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return {};
    // Only a choice made from the shared starting folder is remembered; a panel given its own
    // folder leaves that memory alone, and so does a cancelled one.
    if (panel.directory.isEmpty())
        FilePanelFolders::rememberChosenPath(chosen.first());
    return chosen.first();
}

}  // namespace

QString ApplicationUserInterface::runSavePanel(const FilePanel& panel)
{
    return runFilePanel(window_, panel, QFileDialog::AcceptSave);
}

QString ApplicationUserInterface::runOpenPanel(const FilePanel& panel)
{
    return runFilePanel(window_, panel, QFileDialog::AcceptOpen);
}

void ApplicationUserInterface::createCrashReport(const QString& name, const QString& reason)
{
    CrashReporter::terminateWithException(name, reason);
}

bool ApplicationUserInterface::showProgress(const std::shared_ptr<Progress>& progress, const ProgressPanel& panel)
{
    // The interface stands for its one document.
    return QUHUDProgressPanelWindowController::showProgress(this, window_, progress, panel) != nullptr;
}
