/*
 * Edits the address, user and password of a WebDAV publisher. makeView fills the fields from the
 * publisher; typing then schedules a commit, and leaving a field or pressing Return commits at
 * once. storeEdits carries the fields back to the publisher. The password goes one way: its field
 * is never filled from the publisher, and a placeholder tells that one is kept.
 */
#include "QUPublishToWebDAVConfigurationDetailsViewController.h"

#include "ConfigurationForm.h"
#include "LocalizedStrings.h"
#include "QUWebDAVPublisher.h"

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QStyle>

QUPublishToWebDAVConfigurationDetailsViewController::QUPublishToWebDAVConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QUWebDAVPublisher* publisher)
    : QUPublishToAbstractConfigurationDetailsViewController(picker, publisher)
{
}

QUWebDAVPublisher* QUPublishToWebDAVConfigurationDetailsViewController::publisher() const
{
    return qobject_cast<QUWebDAVPublisher*>(representedObject());
}

QIcon QUPublishToWebDAVConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_DirLinkIcon);
}

QWidget* QUPublishToWebDAVConfigurationDetailsViewController::makeView()
{
    QUWebDAVPublisher* dav = publisher();
    if (!dav)
        return nullptr;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("webDAVDetails"));
    // storeEdits tests this guarded pointer before it touches the plain field pointers, which are
    // set further down in this method.
    view_ = view;
    auto* form = new QFormLayout(view);
    using ConfigurationForm::addLineEdit;
    folderURL_ = addLineEdit(form, view, QStringLiteral("webDAVFolderField"), QULocalizedString("Folder Address"));
    folderURL_->setPlaceholderText(QStringLiteral("https://cloud.example.org/remote.php/dav/files/me/Sites"));
    folderURL_->setText(dav->folderURL());
    account_ = addLineEdit(form, view, QStringLiteral("webDAVAccountField"), QULocalizedString("User"));
    account_->setText(dav->account());
    password_ = addLineEdit(form, view, QStringLiteral("webDAVPasswordField"), QULocalizedString("Password"));
    password_->setEchoMode(QLineEdit::Password);
    ConfigurationForm::addNote(form, view, QStringLiteral("webDAVFolderNote"),
                               QULocalizedString("The site is sent into the folder \"quindlelibrary\" inside this "
                                                 "folder; only what changed since the last publish is sent again."));
    // The user learns here, before typing, that the password will not outlast the session,
    // together with the problem the publisher reports.
    if (!dav->canStorePasswords())
        ConfigurationForm::addNote(form, view, QStringLiteral("webDAVKeyringNote"),
                                   ConfigurationForm::keyringCannotKeepPasswords(dav->keychainProblem())
                                       + QULocalizedString(": the password you type is used until you quit and never "
                                                           "stored."));
    showPasswordState();
    // Connected after the fields got their first texts, so filling them in does not schedule a
    // commit.
    for (QLineEdit* field : {folderURL_, account_, password_}) {
        connect(field, &QLineEdit::textChanged, this, [this] {
            if (!showing_)
                scheduleCommit();
        });
        connect(field, &QLineEdit::editingFinished, this, &QUAbstractConfigurationDetailsViewController::commitEditing);
    }
    return view;
}

void QUPublishToWebDAVConfigurationDetailsViewController::showPasswordState()
{
    const QUWebDAVPublisher* dav = publisher();
    // The hint needs a stored password and an empty field; in other cases the placeholder is
    // cleared, so an old hint does not linger.
    password_->setPlaceholderText(dav && dav->hasPassword() && password_->text().isEmpty()
                                      ? QULocalizedString("kept in the keyring")
                                      : QString());
}

void QUPublishToWebDAVConfigurationDetailsViewController::storeEdits()
{
    // Does nothing before the view is made or after it is gone, as there are no fields to read
    // then.
    QUWebDAVPublisher* dav = publisher();
    if (!dav || !view_)
        return;
    // The account first: a password typed before follows the address to
    // the keyring under the account it goes with.
    if (dav->account() != account_->text().trimmed())
        dav->setAccount(account_->text().trimmed());
    if (dav->folderURL() != folderURL_->text().trimmed())
        dav->setFolderURL(folderURL_->text());
    const QString typed = password_->text();
    // An empty field means that no new password was typed, so the one already kept stays as it is.
    if (!typed.isEmpty()) {
        dav->setPassword(typed);
        // The field is emptied once the password can be kept, the publisher is ready and the user
        // has left the field. Until then the text stays and is handed over again at the next
        // commit; clearing it under the cursor would cut off someone still typing.
        if (dav->canStorePasswords() && dav->isReadyToPublish() && !password_->hasFocus()) {
            // clear() emits textChanged, and the flag keeps that from scheduling another commit.
            showing_ = true;
            password_->clear();
            showing_ = false;
        }
    }
    showPasswordState();
}
