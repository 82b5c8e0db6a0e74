// The "Publish To" row of the publishing settings sheet with its choices,
// and the details a user fills in to publish to an FTP site, a WebDAV
// folder or a web-editor site document: typed into real widgets offscreen, judged by what the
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
#include "QUiWebEditor.h"
#include "QUiWebPublisher.h"
#include "SharedLibraryTestSupport.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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

// Shows the row without the sheet around it, on top of a real publishing helper and a fake
// keyring. A test calls showRow() first, because the other helpers go through picker or host.
// Resetting host and calling showRow() again amounts to closing and reopening the sheet: helper
// and keychain live on, so what the new widgets show comes from what was stored.
class PublishToPanes : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // This setting is static and the lambda captures the fixture, so TearDown() has to clear
        // it. It is installed before the helper exists, and it hands out the same keyring each
        // time, so a test can inspect the one the publishers write to.
        QURemotePublisher::setKeychainFactory([this] { return keychain; });
        // An opener that does nothing keeps the helper from bringing up a settings sheet during a
        // test.
        LibraryDocumentPublishingHelper::setSettingsSheetOpener([](LibraryDocumentPublishingHelper*, bool) { });
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
    }
    void TearDown() override
    {
        // The order follows the pointers. The widgets were given the helper, and the helper was
        // given the fixture's document, so host goes first and the base class is torn down last.
        host.reset();
        helper.reset();
        QURemotePublisher::setKeychainFactory({});
        LibraryDocumentPublishingHelper::setSettingsSheetOpener({});
        LibraryFixture::TearDown();
    }

    // The row as the sheet places it, shown offscreen.
    QUPublishToPickAndConfigureViewController* showRow()
    {
        // Replacing host deletes the earlier row with everything in it. Pointers to its controls
        // are dead from then on and have to be looked up again.
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        picker = new QUPublishToPickAndConfigureViewController(nullptr, helper.get(), host.get());
        layout->addWidget(picker);
        picker->awakeFromNib();
        host->show();
        return picker;
    }

    // Returns null for an identifier the row does not offer. press() reports that as a failure,
    // but tests that use the result directly need a pane that exists.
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
        // A failed ASSERT leaves only this helper. The calling test records the failure and runs
        // on.
        ASSERT_NE(chosen, nullptr) << identifier.toStdString();
        QToolButton* button = picker->buttonForPane(chosen);
        ASSERT_NE(button, nullptr);
        // Clicks the real button, so the wiring from button to publisher is tested too. The effect
        // depends on the state: pressing a choice whose details are open closes them.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Searches by object name at any depth and also finds hidden widgets. Null therefore means
    // that no such control of that type exists, while a control that exists but is not shown needs
    // isHidden() or isVisible().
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
        // With everything selected, the first key replaces the old text. Empty text sends no key,
        // so Backspace has to delete the selection. Neither Return nor a change of focus follows,
        // so callers wait with eventually() or call commitEditing() before they look at what was
        // stored.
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
            // Only widgets that a user operates are counted. Labels and containers are passed
            // over.
            if (qobject_cast<QLineEdit*>(each) || qobject_cast<QComboBox*>(each) || qobject_cast<QAbstractSpinBox*>(each)
                || qobject_cast<QAbstractButton*>(each)) {
                // Qt builds spin boxes, and editable combo boxes, around a line edit of their own.
                // The outer control is checked itself, so the inner field needs no name.
                if (qobject_cast<QLineEdit*>(each) && qobject_cast<QAbstractSpinBox*>(each->parentWidget()))
                    continue;
                if (qobject_cast<QLineEdit*>(each) && qobject_cast<QComboBox*>(each->parentWidget()))
                    continue;
                ++controls;
                EXPECT_FALSE(each->accessibleName().isEmpty()) << each->objectName().toStdString();
            }
        }
        // Without this, a view in which nothing matched would pass with no name checked.
        EXPECT_GT(controls, 0);
    }

    // The keyring's items of a protocol.
    QList<KeychainItem> items(const QString& protocol) const { return keychain->findByProtocol(protocol); }

    // Shared, so that a test keeps hold of the keyring its publishers use. Members are destroyed
    // in reverse order, so the widgets go before the helper and the helper before the keyring.
    std::shared_ptr<testsupport::FakeKeychain> keychain = std::make_shared<testsupport::FakeKeychain>();
    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
    std::unique_ptr<QWidget> host;
    // Belongs to host as its Qt child, so it dangles after host.reset() until showRow() runs
    // again.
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
    // Compares the order as well, since the list was filled in the picker's own order.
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
        // The second press closes the details again, so the next kind starts with none open.
        press(identifier);
        EXPECT_FALSE(picker->userIsConfiguringDetails());
    }
}

