/*
 * Builds a form for FTP sites and writes what is typed back to the publisher, which holds the list
 * and the selected site. showSites and showSite carry data from the publisher to the widgets;
 * storeEdits carries it back, with editedSite turning the fields into an FtpSite. Two flags steer
 * this: showing_ is set while code fills the widgets, so that their signals do not count as
 * typing, and edited_ makes storeEdits do nothing unless something was changed. makeView creates
 * the widgets the other methods work on.
 */
#include "QUPublishToFTPConfigurationDetailsViewController.h"

#include "ConfigurationForm.h"
#include "LocalizedStrings.h"
#include "QUFTPPublisher.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// The security pop-up's choices, in order.
struct SecurityChoice {
    const char* title;
    // Scheme and security together make up a choice: two rows share "ftp" and differ only in
    // security, and two share None and differ only in scheme.
    const char* scheme;
    RemoteServer::Security security;
};
// The row number is also the pop-up's index, and securityIndex returns these positions as plain
// numbers, so a row added or moved here needs the same change there.
constexpr SecurityChoice SecurityChoices[] = {
    {"FTP (not encrypted)", "ftp", RemoteServer::Security::None},
    {"FTPS with explicit TLS", "ftp", RemoteServer::Security::ExplicitTls},
    {"FTPS with implicit TLS", "ftps", RemoteServer::Security::ImplicitTls},
    // Offered by the FTP program's list; it cannot be published to.
    {"SFTP (not supported)", "sftp", RemoteServer::Security::None},
};

int securityIndex(const FtpSite& site)
{
    // The scheme is tested first because the SFTP row also carries None and would otherwise come
    // out as plain FTP, index 0. Likewise "ftps" gives 2 whatever the security field says, while
    // "ftp" with ExplicitTls falls through to 1.
    if (site.scheme == QLatin1String("sftp"))
        return 3;
    if (site.scheme == QLatin1String("ftps") || site.security == RemoteServer::Security::ImplicitTls)
        return 2;
    return site.security == RemoteServer::Security::ExplicitTls ? 1 : 0;
}

}  // namespace

QUPublishToFTPConfigurationDetailsViewController::QUPublishToFTPConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QUFTPPublisher* publisher)
    : QUPublishToAbstractConfigurationDetailsViewController(picker, publisher)
{
}

QUFTPPublisher* QUPublishToFTPConfigurationDetailsViewController::publisher() const
{
    return qobject_cast<QUFTPPublisher*>(representedObject());
}

QIcon QUPublishToFTPConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
}

