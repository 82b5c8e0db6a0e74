/*
 * Keeps two selections exclusive: the shelves' selection model and the device shown by the devices
 * view. Each side clears the other through signals, and the checks on both sides stop the exchange
 * from going round in circles.
 */
#include "DevicesInWindow.h"

#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "QUDevicesView.h"
#include "QULibraryManagedObject.h"
#include "ShelvesTreeModel.h"

#include <QItemSelectionModel>

DevicesInWindow::DevicesInWindow(LibraryWindow& window, QUDevicesView* devices)
    : QObject(&window), m_window(window), m_devices(devices)
{
    window.addSourceListAccessory(devices);
    // The pane is taken out of the devices view and becomes a content pane of the window, which
    // deviceShown() then shows or puts away.
    m_pane = devices->takeDevicePane();
    window.addContentPane(m_pane);
    connect(devices, &QUDevicesView::shownDeviceChanged, this, &DevicesInWindow::deviceShown);
    followShelves();
    deviceShown(devices->shownDevice());
}

void DevicesInWindow::followShelves()
{
    // Drops the connection to the previous document's shelves first, so an early return below
    // leaves no old selection being followed.
    disconnect(m_shelvesSelection);
    LibraryDocumentShelvesHelper* shelves = m_window.shelvesHelper();
    if (!shelves || !shelves->shelvesTreeModel())
        return;
    QItemSelectionModel* selection = shelves->shelvesTreeModel()->selectionModel();
    m_shelvesSelection = connect(selection, &QItemSelectionModel::selectionChanged, this, [this, selection] {
        // Clearing the shelves for a chosen device also emits selectionChanged; hasSelection() is
        // false then, so the device just chosen stays.
        if (selection->hasSelection() && m_devices && !m_devices->shownDevice().isEmpty())
            m_devices->clearShownDevice();
    });
}

void DevicesInWindow::deviceShown(const QString& key)
{
    // Looked up on each call, because the window may show another document by now.
    LibraryDocumentShelvesHelper* shelves = m_window.shelvesHelper();
    QItemSelectionModel* selection =
        shelves && shelves->shelvesTreeModel() ? shelves->shelvesTreeModel()->selectionModel() : nullptr;
    if (!key.isEmpty()) {
        if (selection)
            selection->clearSelection();
        m_window.showContentPane(m_pane);
        return;
    }
    m_window.showContentPane(nullptr);
    // The window always shows something: the library, once the device
    // shown has gone.
    if (selection && !selection->hasSelection() && shelves->library())
        shelves->setSelectedShelves({shelves->library()});
}
