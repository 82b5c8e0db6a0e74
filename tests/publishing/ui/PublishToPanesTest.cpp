// The "Publish To" row of the publishing settings sheet with its three
// choices, and the details a user fills in to publish to an FTP site or a
// WebDAV folder: typed into real widgets offscreen, judged by what the
// keyring and the library's publishing settings then hold.

#include "FakeKeychain.h"
#include "FtpSiteRegistry.h"
#include "LibraryDocumentPublishingHelper.h"
#include "PublishingSettings.h"
#include "QUAbstractConfigurationDetailsViewController.h"
#include "QUFTPPublisher.h"
#include "QUFolderPublisher.h"
#include "QUPublishToPickAndConfigureViewController.h"
#include "LibraryDocument.h"
#include "QUSheetWindowController.h"
#include "QUWebDAVPublisher.h"
#include "SharedLibraryTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sharedlibrarytest;

namespace {

class PublishToPanes : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        QURemotePublisher::setKeychainFactory([this] { return keychain; });
        LibraryDocumentPublishingHelper::setSettingsSheetOpener([](LibraryDocumentPublishingHelper*, bool) { });
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
    }
    void TearDown() override
    {
        host.reset();
        helper.reset();
        QURemotePublisher::setKeychainFactory({});
        LibraryDocumentPublishingHelper::setSettingsSheetOpener({});
        LibraryFixture::TearDown();
    }

    // The row as the sheet places it, shown offscreen.
    QUPublishToPickAndConfigureViewController* showRow()
    {
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        picker = new QUPublishToPickAndConfigureViewController(nullptr, helper.get(), host.get());
        layout->addWidget(picker);
        picker->awakeFromNib();
        host->show();
        return picker;
    }

    QUAbstractConfigurationDetailsViewController* pane(const QString& identifier) const
    {
        for (QUAbstractConfigurationDetailsViewController* each : picker->configurationDetailsViewControllers()) {
            if (each->identifier() == identifier)
                return each;
        }
        return nullptr;
    }

    // Presses the choice's button; its details show when they open.
    void press(const QString& identifier)
    {
        QUAbstractConfigurationDetailsViewController* chosen = pane(identifier);
        ASSERT_NE(chosen, nullptr) << identifier.toStdString();
        QToolButton* button = picker->buttonForPane(chosen);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    template <typename Control>
    Control* control(const QString& name) const
    {
        return host->findChild<Control*>(name);
    }

    // Types into a field as a user does, replacing what it held.
    void type(const QString& field, const QString& text)
    {
        auto* edit = control<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field.toStdString();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
    }

    // Every control of the shown details is named for assistive technology.
    void expectEveryControlNamed(const QString& details) const
    {
        auto* view = control<QWidget>(details);
        ASSERT_NE(view, nullptr) << details.toStdString();
        int controls = 0;
        for (QWidget* each : view->findChildren<QWidget*>()) {
            if (qobject_cast<QLineEdit*>(each) || qobject_cast<QComboBox*>(each) || qobject_cast<QAbstractSpinBox*>(each)
                || qobject_cast<QAbstractButton*>(each)) {
                if (qobject_cast<QLineEdit*>(each) && qobject_cast<QAbstractSpinBox*>(each->parentWidget()))
                    continue;
                if (qobject_cast<QLineEdit*>(each) && qobject_cast<QComboBox*>(each->parentWidget()))
                    continue;
                ++controls;
                EXPECT_FALSE(each->accessibleName().isEmpty()) << each->objectName().toStdString();
            }
        }
        EXPECT_GT(controls, 0);
    }

    // The keyring's items of a protocol.
    QList<KeychainItem> items(const QString& protocol) const { return keychain->findByProtocol(protocol); }

    std::shared_ptr<testsupport::FakeKeychain> keychain = std::make_shared<testsupport::FakeKeychain>();
    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
    std::unique_ptr<QWidget> host;
    QUPublishToPickAndConfigureViewController* picker = nullptr;
};

