// The DEVICES list and the device's pane on a real library, driven with
// clicks: hidden while there is no device, a mounted player shown with its
// export choice that Apply writes to the volume, a phone waiting to pair
// shown with the code view, a paired phone (the reference phone on
// loopback) with the shelves it syncs, and every control named for
// assistive technology.

#include "DeviceStore.h"
#include "DevicesDocumentFixture.h"
#include "PhonePairings.h"
#include "PhoneSync.h"
#include "PhoneSyncProtocol.h"
#include "QUDevicePairingFourDigitInputCodeView.h"
#include "QUDevicesView.h"
#include "ReferencePhone.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace devicesviewtest {

class DevicesView : public DevicesDocumentFixture
{
protected:
    void SetUp() override
    {
        DevicesDocumentFixture::SetUp();
        view.resize(240, 480);
        view.setHelper(helper);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void TearDown() override
    {
        view.setHelper(nullptr);
        DevicesDocumentFixture::TearDown();
    }
    // Clicks the row of the device with that key.
    void select(const QString& key)
    {
        const int row = helper->deviceStore()->rowOf(key);
        ASSERT_GE(row, 0);
        const QRect rect = view.deviceList()->visualRect(helper->deviceStore()->index(row));
        QTest::mouseClick(view.deviceList()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QUDevicesView view;
};

TEST_F(DevicesView, APlayersChoiceIsAppliedToTheVolume)
{
    QUMedia* dune = medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    QUMedia* emma = medium(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    userShelf(QStringLiteral("Classics"), {dune});
    userShelf(QStringLiteral("Novels"), {emma});
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    ASSERT_TRUE(view.deviceList()->isVisible());
    select(volume);
    ASSERT_EQ(view.shownDevice(), volume);
    ASSERT_TRUE(view.playerSyncBox()->isVisible());

    // A player no library is linked to starts with sync off; nothing to
    // apply until the choice changes.
    EXPECT_FALSE(view.playerSyncBox()->isChecked());
    EXPECT_FALSE(view.applyButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isEnabled());
    view.playerSyncBox()->click();
    EXPECT_TRUE(view.applyButton()->isEnabled());
    EXPECT_TRUE(view.cancelButton()->isEnabled());
    view.playerEverythingBox()->setChecked(false);
    ASSERT_TRUE(view.playerShelves()->isEnabled());

    for (int row = 0; row < view.playerShelves()->count(); ++row) {
        QListWidgetItem* item = view.playerShelves()->item(row);
        item->setCheckState(item->text() == QLatin1String("Classics") ? Qt::Checked : Qt::Unchecked);
    }
    QTest::mouseClick(view.applyButton(), Qt::LeftButton);
    ASSERT_TRUE(exported());
    EXPECT_TRUE(note(QStringLiteral("Classics/Dune")).contains(QStringLiteral("Frank Herbert")));
    EXPECT_FALSE(QDir(volume + QStringLiteral("/Notes/Quindle Library/Novels")).exists());
    EXPECT_EQ(helper->playerSettings(volume).shelfIds.size(), 1);
    // Applied: the choice is the player's.
    EXPECT_FALSE(view.applyButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isEnabled());
}

TEST_F(DevicesView, CancelTakesThePlayersChoiceBack)
{
    userShelf(QStringLiteral("Classics"), {medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"))});
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    select(volume);
    view.playerSyncBox()->click();
    view.playerEverythingBox()->setChecked(false);
    ASSERT_TRUE(view.cancelButton()->isEnabled());

    QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(view.playerSyncBox()->isChecked());
    EXPECT_TRUE(view.playerEverythingBox()->isChecked());
    EXPECT_FALSE(view.applyButton()->isEnabled());
    EXPECT_FALSE(view.cancelButton()->isEnabled());
    EXPECT_FALSE(helper->playerSettings(volume).enabled);
    EXPECT_EQ(helper->playerExporter(volume), nullptr);
}

// A player shows notes for the first 1,000 items only; an item counts once
// per shelf it is put on.
TEST_F(DevicesView, MoreItemsThanThePlayerShowsAreWarnedOf)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 500; ++i)
        items.append(medium(QStringLiteral("Book %1").arg(i), QString()));
    userShelf(QStringLiteral("First"), items);
    QUYourShelf* second = userShelf(QStringLiteral("Second"), items);
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    select(volume);
    view.playerSyncBox()->click();
    view.playerEverythingBox()->setChecked(false);
    const auto choose = [&](const QSet<QString>& names) {
        for (int row = 0; row < view.playerShelves()->count(); ++row) {
            QListWidgetItem* item = view.playerShelves()->item(row);
            item->setCheckState(names.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        }
    };
    choose({QStringLiteral("First"), QStringLiteral("Second")});
    EXPECT_TRUE(view.playerWarningLabel()->isHidden());

    second->addToMany(medium(QStringLiteral("One more"), QString()), QUShelfMediaRelationshipKey);
    choose({QStringLiteral("First")});
    choose({QStringLiteral("First"), QStringLiteral("Second")});
    EXPECT_FALSE(view.playerWarningLabel()->isHidden());
    EXPECT_TRUE(view.playerWarningLabel()->text().contains(QStringLiteral("1001 items")))
        << qPrintable(view.playerWarningLabel()->text());

    // Off: nothing goes to the player, nothing to warn of.
    view.playerSyncBox()->click();
    EXPECT_TRUE(view.playerWarningLabel()->isHidden());
}

TEST_F(DevicesView, APhoneWaitingToPairShowsTheCodeView)
{
    const FakeNetServiceBackend::Service phone = phoneWaitingToPair();
    ASSERT_TRUE(testsupport::eventually([&] { return helper->deviceStore()->rowOf(phone.instance.name) >= 0; }));
    select(phone.instance.name);
    ASSERT_EQ(view.shownDevice(), phone.instance.name);
    EXPECT_TRUE(view.codeView()->isVisible());

    // The phone leaves: so does its pane.
    backend.withdraw(phone.instance.name, phone.instance.type);
    ASSERT_TRUE(testsupport::eventually([&] { return view.shownDevice() != phone.instance.name; }));
    EXPECT_FALSE(view.codeView()->isVisible());
}

// The reference phone, paired with the library and announced under the
// paired service on loopback.
class PairedPhoneView : public DevicesView
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DevicesView::SetUp());
        // The phone writes UUIDs in lower case.
        phone = std::make_unique<ReferencePhone>(
            QStringList{QStringLiteral("--paired-with"), context()->uuidString().toLower()});
        QString why;
        ASSERT_TRUE(phone->started(&why)) << qPrintable(why);
        ASSERT_TRUE(testsupport::eventually([&] { return helper->pairings() && helper->pairings()->isLoaded(); }));
        helper->pairings()->setPasscode(referencephone::PhoneUuid, QStringLiteral("1234"));
        FakeNetServiceBackend::Service service;
        service.instance.name = name;
        service.instance.type = PhoneSyncProtocol::PairedPhoneServiceType;
        service.port = phone->port();
        backend.announce(service);
        ASSERT_TRUE(testsupport::eventually([&] { return helper->deviceStore()->rowOf(name) >= 0; }));
        // A sync needs the computer's name, asked for when the document opens.
        ASSERT_TRUE(testsupport::eventually([&] { return helper->phoneSync() != nullptr; }));
    }
    // Ticks exactly the shelves named.
    void choose(const QSet<QString>& names)
    {
        for (int row = 0; row < view.phoneShelves()->count(); ++row) {
            QListWidgetItem* item = view.phoneShelves()->item(row);
            item->setCheckState(names.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    QJsonArray titlesSynced()
    {
        const std::optional<QJsonObject> library = phone->takeEvent(QStringLiteral("library"));
        if (!library)
            return {};
        EXPECT_EQ(library->value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
        return library->value(QStringLiteral("titles")).toArray();
    }

    const QString name = referencephone::PhoneUuid + QStringLiteral("|Ann");
    std::unique_ptr<ReferencePhone> phone;
};

TEST_F(PairedPhoneView, TheShelvesChosenAreStoredAndSynced)
{
    QUMedia* dune = medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    QUMedia* emma = medium(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    userShelf(QStringLiteral("Classics"), {dune});
    userShelf(QStringLiteral("Novels"), {emma});
    userShelf(QStringLiteral("Poetry"), {emma, medium(QStringLiteral("Odes"), QStringLiteral("John Keats"))});
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    select(name);
    ASSERT_EQ(view.shownDevice(), name);
    ASSERT_TRUE(view.phoneShelves()->isVisible());

    // A phone with no choice stored syncs everything; nothing to apply.
    EXPECT_TRUE(view.phoneSyncBox()->isChecked());
    EXPECT_TRUE(view.phoneEverythingBox()->isChecked());
    EXPECT_FALSE(view.phoneShelves()->isEnabled());
    EXPECT_FALSE(view.phoneApplyButton()->isEnabled());
    EXPECT_FALSE(view.phoneCancelButton()->isEnabled());

    view.phoneEverythingBox()->click();
    ASSERT_TRUE(view.phoneShelves()->isEnabled());
    choose({QStringLiteral("Novels"), QStringLiteral("Poetry")});
    ASSERT_TRUE(view.phoneApplyButton()->isEnabled());
    QTest::mouseClick(view.phoneApplyButton(), Qt::LeftButton);
    // Applied: stored for the phone, then synced, an item of two chosen
    // shelves once.
    EXPECT_EQ(titlesSynced(), (QJsonArray{QStringLiteral("Emma"), QStringLiteral("Odes")}));
    const DeviceSyncSettings stored = helper->phoneSettings(name);
    EXPECT_FALSE(stored.everything);
    EXPECT_EQ(stored.shelfIds.size(), 2);
    EXPECT_FALSE(view.phoneApplyButton()->isEnabled());
    ASSERT_TRUE(testsupport::eventually([&] { return !helper->phoneSync()->isBusy(); }));

    // Shown again, the pane holds the stored choice; Sync Now sends it.
    select(name);
    EXPECT_FALSE(view.phoneEverythingBox()->isChecked());
    QStringList ticked;
    for (int row = 0; row < view.phoneShelves()->count(); ++row) {
        if (view.phoneShelves()->item(row)->checkState() == Qt::Checked)
            ticked.append(view.phoneShelves()->item(row)->text());
    }
    EXPECT_EQ(ticked, (QStringList{QStringLiteral("Novels"), QStringLiteral("Poetry")}));
    QTest::mouseClick(view.syncButton(), Qt::LeftButton);
    EXPECT_EQ(titlesSynced(), (QJsonArray{QStringLiteral("Emma"), QStringLiteral("Odes")}));
}

TEST_F(PairedPhoneView, CancelTakesTheEditsBackAndSyncOffUnpairs)
{
    userShelf(QStringLiteral("Classics"), {medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"))});
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    select(name);
    view.phoneEverythingBox()->click();
    choose({});
    ASSERT_TRUE(view.phoneCancelButton()->isEnabled());
    QTest::mouseClick(view.phoneCancelButton(), Qt::LeftButton);
    EXPECT_TRUE(view.phoneEverythingBox()->isChecked());
    EXPECT_FALSE(view.phoneApplyButton()->isEnabled());
    EXPECT_TRUE(helper->phoneSettings(name).everything);
    EXPECT_FALSE(phone->takeEvent(QStringLiteral("library"), 0));

    // Sync turned off and applied: the phone is told and forgotten.
    view.phoneSyncBox()->click();
    EXPECT_FALSE(view.phoneEverythingBox()->isEnabled());
    ASSERT_TRUE(view.phoneApplyButton()->isEnabled());
    QTest::mouseClick(view.phoneApplyButton(), Qt::LeftButton);
    EXPECT_TRUE(phone->takeEvent(QStringLiteral("unpaired")));
    EXPECT_TRUE(testsupport::eventually([&] { return !helper->pairings()->isPaired(referencephone::PhoneUuid); }));
    EXPECT_FALSE(phone->takeEvent(QStringLiteral("library"), 0));
}

TEST_F(DevicesView, EveryControlHasAnAccessibleName)
{
    const QList<QWidget*> controls = view.findChildren<QWidget*>();
    for (QWidget* control : controls) {
        if (!control->focusPolicy() || qobject_cast<QLabel*>(control))
            continue;
        // The scroll areas' own parts take their names from their views.
        if (control->parentWidget() && qobject_cast<QAbstractScrollArea*>(control->parentWidget()))
            continue;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
    }
}

}  // namespace devicesviewtest
