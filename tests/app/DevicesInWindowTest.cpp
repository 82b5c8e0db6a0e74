// The DEVICES list in the library window, on a real library with a player
// mounted: the pane of the device chosen takes the place of the items
// right of the source list, and the source list keeps one selection, the
// shelves' or the device's.

#include "DevicesDocumentFixture.h"
#include "DevicesInWindow.h"
#include "DeviceStore.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "PhoneSyncProtocol.h"
#include "QUDevicesView.h"
#include "QUShelfOutlineView.h"
#include "ShelvesTreeModel.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

namespace {

class DevicesInTheWindow : public DevicesDocumentFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DevicesDocumentFixture::SetUp());
        window = std::make_unique<LibraryWindow>(document.get());
        devices = new QUDevicesView;
        devices->setHelper(helper);
        new DevicesInWindow(*window, devices);
        window->resize(1100, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(testsupport::eventually([&] { return helper->deviceStore()->rowOf(volume) >= 0; }));
        // The library shown, as at the start.
        window->shelvesHelper()->setSelectedShelves({document->library()});
        ASSERT_TRUE(shelvesSelection()->hasSelection());
    }
    void TearDown() override
    {
        devices->setHelper(nullptr);
        window.reset();
        DevicesDocumentFixture::TearDown();
    }

    QItemSelectionModel* shelvesSelection() const
    {
        return window->shelvesHelper()->shelvesTreeModel()->selectionModel();
    }
    void clickDevice(const QString& key)
    {
        const QModelIndex index = helper->deviceStore()->index(helper->deviceStore()->rowOf(key));
        ASSERT_TRUE(index.isValid());
        QTest::mouseClick(devices->deviceList()->viewport(), Qt::LeftButton, {},
                          devices->deviceList()->visualRect(index).center());
    }
    void clickLibrary()
    {
        const QModelIndex index = window->shelvesHelper()->shelvesTreeModel()->indexForShelf(
            dynamic_cast<QUShelf*>(document->library()));
        ASSERT_TRUE(index.isValid());
        QUShelfOutlineView* outline = window->shelfOutlineView();
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(index).center());
    }
    // Whether the items show right of the source list, and no device pane.
    bool itemsShown() const { return !window->shownContentPane() && window->itemViews()->isVisible(); }

    std::unique_ptr<LibraryWindow> window;
    QUDevicesView* devices = nullptr;
};

TEST_F(DevicesInTheWindow, AChosenDevicesPaneTakesThePlaceOfTheItemsAndOfTheShelvesSelection)
{
    EXPECT_TRUE(itemsShown());
    ASSERT_NO_FATAL_FAILURE(clickDevice(volume));
    ASSERT_EQ(devices->shownDevice(), volume);
    QWidget* pane = window->shownContentPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isAncestorOf(devices->playerSyncBox()));
    EXPECT_TRUE(devices->playerSyncBox()->isVisible());
    EXPECT_FALSE(window->itemViews()->isVisible());
    // Under the source list there is only the list.
    EXPECT_FALSE(devices->isAncestorOf(pane));
    EXPECT_FALSE(shelvesSelection()->hasSelection());

    // A shelf chosen puts the device away.
    ASSERT_NO_FATAL_FAILURE(clickLibrary());
    EXPECT_TRUE(shelvesSelection()->hasSelection());
    EXPECT_TRUE(devices->shownDevice().isEmpty());
    EXPECT_FALSE(devices->deviceList()->selectionModel()->hasSelection());
    EXPECT_TRUE(itemsShown());

    // And the device chosen again comes back.
    ASSERT_NO_FATAL_FAILURE(clickDevice(volume));
    EXPECT_EQ(window->shownContentPane(), pane);
    EXPECT_FALSE(shelvesSelection()->hasSelection());
}

TEST_F(DevicesInTheWindow, TheLibraryIsShownWhenTheDeviceShownGoes)
{
    const FakeNetServiceBackend::Service phone = phoneWaitingToPair();
    ASSERT_TRUE(testsupport::eventually([&] { return helper->deviceStore()->rowOf(phone.instance.name) >= 0; }));
    ASSERT_NO_FATAL_FAILURE(clickDevice(phone.instance.name));
    ASSERT_NE(window->shownContentPane(), nullptr);
    ASSERT_FALSE(shelvesSelection()->hasSelection());

    backend.withdraw(phone.instance.name, phone.instance.type);
    ASSERT_TRUE(testsupport::eventually([&] { return devices->shownDevice().isEmpty(); }));
    EXPECT_TRUE(itemsShown());
    EXPECT_EQ(window->shelvesHelper()->selectedShelfObjects(),
              QList<QUShelf*>{dynamic_cast<QUShelf*>(document->library())});
}

}  // namespace