TEST_F(PublishToPanes, OffersTheWebDAVFolderTheFTPSiteAndTheFolderEachNamed)
{
    showRow();
    QStringList identifiers;
    for (QUAbstractConfigurationDetailsViewController* each : picker->configurationDetailsViewControllers()) {
        identifiers.append(each->identifier());
        QToolButton* button = picker->buttonForPane(each);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), each->label());
        EXPECT_FALSE(button->icon().isNull()) << each->label().toStdString();
    }
    EXPECT_EQ(identifiers, (QStringList{PublishingSettings::dotMacIdentifier, PublishingSettings::ftpIdentifier,
                                        PublishingSettings::folderIdentifier}));
    EXPECT_EQ(pane(PublishingSettings::ftpIdentifier)->label(), QStringLiteral("FTP Site"));
    EXPECT_EQ(pane(PublishingSettings::dotMacIdentifier)->label(), QStringLiteral("WebDAV Folder"));
    // Neither is ready yet: choosing one opens its details at once.
    for (const QString& identifier : {PublishingSettings::ftpIdentifier, PublishingSettings::dotMacIdentifier}) {
        SCOPED_TRACE(identifier.toStdString());
        press(identifier);
        EXPECT_EQ(helper->publisherIdentifier(), identifier);
        EXPECT_TRUE(pane(identifier)->hasWarnings());
        EXPECT_TRUE(picker->userIsConfiguringDetails());
        press(identifier);
        EXPECT_FALSE(picker->userIsConfiguringDetails());
    }
}

