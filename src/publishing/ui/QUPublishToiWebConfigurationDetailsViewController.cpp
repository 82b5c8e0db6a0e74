/*
 * Shows and edits what publishing through iWeb needs. The two path fields write to settings shared
 * through QUiWebEditor, while the site and the web address go to the publisher itself. Changes
 * come back as signals: sitesChanged and readyToPublishChanged refresh both the choice in the
 * picker and, once the view is made, its reason line and site list. The handlers on the view end
 * with it, because it is their context object.
 */
#include "QUPublishToiWebConfigurationDetailsViewController.h"

#include "LocalizedStrings.h"
#include "QUiWebEditor.h"
#include "QUiWebPublisher.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {

// A path field with its chooser button, named for assistive technologies
// by its label.
QLineEdit* addPathRow(QWidget* view, QFormLayout* form, const QString& label, const QString& value,
                      const QString& objectName, const std::function<QString(QWidget*)>& choose)
{
    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(value, view);
    field->setObjectName(objectName);
    // The colon belongs to the visible label, so "iWeb Program:" is announced as "iWeb Program".
    field->setAccessibleName(QString(label).remove(QLatin1Char(':')));
    auto* button = new QPushButton(QULocalizedString("Choose\u2026"), view);
    button->setObjectName(objectName + QStringLiteral("Choose"));
    button->setAccessibleName(QULocalizedString("Choose\u2026"));
    row->addWidget(field, 1);
    row->addWidget(button);
    auto* title = new QLabel(label, view);
    title->setBuddy(field);
    form->addRow(title, row);
    QObject::connect(button, &QPushButton::clicked, view, [field, view, choose] {
        const QString chosen = choose(view);
        // A cancelled chooser returns an empty string, which leaves the field as it was.
        if (!chosen.isEmpty()) {
            field->setText(chosen);
            // setText does not emit editingFinished, so it is emitted by hand; without it a chosen
            // path would show in the field but never reach the handler that stores it.
            emit field->editingFinished();
        }
    });
    return field;
}

}  // namespace

QUPublishToiWebConfigurationDetailsViewController::QUPublishToiWebConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QUiWebPublisher* publisher)
    : QUAbstractConfigurationDetailsViewController(picker, publisher)
{
    // The picker's entry depends on the publisher's state, so both signals are passed on as
    // appearanceChanged.
    if (publisher) {
        connect(publisher, &QUAbstractPublisher::readyToPublishChanged, this,
                &QUAbstractConfigurationDetailsViewController::appearanceChanged);
        connect(publisher, &QUiWebPublisher::sitesChanged, this,
                &QUAbstractConfigurationDetailsViewController::appearanceChanged);
    }
}

QUiWebPublisher* QUPublishToiWebConfigurationDetailsViewController::publisher() const
{
    // Gives null when the represented object is missing or of another type, which is why the
    // callers test the result.
    return qobject_cast<QUiWebPublisher*>(representedObject());
}

QString QUPublishToiWebConfigurationDetailsViewController::identifier() const
{
    return publisher() ? publisher()->identifier() : QString();
}

QString QUPublishToiWebConfigurationDetailsViewController::label() const
{
    return publisher() ? publisher()->localizedName() : QString();
}

QIcon QUPublishToiWebConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
}

bool QUPublishToiWebConfigurationDetailsViewController::hasWarnings() const
{
    // A missing publisher counts as a warning, just like one that is not ready.
    return !publisher() || !publisher()->isReadyToPublish();
}

QString QUPublishToiWebConfigurationDetailsViewController::disabledReason() const
{
    return publisher() ? publisher()->notReadyReason() : QString();
}

