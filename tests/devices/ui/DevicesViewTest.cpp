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