QWidget* QUPublishToFTPConfigurationDetailsViewController::makeView()
{
    QUFTPPublisher* ftp = publisher();
    if (!ftp)
        return nullptr;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("ftpDetails"));
    view_ = view;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);

    // The list of sites.
    auto* list = new QFormLayout;
    layout->addLayout(list);
    auto* row = new QWidget(view);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    sites_ = new QComboBox(row);
    sites_->setObjectName(QStringLiteral("ftpSitePopUp"));
    auto* add = new QPushButton(QULocalizedString("Add Site"), row);
    add->setObjectName(QStringLiteral("addFTPSite"));
    add->setAccessibleName(add->text());
    remove_ = new QPushButton(QULocalizedString("Remove Site"), row);
    remove_->setObjectName(QStringLiteral("removeFTPSite"));
    remove_->setAccessibleName(remove_->text());
    rowLayout->addWidget(sites_, 1);
    rowLayout->addWidget(add);
    rowLayout->addWidget(remove_);
    sites_->setAccessibleName(QULocalizedString("Site"));
    auto* sitesLabel = new QLabel(QULocalizedString("Site:"), view);
    sitesLabel->setBuddy(sites_);
    list->addRow(sitesLabel, row);

    // The chosen site.
    fields_ = new QWidget(view);
    layout->addWidget(fields_);
    auto* form = new QFormLayout(fields_);
    form->setContentsMargins(0, 0, 0, 0);
    using ConfigurationForm::addLineEdit;
    name_ = addLineEdit(form, fields_, QStringLiteral("ftpNameField"), QULocalizedString("Site Name"));
    server_ = addLineEdit(form, fields_, QStringLiteral("ftpServerField"), QULocalizedString("Server"));
    server_->setPlaceholderText(QStringLiteral("ftp.example.org"));
    security_ = new QComboBox(fields_);
    security_->setObjectName(QStringLiteral("ftpSecurityPopUp"));
    for (const SecurityChoice& choice : SecurityChoices)
        security_->addItem(QULocalizedString(choice.title));
    ConfigurationForm::addRow(form, security_, QULocalizedString("Security"));
    port_ = new QSpinBox(fields_);
    port_->setObjectName(QStringLiteral("ftpPortField"));
    // Zero is the spin box's minimum, where it shows the special value text instead of a number. A
    // port of 0 therefore reads as "Default (…)" and is stored as 0, not as the port named there.
    port_->setRange(0, 65535);
    ConfigurationForm::addRow(form, port_, QULocalizedString("Port"));
    account_ = addLineEdit(form, fields_, QStringLiteral("ftpAccountField"), QULocalizedString("User"));
    password_ = addLineEdit(form, fields_, QStringLiteral("ftpPasswordField"), QULocalizedString("Password"));
    password_->setEchoMode(QLineEdit::Password);
    path_ = addLineEdit(form, fields_, QStringLiteral("ftpPathField"), QULocalizedString("Folder"));
    path_->setPlaceholderText(QULocalizedString("the account's own folder"));
    viewingURL_ = addLineEdit(form, fields_, QStringLiteral("ftpViewingAddressField"), QULocalizedString("Web Address"));
    passive_ = new QCheckBox(QULocalizedString("Use passive mode"), fields_);
    passive_->setObjectName(QStringLiteral("ftpPassiveCheckBox"));
    passive_->setAccessibleName(passive_->text());
    form->addRow(passive_);
    trusted_ = new QCheckBox(QULocalizedString("Trust this server's certificate"), fields_);
    trusted_->setObjectName(QStringLiteral("ftpTrustedCheckBox"));
    trusted_->setAccessibleName(trusted_->text());
    form->addRow(trusted_);
    ConfigurationForm::addNote(form, fields_, QStringLiteral("ftpFolderNote"),
                               QULocalizedString("The site is sent into the folder \"quindlelibrary\" inside this "
                                                 "folder; only what changed since the last publish is sent again."));
    // Just one of the two notes is made. refusedNote_ stays null when the keyring cannot keep
    // passwords at all, so it must be checked before use.
    if (!ftp->registry().canStorePasswords()) {
        ConfigurationForm::addNote(
            form, fields_, QStringLiteral("ftpKeyringNote"),
            ConfigurationForm::keyringCannotKeepPasswords(ftp->registry().keychainProblem())
                + QULocalizedString(": sites are kept until you quit, and the password you type is used until then "
                                    "and never stored."));
    } else {
        // Shown for a site whose last changes the keyring refused.
        refusedNote_ = ConfigurationForm::addNote(
            form, fields_, QStringLiteral("ftpKeyringRefusedNote"),
            QULocalizedString("The keyring refused to store this site: its settings are kept until you quit, and "
                              "the password you type is used until then. They are stored when the keyring takes "
                              "the site's next change."));
        refusedNote_->hide();
    }

    // Every change is stored a moment later; the pop-up and the buttons at
    // once.
    const auto edited = [this] {
        // The line edits are connected to textChanged, which setText also triggers. Without this
        // test, showing a site would mark it as edited and schedule a store.
        if (showing_)
            return;
        edited_ = true;
        scheduleCommit();
    };
    for (QLineEdit* field : {name_, server_, account_, password_, path_, viewingURL_}) {
        connect(field, &QLineEdit::textChanged, this, edited);
        // Return or leaving the field commits at once instead of waiting for the scheduled commit.
        connect(field, &QLineEdit::editingFinished, this, &QUAbstractConfigurationDetailsViewController::commitEditing);
    }
    connect(port_, &QSpinBox::valueChanged, this, edited);
    // This also runs when showSite changes the index. The default port text is updated then too,
    // but edited returns early, so edited_ stays false and there is nothing to store.
    connect(security_, &QComboBox::currentIndexChanged, this, [this, edited](int index) {
        // The port that goes with the security, unless one is typed.
        if (index >= 0 && index < int(std::size(SecurityChoices)))
            port_->setSpecialValueText(
                QULocalizedString("Default (%1)")
                    .arg(FtpSite::defaultPort(QLatin1String(SecurityChoices[index].scheme), SecurityChoices[index].security)));
        // The edit is marked before the commit, because storeEdits returns at once while edited_
        // is false.
        edited();
        commitEditing();
    });
    connect(passive_, &QCheckBox::toggled, this, [this, edited] {
        edited();
        commitEditing();
    });
    connect(trusted_, &QCheckBox::toggled, this, [this, edited] {
        edited();
        commitEditing();
    });
    connect(sites_, &QComboBox::activated, this, [this](int index) {
        commitEditing();
        QUFTPPublisher* ftp = publisher();
        const QString key = sites_->itemData(index).toString();
        if (!ftp)
            return;
        // The site is looked up by key in a freshly read list, not by its row. If the key is no
        // longer there the selection stays as it was, and showSites below puts the pop-up back to
        // it.
        for (const FtpSite& site : ftp->ftpSites()) {
            if (site.siteKey() == key) {
                ftp->setSelectedFTPSite(site);
                break;
            }
        }
        showSites();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        // What is still unsaved belongs to the site selected now, so it is committed before a site
        // is added and the fields are filled again.
        commitEditing();
        if (QUFTPPublisher* ftp = publisher()) {
            ftp->addFTPSite();
            showSites();
            server_->setFocus();
        }
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (QUFTPPublisher* ftp = publisher()) {
            // Pending edits are dropped, so that a commit already scheduled does not write the
            // removed site's fields into whichever site is selected next.
            edited_ = false;
            if (!ftp->removeSelectedFTPSite())
                QApplication::beep();
            showSites();
        }
    });
    showSites();
    return view;
}

