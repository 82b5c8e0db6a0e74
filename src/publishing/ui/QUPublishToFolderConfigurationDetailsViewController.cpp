/*
 * Shows a publishing folder and a web address and passes each change straight to the folder
 * publisher, with no delayed commit. Typing and the folder dialog both end in
 * setPublishingDirectory, while the address goes through setViewingURLString. The handlers are
 * tied to the view's lifetime and hold the publisher through a guarded pointer.
 */
#include "QUPublishToFolderConfigurationDetailsViewController.h"

#include "ConfigurationForm.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "PublishingSettings.h"
#include "QUFolderPublisher.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

QUPublishToFolderConfigurationDetailsViewController::QUPublishToFolderConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QUFolderPublisher* publisher)
    : QUPublishToAbstractConfigurationDetailsViewController(picker, publisher)
{
}

QUFolderPublisher* QUPublishToFolderConfigurationDetailsViewController::publisher() const
{
    return qobject_cast<QUFolderPublisher*>(representedObject());
}

QIcon QUPublishToFolderConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

QWidget* QUPublishToFolderConfigurationDetailsViewController::makeView()
{
    QUFolderPublisher* folder = publisher();
    // Without a publisher there is nothing to edit, so no view is made and callers must expect
    // null.
    if (!folder)
        return nullptr;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("folderDetails"));
    auto* form = new QFormLayout(view);
    auto* row = new QHBoxLayout;
    auto* path = new QLineEdit(folder->publishingDirectory(), view);
    path->setObjectName(QStringLiteral("publishingFolderField"));
    auto* choose = new QPushButton(QULocalizedString("Choose\u2026"), view);
    choose->setObjectName(QStringLiteral("choosePublishingFolder"));
    choose->setAccessibleName(QULocalizedString("Choose\u2026"));
    row->addWidget(path, 1);
    row->addWidget(choose);
    auto* pathLabel = new QLabel(QULocalizedString("Publishing Folder:"), view);
    pathLabel->setBuddy(path);
    path->setAccessibleName(QULocalizedString("Publishing Folder"));
    form->addRow(pathLabel, row);
    auto* address = ConfigurationForm::addLineEdit(form, view, QStringLiteral("viewingAddressField"),
                                                   QULocalizedString("Web Address"));
    // The helper or its settings may be missing; the address then starts empty with just the
    // placeholder.
    if (const LibraryDocumentPublishingHelper* helper = folder->publishingHelper(); helper && helper->settings())
        address->setText(helper->settings()->stringValueForKey(PublishingSettings::FolderViewingURLStringKey));
    address->setPlaceholderText(QULocalizedString("https://"));
    ConfigurationForm::addNote(form, view, QStringLiteral("folderNote"),
                               QULocalizedString("The site is written into the folder \"quindlelibrary\" inside this folder."));

    // The view as context ends the connections when it is destroyed, but the publisher may go
    // first. The guarded pointer turns null then, and the handlers do nothing.
    QPointer<QUFolderPublisher> guarded(folder);
    // Stored as typed, so the warning follows the text and a sheet ended
    // with the field still focused keeps it.
    connect(path, &QLineEdit::textEdited, view, [guarded](const QString& text) {
        // Blank text is not stored, so emptying the field to type a new path keeps the last folder
        // in the publisher meanwhile. Spaces at the ends are dropped: " /srv/site " is stored as
        // "/srv/site".
        if (guarded && !text.trimmed().isEmpty())
            guarded->setPublishingDirectory(text.trimmed());
    });
    connect(address, &QLineEdit::textEdited, view, [guarded](const QString& text) {
        // Unlike the folder, an empty address is passed on, so the user can remove it.
        if (guarded)
            guarded->setViewingURLString(text.trimmed());
    });
    connect(choose, &QPushButton::clicked, view, [guarded, path, view] {
        if (!guarded)
            return;
        QFileDialog dialog(view->window(), QULocalizedString("Choose a Folder to Publish Into"), guarded->publishingDirectory());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Cancelling, or accepting with nothing selected, leaves both the field and the publisher
        // as they were.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            // setText does not emit textEdited, so the handler above does not run and the folder
            // has to be stored explicitly on the next line.
            path->setText(dialog.selectedFiles().first());
            guarded->setPublishingDirectory(path->text());
        }
    });
    return view;
}