// A screen reader works a choice through its accessible action: the one it
// offers must do what the mouse's click does, not only flip the check mark.
TEST_F(PublishToPanes, AChoiceWorkedByAScreenReaderChoosesItAndOpensItsDetails)
{
    showRow();
    QUAbstractConfigurationDetailsViewController* ftp = pane(PublishingSettings::ftpIdentifier);
    QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(picker->buttonForPane(ftp));
    ASSERT_NE(choice, nullptr);
    ASSERT_NE(choice->actionInterface(), nullptr);
    EXPECT_EQ(choice->text(QAccessible::Name), QStringLiteral("FTP Site"));
    // Exactly one action may be offered, so a client that picks from this list cannot land on one
    // that merely flips the check mark.
    EXPECT_EQ(choice->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_FALSE(choice->state().checked);

    // The action has to have all the effects of a click: the publisher changes, the button is
    // checked and the details become visible.
    choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(helper->publisherIdentifier(), PublishingSettings::ftpIdentifier);
    EXPECT_TRUE(choice->state().checked);
    EXPECT_TRUE(picker->userIsConfiguringDetails());
    EXPECT_TRUE(control<QWidget>(QStringLiteral("ftpDetails"))->isVisible());
    // A client that only knows Qt's toggle action clicks it all the same.
    choice->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The details were open, so this activation closes them. The choice itself stays as it was.
    EXPECT_FALSE(picker->userIsConfiguringDetails());
    EXPECT_EQ(helper->publisherIdentifier(), PublishingSettings::ftpIdentifier);
}

// Follows one site from being added, through storing and a change of security, to a reopened
// sheet. Each part relies on the fields filled in by the one before.
TEST_F(PublishToPanes, AnFTPSiteAddedAndFilledInIsKeptInTheKeyringAndChosen)
{
    showRow();
    press(PublishingSettings::ftpIdentifier);
    ASSERT_NE(control<QWidget>(QStringLiteral("ftpDetails")), nullptr);
    expectEveryControlNamed(QStringLiteral("ftpDetails"));
    // This note is made only when the keyring is unavailable, so a null pointer is the right
    // answer here.
    EXPECT_EQ(control<QLabel>(QStringLiteral("ftpKeyringNote")), nullptr);
    // Nothing to fill in before a site is added.
    EXPECT_FALSE(control<QLineEdit>(QStringLiteral("ftpServerField"))->isEnabled());

    QTest::mouseClick(control<QPushButton>(QStringLiteral("addFTPSite")), Qt::LeftButton);
    auto* sites = control<QComboBox>(QStringLiteral("ftpSitePopUp"));
    // Adding a site creates one under a provisional name at once and selects it, which is what
    // enables the fields below.
    ASSERT_EQ(sites->count(), 1);
    EXPECT_EQ(sites->currentText(), QStringLiteral("Untitled Site"));
    ASSERT_TRUE(control<QLineEdit>(QStringLiteral("ftpServerField"))->isEnabled());
    type(QStringLiteral("ftpNameField"), QStringLiteral("Home Page"));
    type(QStringLiteral("ftpServerField"), QStringLiteral("ftp.example.org"));
    type(QStringLiteral("ftpAccountField"), QStringLiteral("anne"));
    type(QStringLiteral("ftpPasswordField"), QStringLiteral("s3cret word"));
    type(QStringLiteral("ftpPathField"), QStringLiteral("/www"));
    auto* security = control<QComboBox>(QStringLiteral("ftpSecurityPopUp"));
    // Index 1 is explicit TLS, as the stored site shows further down. Index 2 is implicit TLS.
    security->setCurrentIndex(1);
    auto* port = control<QSpinBox>(QStringLiteral("ftpPortField"));
    // A port of 0 stands for the protocol's default. Qt shows the special text in place of a spin
    // box's lowest value, so the user reads "Default (21)", and effectivePort() turns the 0 into
    // 21.
    EXPECT_EQ(port->value(), 0);
    EXPECT_EQ(port->specialValueText(), QStringLiteral("Default (21)"));
    control<QCheckBox>(QStringLiteral("ftpPassiveCheckBox"))->setChecked(false);

    // Stored a moment after the typing.
    QUFTPPublisher* ftp = helper->ftp();
    // Waits for the path, the last text typed, and for the passive setting, the last control
    // changed. Waiting for an earlier field could let the checks below run on a half-stored site.
    // The test for a selected site has to come first, because the optional may still be empty.
    ASSERT_TRUE(testsupport::eventually([&] {
        const std::optional<FtpSite> site = ftp->selectedFTPSite();
        return site && site->path == QStringLiteral("/www") && !site->passive;
    }));
    EXPECT_TRUE(helper->isReadyToPublish());
    EXPECT_FALSE(pane(PublishingSettings::ftpIdentifier)->hasWarnings());
    // The trailing space is part of the protocol's value, which has four characters like "davs".
    const QList<KeychainItem> stored = items(QStringLiteral("ftp "));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().server, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(stored.first().account, QStringLiteral("anne"));
    EXPECT_EQ(stored.first().label, QStringLiteral("Home Page"));
    EXPECT_TRUE(stored.first().isOwn());
    EXPECT_EQ(keychain->password(stored.first().reference), QByteArray("s3cret word"));
    // Rebuilt from the keyring's item alone, the site still has to carry its security, port and
    // passive settings. This shows that they were stored and do not live only in the publisher.
    const FtpSite site = FtpSiteRegistry::siteFor(stored.first());
    EXPECT_EQ(site.security, RemoteServer::Security::ExplicitTls);
    EXPECT_EQ(site.effectivePort(), 21);
    EXPECT_FALSE(site.passive);
    // The pop-up has to follow the typed name, which replaces "Untitled Site" without the row
    // being rebuilt.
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
    // The default shown changes at once with the security, while the stored site follows later and
    // has to be waited for. The port field is not touched, so the 990 comes from the default and
    // not from a typed number.
    EXPECT_EQ(port->specialValueText(), QStringLiteral("Default (990)"));
    ASSERT_TRUE(testsupport::eventually([&] { return ftp->selectedFTPSite()->scheme == QStringLiteral("ftps"); }));
    EXPECT_EQ(ftp->selectedFTPSite()->effectivePort(), 990);

    // Shown again, the password is not: the field says the keyring has it.
    host.reset();
    // Controls fetched from the first row, such as sites, security and port, were deleted with it
    // and must not be used below.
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
    // Built like an item of ours and then given another creator, which marks it as another
    // program's. The reference returned below lets the test ask later whether this very item is
    // still there.
    KeychainItem foreign = FtpSiteRegistry::itemFor(theirs);
    foreign.creator = QStringLiteral("xFTP");
    const QString foreignReference = keychain->addForeign(foreign, "their password");
    FtpSite ours;
    ours.server = QStringLiteral("ftp.ours.example");
    ours.account = QStringLiteral("anne");
    // Starts with a recorded key, so that the check box is ticked and there is trust to take back.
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

    // Neither site has a name, so the pop-up lists them as server and account.
    const int theirsRow = sites->findText(QStringLiteral("ftp.theirs.example / bob"));
    ASSERT_GE(theirsRow, 0);
    sites->setCurrentIndex(theirsRow);
    // Qt sends activated() only when a user picks an entry, not when code sets the index, so the
    // test has to emit it itself.
    emit sites->activated(theirsRow);
    EXPECT_EQ(helper->ftp()->selectedFTPSite()->server, QStringLiteral("ftp.theirs.example"));
    // Another program's item is never deleted; its trust is not ours to
    // give here either.
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    // Asks the keyring by reference and not by counting rows, since the pop-up alone could not
    // show whether the item survived.
    EXPECT_TRUE(keychain->item(foreignReference).has_value());

    const int oursRow = sites->findText(QStringLiteral("ftp.ours.example / anne"));
    ASSERT_GE(oursRow, 0);
    sites->setCurrentIndex(oursRow);
    emit sites->activated(oursRow);
    ASSERT_TRUE(trusted->isChecked());
    ASSERT_TRUE(trusted->isEnabled());
    // Unticking the box drops the recorded key without a wait and disables the box. Trust can be
    // withdrawn here but not given, so there is no way to tick it again.
    trusted->setChecked(false);
    EXPECT_TRUE(helper->ftp()->selectedFTPSite()->trustedKeySha256.isEmpty());
    EXPECT_FALSE(trusted->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    // The item left over is the other program's. After the chosen site is removed, no site is
    // selected, and the choice does not move to the one that remains.
    EXPECT_EQ(keychain->itemCount(), 1);
    EXPECT_FALSE(helper->ftp()->selectedFTPSite().has_value());
    EXPECT_EQ(sites->count(), 1);
}

TEST_F(PublishToPanes, WithoutAKeyringASiteAndItsPasswordLastUntilQuitting)
{
    // Set before the row is built, because the pane makes its note about the keyring only when the
    // keyring is unavailable.
    keychain->setAvailable(false);
    showRow();
    press(PublishingSettings::ftpIdentifier);
    auto* note = control<QLabel>(QStringLiteral("ftpKeyringNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().contains(keychain->unavailableReason())) << note->text().toStdString();
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addFTPSite")), Qt::LeftButton);
    type(QStringLiteral("ftpServerField"), QStringLiteral("127.0.0.1"));
    type(QStringLiteral("ftpPasswordField"), QStringLiteral("typed"));
    // A server and a password are enough to be ready, although no account has been typed.
    ASSERT_TRUE(testsupport::eventually([&] { return helper->isReadyToPublish(); }));
    EXPECT_EQ(keychain->itemCount(), 0);
    // The typed password stays in the field: nothing else keeps it.
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("ftpPasswordField"))->text(), QStringLiteral("typed"));
    // Reads the list of sites anew. With no keyring to read from, the site held in memory has to
    // survive this, and has to stay selected.
    helper->ftp()->refreshSites();
    ASSERT_EQ(helper->ftp()->ftpSites().size(), 1);
    EXPECT_EQ(helper->ftp()->selectedFTPSite()->server, QStringLiteral("127.0.0.1"));

    // The first press closes the open FTP details. The second chooses WebDAV, whose details open
    // at once because nothing is filled in yet.
    press(PublishingSettings::ftpIdentifier);
    press(PublishingSettings::dotMacIdentifier);
    // Each note gives the keyring's reason, not a guess at it.
    auto* davNote = control<QLabel>(QStringLiteral("webDAVKeyringNote"));
    ASSERT_NE(davNote, nullptr);
    EXPECT_TRUE(davNote->text().contains(keychain->unavailableReason())) << davNote->text().toStdString();
}

// A keyring that is there but refuses the site: the fields and the
// password stay for the run, the pane says why, and they go to the keyring
// with the next change it takes.
TEST_F(PublishToPanes, ASiteTheKeyringRefusesIsKeptForTheRunAndTheSheetSaysSo)
{
    keychain->setRefusing(true);
    showRow();
    press(PublishingSettings::ftpIdentifier);
    // A keyring that refuses still counts as available, so the note about an unavailable one is
    // not made. The note about a refusal exists from the start and stays hidden until a save has
    // failed.
    EXPECT_EQ(control<QLabel>(QStringLiteral("ftpKeyringNote")), nullptr);
    auto* refused = control<QLabel>(QStringLiteral("ftpKeyringRefusedNote"));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->isHidden());
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addFTPSite")), Qt::LeftButton);
    type(QStringLiteral("ftpServerField"), QStringLiteral("ftp.example.org"));
    type(QStringLiteral("ftpPasswordField"), QStringLiteral("typed"));
    QUFTPPublisher* ftp = helper->ftp();
    ASSERT_TRUE(testsupport::eventually([&] { return helper->isReadyToPublish(); }));
    // Saves what is still pending at once. Being ready does not prove that the password has been
    // offered to the keyring as well, and the refusal has to have happened before the note is
    // checked.
    pane(PublishingSettings::ftpIdentifier)->commitEditing();
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_FALSE(refused->isHidden());
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("ftpPasswordField"))->text(), QStringLiteral("typed"));
    // The registry has to give the password back for this site although the keyring holds no item,
    // so that a publish in this run can still use it.
    EXPECT_EQ(ftp->registry().password(*ftp->selectedFTPSite()), QStringLiteral("typed"));
    ftp->refreshSites();
    ASSERT_EQ(ftp->ftpSites().size(), 1);
    EXPECT_EQ(ftp->selectedFTPSite()->server, QStringLiteral("ftp.example.org"));

    // Accepting again does not store anything by itself. Typing the account is the change that
    // sets off the next save, and that save has to carry the server and password typed while the
    // keyring was refusing.
    keychain->setRefusing(false);
    type(QStringLiteral("ftpAccountField"), QStringLiteral("anne"));
    ASSERT_TRUE(testsupport::eventually([&] { return keychain->itemCount() == 1; }));
    const QList<KeychainItem> stored = items(QStringLiteral("ftp "));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().server, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(stored.first().account, QStringLiteral("anne"));
    EXPECT_EQ(keychain->password(stored.first().reference), QByteArray("typed"));
    // The note has to go away once a save has succeeded, or the sheet would go on reporting a
    // refusal that no longer holds.
    EXPECT_TRUE(refused->isHidden());
}