TEST_F(PublishToPanes, AnFTPSiteAddedAndFilledInIsKeptInTheKeyringAndChosen)
{
    showRow();
    press(PublishingSettings::ftpIdentifier);
    ASSERT_NE(control<QWidget>(QStringLiteral("ftpDetails")), nullptr);
    expectEveryControlNamed(QStringLiteral("ftpDetails"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("ftpKeyringNote")), nullptr);
    // Nothing to fill in before a site is added.
    EXPECT_FALSE(control<QLineEdit>(QStringLiteral("ftpServerField"))->isEnabled());

    QTest::mouseClick(control<QPushButton>(QStringLiteral("addFTPSite")), Qt::LeftButton);
    auto* sites = control<QComboBox>(QStringLiteral("ftpSitePopUp"));
    ASSERT_EQ(sites->count(), 1);
    EXPECT_EQ(sites->currentText(), QStringLiteral("Untitled Site"));
    ASSERT_TRUE(control<QLineEdit>(QStringLiteral("ftpServerField"))->isEnabled());
    type(QStringLiteral("ftpNameField"), QStringLiteral("Home Page"));
    type(QStringLiteral("ftpServerField"), QStringLiteral("ftp.example.org"));
    type(QStringLiteral("ftpAccountField"), QStringLiteral("anne"));
    type(QStringLiteral("ftpPasswordField"), QStringLiteral("s3cret word"));
    type(QStringLiteral("ftpPathField"), QStringLiteral("/www"));
    auto* security = control<QComboBox>(QStringLiteral("ftpSecurityPopUp"));
    security->setCurrentIndex(1);
    auto* port = control<QSpinBox>(QStringLiteral("ftpPortField"));
    EXPECT_EQ(port->value(), 0);
    EXPECT_EQ(port->specialValueText(), QStringLiteral("Default (21)"));
    control<QCheckBox>(QStringLiteral("ftpPassiveCheckBox"))->setChecked(false);

    // Stored a moment after the typing.
    QUFTPPublisher* ftp = helper->ftp();
    ASSERT_TRUE(testsupport::eventually([&] {
        const std::optional<FtpSite> site = ftp->selectedFTPSite();
        return site && site->path == QStringLiteral("/www") && !site->passive;
    }));
    EXPECT_TRUE(helper->isReadyToPublish());
    EXPECT_FALSE(pane(PublishingSettings::ftpIdentifier)->hasWarnings());
    const QList<KeychainItem> stored = items(QStringLiteral("ftp "));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().server, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(stored.first().account, QStringLiteral("anne"));
    EXPECT_EQ(stored.first().label, QStringLiteral("Home Page"));
    EXPECT_TRUE(stored.first().isOwn());
    EXPECT_EQ(keychain->password(stored.first().reference), QByteArray("s3cret word"));
    const FtpSite site = FtpSiteRegistry::siteFor(stored.first());
    EXPECT_EQ(site.security, RemoteServer::Security::ExplicitTls);
    EXPECT_EQ(site.effectivePort(), 21);
    EXPECT_FALSE(site.passive);
    EXPECT_EQ(sites->currentText(), QStringLiteral("Home Page"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("ftpViewingAddressField"))->placeholderText(),
              QStringLiteral("http://www.example.org/quindlelibrary/"));
    // The settings name the site by its fields, never its password.
    const QVariantMap chosen =
        helper->settings()->documentValueForKey(PublishingSettings::SelectedFTPSiteDictionaryKey).toMap();
    EXPECT_EQ(chosen.value(QStringLiteral("server")).toString(), QStringLiteral("ftp.example.org"));
    EXPECT_FALSE(chosen.contains(QStringLiteral("password")));

    // Implicit TLS goes with port 990, kept as a setting of its own.
    security->setCurrentIndex(2);
    EXPECT_EQ(port->specialValueText(), QStringLiteral("Default (990)"));
    ASSERT_TRUE(testsupport::eventually([&] { return ftp->selectedFTPSite()->scheme == QStringLiteral("ftps"); }));
    EXPECT_EQ(ftp->selectedFTPSite()->effectivePort(), 990);

    // Shown again, the password is not: the field says the keyring has it.
    host.reset();
    showRow();
    press(PublishingSettings::ftpIdentifier);
    auto* password = control<QLineEdit>(QStringLiteral("ftpPasswordField"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->placeholderText(), QStringLiteral("kept in the keyring"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("ftpServerField"))->text(), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(control<QComboBox>(QStringLiteral("ftpSecurityPopUp"))->currentIndex(), 2);
}

TEST_F(PublishToPanes, OnlyOurOwnSitesAreRemovedAndATrustedKeyCanBeTakenBack)
{
    FtpSite theirs;
    theirs.server = QStringLiteral("ftp.theirs.example");
    theirs.account = QStringLiteral("bob");
    KeychainItem foreign = FtpSiteRegistry::itemFor(theirs);
    foreign.creator = QStringLiteral("xFTP");
    const QString foreignReference = keychain->addForeign(foreign, "their password");
    FtpSite ours;
    ours.server = QStringLiteral("ftp.ours.example");
    ours.account = QStringLiteral("anne");
    ours.trustedKeySha256 = "AAAAkey=";
    ASSERT_TRUE(keychain->add(FtpSiteRegistry::itemFor(ours), "pw"));
    helper->setPublisherIdentifier(PublishingSettings::ftpIdentifier);
    showRow();
    // Chosen already: pressing it opens its details.
    press(PublishingSettings::ftpIdentifier);
    auto* sites = control<QComboBox>(QStringLiteral("ftpSitePopUp"));
    ASSERT_EQ(sites->count(), 2);
    auto* remove = control<QPushButton>(QStringLiteral("removeFTPSite"));
    auto* trusted = control<QCheckBox>(QStringLiteral("ftpTrustedCheckBox"));

    const int theirsRow = sites->findText(QStringLiteral("ftp.theirs.example / bob"));
    ASSERT_GE(theirsRow, 0);
    sites->setCurrentIndex(theirsRow);
    emit sites->activated(theirsRow);
    EXPECT_EQ(helper->ftp()->selectedFTPSite()->server, QStringLiteral("ftp.theirs.example"));
    // Another program's item is never deleted; its trust is not ours to
    // give here either.
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(keychain->item(foreignReference).has_value());

    const int oursRow = sites->findText(QStringLiteral("ftp.ours.example / anne"));
    ASSERT_GE(oursRow, 0);
    sites->setCurrentIndex(oursRow);
    emit sites->activated(oursRow);
    ASSERT_TRUE(trusted->isChecked());
    ASSERT_TRUE(trusted->isEnabled());
    trusted->setChecked(false);
    EXPECT_TRUE(helper->ftp()->selectedFTPSite()->trustedKeySha256.isEmpty());
    EXPECT_FALSE(trusted->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_FALSE(helper->ftp()->selectedFTPSite().has_value());
    EXPECT_EQ(sites->count(), 1);
}

TEST_F(PublishToPanes, WithoutAKeyringASiteAndItsPasswordLastUntilQuitting)
{
    keychain->setAvailable(false);
    showRow();
    press(PublishingSettings::ftpIdentifier);
    auto* note = control<QLabel>(QStringLiteral("ftpKeyringNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addFTPSite")), Qt::LeftButton);
    type(QStringLiteral("ftpServerField"), QStringLiteral("127.0.0.1"));
    type(QStringLiteral("ftpPasswordField"), QStringLiteral("typed"));
    ASSERT_TRUE(testsupport::eventually([&] { return helper->isReadyToPublish(); }));
    EXPECT_EQ(keychain->itemCount(), 0);
    // The typed password stays in the field: nothing else keeps it.
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("ftpPasswordField"))->text(), QStringLiteral("typed"));
    helper->ftp()->refreshSites();
    ASSERT_EQ(helper->ftp()->ftpSites().size(), 1);
    EXPECT_EQ(helper->ftp()->selectedFTPSite()->server, QStringLiteral("127.0.0.1"));

    press(PublishingSettings::ftpIdentifier);
    press(PublishingSettings::dotMacIdentifier);
    EXPECT_NE(control<QLabel>(QStringLiteral("webDAVKeyringNote")), nullptr);
}

