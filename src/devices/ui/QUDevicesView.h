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
// phone waiting to pair, the shelf choice and the sync and unpair buttons
// of a paired phone, or the export choice of a player. A choice is applied
// or taken back with its buttons; applied, a phone's is synced at once.
// Everything runs through the document's devices helper; nothing here
// waits for a phone or a disk.
class QUDevicesView : public QWidget
{
    Q_OBJECT
public:
    explicit QUDevicesView(QWidget* parent = nullptr);
    ~QUDevicesView() override;

    // The helper of the document shown; none empties the view.
    void setHelper(LibraryDocumentDevicesHelper* helper);

    QListView* deviceList() const { return m_list; }
    QUDevicePairingFourDigitInputCodeView* codeView() const { return m_code; }
    QPushButton* syncButton() const { return m_sync; }
    QPushButton* unpairButton() const { return m_unpair; }
    QCheckBox* phoneSyncBox() const { return m_phoneChoice.enabled; }
    QCheckBox* phoneEverythingBox() const { return m_phoneChoice.everything; }
    QListWidget* phoneShelves() const { return m_phoneChoice.shelves; }
    QPushButton* phoneApplyButton() const { return m_phoneChoice.apply; }
    QPushButton* phoneCancelButton() const { return m_phoneChoice.cancel; }
    QCheckBox* playerSyncBox() const { return m_playerChoice.enabled; }
    QCheckBox* playerEverythingBox() const { return m_playerChoice.everything; }
    QListWidget* playerShelves() const { return m_playerChoice.shelves; }
    QPushButton* applyButton() const { return m_playerChoice.apply; }
    QPushButton* cancelButton() const { return m_playerChoice.cancel; }
    // Empty unless more items are chosen than the player shows notes for.
    QLabel* playerWarningLabel() const { return m_playerWarning; }
    QLabel* statusLabel() const { return m_status; }
    // The key of the device shown (service name or mount point).
    QString shownDevice() const { return m_shown; }

    // The pane of the device shown (its controls and status), taken out of
    // this view to be placed elsewhere; it stays this view's to fill.
    QWidget* takeDevicePane();
    // No device chosen: the list unselected, the pane empty.
    void clearShownDevice();

signals:
    // Another device is shown in the pane; an empty key when none is.
    void shownDeviceChanged(const QString& key);

private:
    // The controls of one device's choice of what it syncs, and the choice
    // as last read from where the device keeps it.
    struct Choice
    {
        QCheckBox* enabled = nullptr;
        QCheckBox* everything = nullptr;
        QListWidget* shelves = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* cancel = nullptr;
        DeviceSyncSettings stored;
    };
    // Makes the controls on `page`, the names those of the device's kind;
    // `follow` runs after every edit.
    Choice makeChoice(QWidget* page, const QString& enabledText, const QString& enabledName,
                      const QString& shelvesName, void (QUDevicesView::*follow)());
    // Sets the controls from the stored choice.
    void showChoice(Choice& choice, const DeviceSyncSettings& stored);
    // The choice as the controls show it.
    static DeviceSyncSettings editedChoice(const Choice& choice);
    // Apply and Cancel while the edited choice differs from the stored one.
    static void followChoiceEdits(Choice& choice);

    void followStore();
    void showDevice(const QModelIndex& index);
    void showPhoneChoice();
    void applyPhoneChoice();
    void followPhoneEdits();
    void showPlayerChoice();
    void applyPlayerChoice();
    // Apply and Cancel, and the item count warning of the edited choice.
    void followPlayerEdits();
    void setStatus(const QString& text);

    QPointer<LibraryDocumentDevicesHelper> m_helper;
    QPointer<DeviceStore> m_store;
    QLabel* m_header = nullptr;
    QListView* m_list = nullptr;
    QPointer<QWidget> m_paneArea;
    QStackedWidget* m_pane = nullptr;
    QLabel* m_pairingPrompt = nullptr;
    QUDevicePairingFourDigitInputCodeView* m_code = nullptr;
    QLabel* m_phoneName = nullptr;
    QPushButton* m_sync = nullptr;
    QPushButton* m_unpair = nullptr;
    // The phone's in the preferences, the player's in its control file.
    Choice m_phoneChoice;
    Choice m_playerChoice;
    QLabel* m_playerWarning = nullptr;
    QLabel* m_status = nullptr;
    QString m_shown;
    // The key last told with shownDeviceChanged.
    QString m_announced;
    QList<QMetaObject::Connection> m_connections;
};