TEST_F(PublishToPanes, AWebDAVFolderFilledInKeepsItsAddressInTheLibraryAndItsPasswordInTheKeyring)
{
    showRow();
    press(PublishingSettings::dotMacIdentifier);
    ASSERT_NE(control<QWidget>(QStringLiteral("webDAVDetails")), nullptr);
    expectEveryControlNamed(QStringLiteral("webDAVDetails"));
    // The password first: it follows the address typed after it.
    type(QStringLiteral("webDAVPasswordField"), QStringLiteral("dav secret"));
    // Without an address there is no server to store the password under. Committing has to leave
    // the keyring empty, while the password is kept until the address is known.
    pane(PublishingSettings::dotMacIdentifier)->commitEditing();
    EXPECT_EQ(keychain->itemCount(), 0);
    type(QStringLiteral("webDAVFolderField"), QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites"));
    type(QStringLiteral("webDAVAccountField"), QStringLiteral("anne"));
    QUWebDAVPublisher* dav = helper->webDAV();
    // The account is typed last, so once it is stored the address before it can be checked too.
    ASSERT_TRUE(testsupport::eventually([&] { return dav->account() == QStringLiteral("anne"); }));
    EXPECT_TRUE(helper->isReadyToPublish());
    EXPECT_FALSE(pane(PublishingSettings::dotMacIdentifier)->hasWarnings());
    EXPECT_EQ(helper->settings()->stringValueForKey(QUWebDAVPublisher::FolderURLKey),
              QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites"));
    // With no viewing address given, it is the folder's address with the library's folder name and
    // a final slash added.
    EXPECT_EQ(dav->viewingURLString(), QStringLiteral("https://cloud.example.org/remote.php/dav/files/anne/Sites/quindlelibrary/"));
    const QList<KeychainItem> stored = items(QStringLiteral("davs"));
    // Looks for the item by its account and does not rely on there being just one. The address is
    // complete before the account is typed, so a save may fall in between.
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
    // The field is empty, and its placeholder says that a password exists. A reopened sheet thus
    // never shows the secret itself.
    EXPECT_TRUE(control<QLineEdit>(QStringLiteral("webDAVPasswordField"))->text().isEmpty());
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("webDAVPasswordField"))->placeholderText(),
              QStringLiteral("kept in the keyring"));
}