QWidget* QUPublishToiWebConfigurationDetailsViewController::makeView()
{
    QUiWebPublisher* iWeb = publisher();
    if (!iWeb)
        return nullptr;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iWebDetails"));
    auto* form = new QFormLayout(view);
    auto* reason = new QLabel(view);
    reason->setObjectName(QStringLiteral("iWebNotReadyReason"));
    reason->setWordWrap(true);
    form->addRow(reason);

    // value(0) gives an empty string when no search folder is set, so the field then starts out
    // empty.
    QLineEdit* folder =
        addPathRow(view, form, QULocalizedString("Site Document Folder:"), QUiWebEditor::domainSearchFolders().value(0),
                   QStringLiteral("iWebDomainFolderField"), [](QWidget* parent) {
                       return QFileDialog::getExistingDirectory(
                           parent->window(), QULocalizedString("Choose the Folder of Your iWeb Site Document"));
                   });
    QLineEdit* program = addPathRow(
        view, form, QULocalizedString("iWeb Program:"), QUiWebEditor::pathToiWebApplication(),
        QStringLiteral("iWebProgramField"), [](QWidget* parent) {
            return QFileDialog::getOpenFileName(parent->window(), QULocalizedString("Choose the iWeb Program"));
        });
    auto* sites = new QComboBox(view);
    sites->setObjectName(QStringLiteral("iWebSitePopUp"));
    sites->setAccessibleName(QULocalizedString("Site"));
    auto* sitesLabel = new QLabel(QULocalizedString("Site:"), view);
    sitesLabel->setBuddy(sites);
    form->addRow(sitesLabel, sites);
    auto* address = new QLineEdit(iWeb->viewingURLString(), view);
    address->setObjectName(QStringLiteral("iWebViewingAddressField"));
    address->setAccessibleName(QULocalizedString("Web Address"));
    address->setPlaceholderText(QULocalizedString("https://"));
    auto* addressLabel = new QLabel(QULocalizedString("Web Address:"), view);
    addressLabel->setBuddy(address);
    form->addRow(addressLabel, address);

    // The lambdas below hold this guarded pointer, so a publisher deleted before the view turns
    // them into no-ops.
    QPointer<QUiWebPublisher> guarded(iWeb);
    // Brings the reason line and the site list up to date. It runs once by hand for the first
    // display and afterwards on the publisher's signals.
    const auto refresh = [guarded, reason, sites] {
        if (!guarded)
            return;
        reason->setText(guarded->notReadyReason());
        // An empty reason hides the label, so that a ready publisher leaves no blank line at the
        // top.
        reason->setVisible(!reason->text().isEmpty());
        // Clearing and refilling the box changes its current text. Unblocked, those signals would
        // reach the handler below and overwrite the publisher's selected site with an empty or
        // first name before it is read again.
        const QSignalBlocker quiet(sites);
        sites->clear();
        sites->addItems(guarded->iWebSiteNames());
        sites->setCurrentText(guarded->selectedSiteName());
        // With no site or a single one there is nothing to choose.
        sites->setEnabled(sites->count() > 1);
    };
    refresh();
    connect(iWeb, &QUiWebPublisher::sitesChanged, view, refresh);
    connect(iWeb, &QUAbstractPublisher::readyToPublishChanged, view, refresh);
    connect(folder, &QLineEdit::editingFinished, view, [folder] {
        const QString text = folder->text().trimmed();
        // An emptied field brings back the default folders; other text becomes the one folder
        // searched. "  /home/me/Sites " is stored as a list holding just "/home/me/Sites".
        QUiWebEditor::setDomainSearchFolders(text.isEmpty() ? QUiWebEditor::defaultDomainSearchFolders()
                                                            : QStringList{text});
    });
    // Stored when editing ends and not at each key, so half a path is not set as the program.
    connect(program, &QLineEdit::editingFinished, view,
            [program] { QUiWebEditor::setApplicationPath(program->text().trimmed()); });
    connect(sites, &QComboBox::currentTextChanged, view, [guarded](const QString& name) {
        if (guarded)
            guarded->setSelectedSiteName(name);
    });
    // textEdited comes from the user's typing and not from setText, so the address is stored with
    // each edit.
    connect(address, &QLineEdit::textEdited, view, [guarded](const QString& text) {
        if (guarded)
            guarded->setViewingURLString(text.trimmed());
    });
    return view;
}