TEST_F(PublishToPanes, AWebDAVFolderFilledInKeepsItsAddressInTheLibraryAndItsPasswordInTheKeyring)
{
    showRow();
    press(PublishingSettings::dotMacIdentifier);
    ASSERT_NE(control<QWidget>(QStringLiteral("webDAVDetails")), nullptr);
    expectEveryControlNamed(QStringLiteral("webDAVDetails"));
    // The password first: it follows the address typed after it.
    type(QStringLiteral("webDAVPasswordField"), QStringLiteral("dav secret"));
    pane(PublishingSettings::dotMacIdentifier)->commitEditing();
    EXPECT_EQ(keychain->itemCount(), 0);
    type(QStringLiteral("webDAVFolderField"), QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites"));
    type(QStringLiteral("webDAVAccountField"), QStringLiteral("anne"));
    QUWebDAVPublisher* dav = helper->webDAV();
    ASSERT_TRUE(testsupport::eventually([&] { return dav->account() == QStringLiteral("anne"); }));
    EXPECT_TRUE(helper->isReadyToPublish());
    EXPECT_FALSE(pane(PublishingSettings::dotMacIdentifier)->hasWarnings());
    EXPECT_EQ(helper->settings()->stringValueForKey(QUWebDAVPublisher::FolderURLKey),
              QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites"));
    EXPECT_EQ(dav->viewingURLString(), QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites/quindlelibrary/"));
    const QList<KeychainItem> stored = items(QStringLiteral("davs"));
    const auto forAnne = std::find_if(stored.begin(), stored.end(),
                                      [](const KeychainItem& item) { return item.account == QStringLiteral("anne"); });
    ASSERT_NE(forAnne, stored.end());
    EXPECT_EQ(forAnne->server, QStringLiteral("cloud.example.org"));
    EXPECT_EQ(keychain->password(forAnne->reference), QByteArray("dav secret"));

    // Opened again: the address and user as stored, the password not shown.
    host.reset();
    showRow();
    press(PublishingSettings::dotMacIdentifier);
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("webDAVAccountField"))->text(), QStringLiteral("anne"));
    EXPECT_TRUE(control<QLineEdit>(QStringLiteral("webDAVPasswordField"))->text().isEmpty());
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("webDAVPasswordField"))->placeholderText(),
              QStringLiteral("kept in the keyring"));
}

}  // namespace