// The row with the web-editor publisher added, as each library window has
// it, and a fixture site document (with its stand-in editor) in the home.
class IWebPane : public PublishToPanes {
protected:
    void SetUp() override
    {
        PublishToPanes::SetUp();
        // What was found of site documents and editors is kept in static caches that outlive a
        // test. Dropping them before and after keeps one test from seeing the files of another's
        // home.
        QUiWebEditor::dropCaches();
        // Replaces the helper made by the base class. The extra publisher is registered here
        // before setServices(), which the base has already called on its own helper. Since this is
        // a new object, the services and the desktop opener have to be set again.
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->addPublisherFactory([](LibraryDocumentPublishingHelper* owner) { return new QUiWebPublisher(owner); });
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
        // Only a path so far. Nothing exists there until writeDomain() has run.
        sites = home.filePath(QStringLiteral("Moved Sites"));
    }
    void TearDown() override
    {
        PublishToPanes::TearDown();
        QUiWebEditor::dropCaches();
    }

    void writeDomain(const QStringList& options = {})
    {
        // The script writes the site document and also the editor that editor() points to, both
        // below the folder in sites. Options such as --old-format are passed on after the folder.
        const testsupport::ProcessResult made = testsupport::run(
            testsupport::debianPython(),
            QStringList{testsupport::dataPath(QStringLiteral("webeditor/make_domain.py")), sites} + options);
        ASSERT_EQ(made.exitCode, 0) << made.standardError.constData();
    }
    QString editor() const { return sites + QStringLiteral("/editor/web-editor"); }
    QToolButton* iWebButton() const { return picker->buttonForPane(pane(PublishingSettings::iWebIdentifier)); }
    // Gives an empty string when the label does not exist, is hidden or has no text, so the tests
    // can treat all three as no reason shown. An old text left in a hidden label does not count.
    QString reasonShown() const
    {
        auto* reason = control<QLabel>(QStringLiteral("iWebNotReadyReason"));
        return reason && reason->isVisible() ? reason->text() : QString();
    }

