// The DEVICES list and the device's pane on a real library, driven with
// clicks: hidden while there is no device, a mounted player shown with its
// export choice that Apply writes to the volume, a phone waiting to pair
// shown with the code view, and every control named for assistive
// technology.

#include "DeviceStore.h"
#include "DevicesDocumentFixture.h"
#include "PhoneSyncProtocol.h"
#include "QUDevicePairingFourDigitInputCodeView.h"
#include "QUDevicesView.h"

#include <QCheckBox>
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

    // A player no library is linked to starts with sync off.
    EXPECT_FALSE(view.playerSyncBox()->isChecked());
    view.playerSyncBox()->click();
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
}

TEST_F(DevicesView, APhoneWaitingToPairShowsTheCodeView)
{
    FakeNetServiceBackend::Service phone;
    phone.instance.name = QStringLiteral("0E3B7A2C-2F7E-4B7A-9D0C-6F1D2E3A4B5C|Pocket");
    phone.instance.type = PhoneSyncProtocol::PairingPhoneServiceType;
    phone.port = 4242;
    backend.announce(phone);
    ASSERT_TRUE(testsupport::eventually([&] { return helper->deviceStore()->rowOf(phone.instance.name) >= 0; }));
    select(phone.instance.name);
    ASSERT_EQ(view.shownDevice(), phone.instance.name);
    EXPECT_TRUE(view.codeView()->isVisible());

    // The phone leaves: so does its pane.
    backend.withdraw(phone.instance.name, phone.instance.type);
    ASSERT_TRUE(testsupport::eventually([&] { return view.shownDevice() != phone.instance.name; }));
    EXPECT_FALSE(view.codeView()->isVisible());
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
