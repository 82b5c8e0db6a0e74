#pragma once

#include <QObject>
#include <QPointer>

class LibraryWindow;
class QUDevicesView;

// The DEVICES part of the source list in the window: its list under the
// shelves, and the pane of the device chosen right of the source list in
// place of the items. The source list keeps one selection: choosing a
// device unselects the shelves, choosing a shelf puts the device's pane
// away and unselects the device, and when the device shown goes with no
// shelf selected, the library is selected.
class DevicesInWindow : public QObject
{
    Q_OBJECT
public:
    // The window takes the view and this object.
    DevicesInWindow(LibraryWindow& window, QUDevicesView* devices);

    // Follows the shelves of the document the window now shows.
    void followShelves();

private:
    void deviceShown(const QString& key);

    LibraryWindow& m_window;
    QPointer<QUDevicesView> m_devices;
    QPointer<QWidget> m_pane;
    QMetaObject::Connection m_shelvesSelection;
};