    QString sites;
};

// Which of the site document and the editor are found decides whether the
// choice can be made, and what its details say is missing.
TEST_F(IWebPane, CanBeChosenOnceTheSiteDocumentOrTheEditorIsFound)
{
    // Enabled means that the choice can be made, ready that publishing can start. Either find is
    // enough for the first and both are needed for the second, so "only the editor" is enabled but
    // not ready. A site document in the old format counts as found, yet does not make the choice
    // ready.
    struct Case {
        const char* name;
        bool domain;
        QStringList options;  // of the fixture site document
        bool editorSet;
        bool enabled;
        bool ready;
        QString reason;  // a part of the reason the choice or its details give
    };
    // One helper serves all the cases, so their order matters. The disabled case checks that iWeb
    // is not the chosen publisher, which holds only while no earlier case has pressed the button.
    // It therefore has to stay first.
    const QList<Case> cases = {
        {"neither", false, {}, false, false, false, QStringLiteral("no iWeb site document was found in")},
        {"only the editor", false, {}, true, true, false, QStringLiteral("No iWeb site document")},
        {"only the site document", true, {}, false, true, false, QStringLiteral("not installed")},
        {"an old site document", true, {QStringLiteral("--old-format")}, true, true, false, QStringLiteral("old format")},
        {"both", true, {}, true, true, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before wrote, so that an old-format document cannot carry over into
        // the next one.
        QDir(sites).removeRecursively();
        QUiWebEditor::setDomainSearchFolders({sites});
        writeDomain(c.options);
        // The script writes the site document in any case, so a case without one removes it again.
        // The editor beside it stays.
        if (!c.domain)
            QDir(sites + QStringLiteral("/Domain.sites2")).removeRecursively();
        // An empty path means that no editor is set, even though its file is there on disk.
        QUiWebEditor::setApplicationPath(c.editorSet ? editor() : QString());
        // Has to come after the files and settings are in place and before the row is built.
        // Otherwise the row would show what was found for the previous case.
        QUiWebEditor::dropCaches();
        host.reset();
        showRow();
        QToolButton* button = iWebButton();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), QStringLiteral("iWeb"));
        EXPECT_EQ(button->isEnabled(), c.enabled);
        // A disabled button cannot open its details, so its accessible description has to give the
        // reason and name the folder that was searched. The rest of the loop presses the button
        // and is skipped for this case.
        if (!c.enabled) {
            EXPECT_TRUE(button->accessibleDescription().contains(c.reason)) << button->accessibleDescription().toStdString();
            EXPECT_TRUE(button->accessibleDescription().contains(sites)) << button->accessibleDescription().toStdString();
            EXPECT_NE(helper->publisherIdentifier(), PublishingSettings::iWebIdentifier);
            continue;
        }
        press(PublishingSettings::iWebIdentifier);
        EXPECT_EQ(helper->publisherIdentifier(), PublishingSettings::iWebIdentifier);
        EXPECT_EQ(helper->isReadyToPublish(), c.ready);
        EXPECT_EQ(pane(PublishingSettings::iWebIdentifier)->hasWarnings(), !c.ready);
        if (c.ready) {
            EXPECT_TRUE(reasonShown().isEmpty()) << reasonShown().toStdString();
        } else {
            // Not ready, its details open at once and say what is missing.
            EXPECT_TRUE(reasonShown().contains(c.reason)) << reasonShown().toStdString();
        }
        // Runs whether or not the choice is ready, so the controls have to be named in both
        // states.
        expectEveryControlNamed(QStringLiteral("iWebDetails"));
    }
}