void QUPublishToFTPConfigurationDetailsViewController::showSites()
{
    QUFTPPublisher* ftp = publisher();
    if (!ftp || !sites_)
        return;
    const QList<FtpSite> sites = ftp->ftpSites();
    const std::optional<FtpSite> chosen = ftp->selectedFTPSite();
    showing_ = true;
    sites_->clear();
    for (const FtpSite& site : sites) {
        sites_->addItem(site.bestTitle().trimmed(), site.siteKey());
        if (chosen && site.siteKey() == chosen->siteKey())
            sites_->setCurrentIndex(sites_->count() - 1);
    }
    // A combo box makes the first item added to an empty list current by itself, so having no
    // choice must be set explicitly.
    if (!chosen)
        sites_->setCurrentIndex(-1);
    // The flag is a plain bool and does not nest; showSite raises and lowers it again on its own.
    showing_ = false;
    showSite(chosen);
}

void QUPublishToFTPConfigurationDetailsViewController::showSite(const std::optional<FtpSite>& site)
{
    showing_ = true;
    // Filling the fields replaces whatever was typed, so unsaved edits are given up here. A caller
    // that wants them kept has to commit first.
    edited_ = false;
    // With no site chosen the fields show the values of a default FtpSite and are disabled.
    const FtpSite shown = site.value_or(FtpSite());
    fields_->setEnabled(site.has_value());
    remove_->setEnabled(site && site->wasCreatedByUs());
    name_->setText(shown.label);
    server_->setText(shown.server);
    security_->setCurrentIndex(securityIndex(shown));
    const SecurityChoice& choice = SecurityChoices[securityIndex(shown)];
    // Set here as well as in the security handler, because currentIndexChanged is not emitted when
    // the index stays the same, for example between two plain FTP sites.
    port_->setSpecialValueText(QULocalizedString("Default (%1)")
                                   .arg(FtpSite::defaultPort(QLatin1String(choice.scheme), choice.security)));
    port_->setValue(shown.port);
    account_->setText(shown.account);
    // The stored password is never shown: the field says whether there is
    // one, and what is typed replaces it.
    password_->clear();
    // Has to follow the clear above, since the placeholder is only given for an empty field.
    showPasswordState(site);
    path_->setText(shown.path);
    viewingURL_->setText(shown.viewingURLString);
    viewingURL_->setPlaceholderText(shown.effectiveViewingURLString());
    passive_->setChecked(shown.passive);
    trusted_->setChecked(!shown.trustedKeySha256.isEmpty());
    // Trust is given when a publish meets the server's certificate and the
    // user accepts its fingerprint; here it can only be taken back.
    trusted_->setEnabled(!shown.trustedKeySha256.isEmpty());
    showing_ = false;
}

