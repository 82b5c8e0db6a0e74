#pragma once

#include "DeviceSyncSettings.h"

#include <QPointer>
#include <QWidget>

class DeviceStore;
class LibraryDocumentDevicesHelper;
class QCheckBox;
class QLabel;
class QListView;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QUDevicePairingFourDigitInputCodeView;

// The DEVICES part of the source list and the pane of the device shown:
// the header and the phones and players of the device store (hidden while
// there are none), then for the selected device either the code view of a
// phone waiting to pair, the sync and unpair buttons of a paired phone, or
// the export choice of a player, applied or taken back with its buttons. Everything runs through the document's
// devices helper; nothing here waits for a phone or a disk.
class QUDevicesView : public QWidget
{
    Q_OBJECT
public:
    explicit QUDevicesView(QWidget* parent = nullptr);

    // The helper of the document shown; none empties the view.
    void setHelper(LibraryDocumentDevicesHelper* helper);

    QListView* deviceList() const { return m_list; }
    QUDevicePairingFourDigitInputCodeView* codeView() const { return m_code; }
    QPushButton* syncButton() const { return m_sync; }
    QPushButton* unpairButton() const { return m_unpair; }
    QCheckBox* playerSyncBox() const { return m_playerSync; }
    QCheckBox* playerEverythingBox() const { return m_playerEverything; }
    QListWidget* playerShelves() const { return m_playerShelves; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Empty unless more items are chosen than the player shows notes for.
    QLabel* playerWarningLabel() const { return m_playerWarning; }
    QLabel* statusLabel() const { return m_status; }
    // The key of the device shown (service name or mount point).
    QString shownDevice() const { return m_shown; }

private:
    void followStore();
    void showDevice(const QModelIndex& index);
    void showPlayerChoice();
    void applyPlayerChoice();
    // The choice as the controls show it.
    DeviceSyncSettings editedPlayerChoice() const;
    // Apply and Cancel while the edited choice differs from the player's,
    // and the item count warning of the edited choice.
    void followPlayerEdits();
    void setStatus(const QString& text);

    QPointer<LibraryDocumentDevicesHelper> m_helper;
    QPointer<DeviceStore> m_store;
    QLabel* m_header = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_pane = nullptr;
    QLabel* m_pairingPrompt = nullptr;
    QUDevicePairingFourDigitInputCodeView* m_code = nullptr;
    QLabel* m_phoneName = nullptr;
    QPushButton* m_sync = nullptr;
    QPushButton* m_unpair = nullptr;
    QCheckBox* m_playerSync = nullptr;
    QCheckBox* m_playerEverything = nullptr;
    QListWidget* m_playerShelves = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_playerWarning = nullptr;
    // The player's choice as last read from its control file.
    DeviceSyncSettings m_playerStored;
    QLabel* m_status = nullptr;
    QString m_shown;
    QList<QMetaObject::Connection> m_connections;
};