// A user with the editor set finds the moved site document through the
// details, then chooses the site the library goes into.
TEST_F(IWebPane, TheSiteDocumentFolderAndTheSiteAreChosenInTheDetails)
{
    writeDomain();
    QUiWebEditor::setApplicationPath(editor());
    // Points the search away from the folder just written. The document exists but is not found
    // until its folder is typed in below.
    QUiWebEditor::setDomainSearchFolders({home.filePath(QStringLiteral("elsewhere"))});
    showRow();
    press(PublishingSettings::iWebIdentifier);
    ASSERT_TRUE(picker->userIsConfiguringDetails());
    auto* sitePopUp = control<QComboBox>(QStringLiteral("iWebSitePopUp"));
    ASSERT_NE(sitePopUp, nullptr);
    // The pop-up is there before a document is found, only empty, so the same pointer can be used
    // again once the sites appear.
    EXPECT_EQ(sitePopUp->count(), 0);
    EXPECT_TRUE(reasonShown().contains(QStringLiteral("No iWeb site document"))) << reasonShown().toStdString();

    type(QStringLiteral("iWebDomainFolderField"), sites);
    // Return ends the editing and makes the typed folder the only one searched, replacing the one
    // set above.
    QTest::keyClick(control<QLineEdit>(QStringLiteral("iWebDomainFolderField")), Qt::Key_Return);
    EXPECT_EQ(QUiWebEditor::domainSearchFolders(), QStringList{sites});
    // The sites with pages are offered; the one without is not.
    ASSERT_TRUE(testsupport::eventually([&] { return sitePopUp->count() == 2; }));
    QStringList offered;
    for (int i = 0; i < sitePopUp->count(); ++i)
        offered.append(sitePopUp->itemText(i));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));
    EXPECT_TRUE(sitePopUp->isEnabled());
    EXPECT_TRUE(reasonShown().isEmpty()) << reasonShown().toStdString();
    // Both the document and the editor are found now, so the choice is ready before the test has
    // picked a site.
    EXPECT_TRUE(helper->isReadyToPublish());
    EXPECT_FALSE(pane(PublishingSettings::iWebIdentifier)->hasWarnings());

    // The picked site has to reach both the publisher and the library's settings without a wait,
    // unlike the typed fields of the other panes.
    sitePopUp->setCurrentIndex(sitePopUp->findText(QStringLiteral("Travel")));
    // The cast also shows that the publisher now active is the one made by the factory registered
    // in SetUp().
    auto* iWeb = qobject_cast<QUiWebPublisher*>(helper->publisher());
    ASSERT_NE(iWeb, nullptr);
    EXPECT_EQ(iWeb->selectedSiteName(), QStringLiteral("Travel"));
    EXPECT_EQ(helper->settings()->stringValueForKey(PublishingSettings::IWebSelectedSiteNameKey), QStringLiteral("Travel"));

    // Opened again, the details show the choices as stored.
    host.reset();
    showRow();
    press(PublishingSettings::iWebIdentifier);
    // The choice is ready by now, so the first press need not open its details. A second press
    // then does, while pressing twice without looking could close them again.
    if (!picker->userIsConfiguringDetails())
        press(PublishingSettings::iWebIdentifier);
    EXPECT_EQ(control<QComboBox>(QStringLiteral("iWebSitePopUp"))->currentText(), QStringLiteral("Travel"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("iWebDomainFolderField"))->text(), sites);
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("iWebProgramField"))->text(), editor());
}

}  // namespace