FtpSite QUPublishToFTPConfigurationDetailsViewController::editedSite(const FtpSite& chosen) const
{
    // Starting from a copy keeps whatever the form has no field for, including the certificate's
    // fingerprint.
    FtpSite site = chosen;
    site.label = name_->text().trimmed();
    site.server = server_->text().trimmed();
    // An index of -1, meaning nothing is selected, becomes 0, plain FTP; the upper bound is 3, the
    // last of the four rows.
    const int index = std::clamp(security_->currentIndex(), 0, int(std::size(SecurityChoices)) - 1);
    site.scheme = QLatin1String(SecurityChoices[index].scheme);
    site.security = SecurityChoices[index].security;
    site.port = port_->value();
    site.account = account_->text().trimmed();
    site.path = path_->text().trimmed();
    site.viewingURLString = viewingURL_->text().trimmed();
    site.passive = passive_->isChecked();
    // A ticked box leaves the copied fingerprint alone and an unticked one clears it, so the form
    // can withdraw trust but never create it.
    if (!trusted_->isChecked())
        site.trustedKeySha256.clear();
    return site;
}

void QUPublishToFTPConfigurationDetailsViewController::storeEdits()
{
    QUFTPPublisher* ftp = publisher();
    // view_ is a guarded pointer and turns null when the view is destroyed, while the field
    // pointers do not. This test keeps a late commit from touching deleted widgets.
    if (!ftp || !view_ || !edited_)
        return;
    const std::optional<FtpSite> chosen = ftp->selectedFTPSite();
    if (!chosen)
        return;
    // Cleared before the update, so a nested call to storeEdits during it returns at once.
    edited_ = false;
    const FtpSite site = editedSite(*chosen);
    // The password is not trimmed, unlike the other text, because spaces may be part of it. An
    // empty field is passed as no value at all, which is distinct from an empty password.
    const QString typed = password_->text();
    ftp->updateSelectedFTPSite(site, typed.isEmpty() ? std::nullopt : std::optional<QString>(typed));
    // The selection is read again, since the update may have changed its key, title or how it is
    // kept.
    const std::optional<FtpSite> now = ftp->selectedFTPSite();
    const bool keptForThisRun = !now || ftp->registry().isKeptForThisRunOnly(*now);
    // The text stays while the field has focus, because the user may only have paused. After "ab"
    // is stored, going on to "abc" must store all three letters; had the field been emptied, "c"
    // alone would replace the password. It also stays when no site is selected or the site is kept
    // for this run only.
    if (!typed.isEmpty() && !keptForThisRun && !password_->hasFocus()) {
        // In the keyring now: the field no longer holds it.
        showing_ = true;
        // Emptying the field emits textChanged, which would count as a new edit without the flag
        // around it.
        password_->clear();
        showing_ = false;
    }
    showPasswordState(now);
    // The pop-up shows the new title; the fields keep what is typed.
    const int index = sites_->currentIndex();
    if (index >= 0) {
        if (now) {
            sites_->setItemText(index, now->bestTitle().trimmed());
            // The key is renewed along with the title because the pop-up's handler finds sites by
            // it.
            sites_->setItemData(index, now->siteKey());
            remove_->setEnabled(now->wasCreatedByUs());
            viewingURL_->setPlaceholderText(now->effectiveViewingURLString());
            trusted_->setEnabled(!now->trustedKeySha256.isEmpty());
        }
    }
}

void QUPublishToFTPConfigurationDetailsViewController::showPasswordState(const std::optional<FtpSite>& site)
{
    const QUFTPPublisher* ftp = publisher();
    const FtpSiteRegistry* registry = ftp ? &ftp->registry() : nullptr;
    QString placeholder;
    // The placeholder tells of a stored password only while nothing is typed. A site without one
    // gets an empty placeholder, which also removes the text left by the site shown before.
    if (site && registry && password_->text().isEmpty() && registry->password(*site).has_value())
        placeholder = registry->hasPasswordForThisRunOnly(*site) ? QULocalizedString("kept until you quit")
                                                                 : QULocalizedString("kept in the keyring");
    password_->setPlaceholderText(placeholder);
    if (refusedNote_)
        refusedNote_->setVisible(site && registry && registry->isKeptForThisRunOnly(*site));
}
