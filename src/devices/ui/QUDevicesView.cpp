#include "QUDevicesView.h"

#include "DeviceStore.h"
#include "LibraryDocumentDevicesHelper.h"
#include "LocalizedStrings.h"
#include "QUDevicePairingFourDigitInputCodeView.h"
#include "QUShelf.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

enum Page { NoPage, PairingPage, PhonePage, PlayerPage };

QWidget* page(QStackedWidget* stack, const QString& accessibleName)
{
    auto* widget = new QWidget(stack);
    widget->setAccessibleName(accessibleName);
    new QVBoxLayout(widget);
    stack->addWidget(widget);
    return widget;
}

}  // namespace

QUDevicesView::QUDevicesView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QULocalizedString("Devices"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_header = new QLabel(DeviceStore::headerTitle(), this);
    m_header->setAccessibleName(DeviceStore::headerTitle());
    QFont small = m_header->font();
    small.setBold(true);
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_header->setFont(small);
    m_header->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_header);
    m_list = new QListView(this);
    m_list->setAccessibleName(QULocalizedString("Devices list"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMaximumHeight(120);
    layout->addWidget(m_list);

    m_pane = new QStackedWidget(this);
    m_pane->setAccessibleName(QULocalizedString("Device"));
    page(m_pane, QULocalizedString("No device"));

    QWidget* pairing = page(m_pane, QULocalizedString("Pairing"));
    m_pairingPrompt = new QLabel(pairing);
    m_pairingPrompt->setWordWrap(true);
    m_pairingPrompt->setAccessibleName(QULocalizedString("Pairing instructions"));
    m_code = new QUDevicePairingFourDigitInputCodeView(pairing);
    m_code->setAccessibleName(QULocalizedString("Code"));
    pairing->layout()->addWidget(m_pairingPrompt);
    pairing->layout()->addWidget(m_code);

    QWidget* phone = page(m_pane, QULocalizedString("Paired phone"));
    m_phoneName = new QLabel(phone);
    m_phoneName->setAccessibleName(QULocalizedString("Phone name"));
    m_sync = new QPushButton(QULocalizedString("Sync Now"), phone);
    m_sync->setAccessibleName(QULocalizedString("Sync Now"));
    m_unpair = new QPushButton(QULocalizedString("Unpair"), phone);
    m_unpair->setAccessibleName(QULocalizedString("Unpair"));
    phone->layout()->addWidget(m_phoneName);
    phone->layout()->addWidget(m_sync);
    phone->layout()->addWidget(m_unpair);

    QWidget* player = page(m_pane, QULocalizedString("Player"));
    m_playerSync = new QCheckBox(QULocalizedString("Notes on the player"), player);
    m_playerSync->setAccessibleName(QULocalizedString("Put notes on the player"));
    m_playerEverything = new QCheckBox(QULocalizedString("All shelves"), player);
    m_playerEverything->setAccessibleName(QULocalizedString("All shelves"));
    m_playerShelves = new QListWidget(player);
    m_playerShelves->setAccessibleName(QULocalizedString("Shelves to put on the player"));
    m_playerWarning = new QLabel(player);
    m_playerWarning->setWordWrap(true);
    m_playerWarning->setAccessibleName(QULocalizedString("Item count warning"));
    QPalette warning = m_playerWarning->palette();
    warning.setColor(QPalette::WindowText, Qt::red);
    m_playerWarning->setPalette(warning);
    m_playerWarning->hide();
    m_apply = new QPushButton(QULocalizedString("Apply"), player);
    m_apply->setAccessibleName(QULocalizedString("Apply"));
    m_cancel = new QPushButton(QULocalizedString("Cancel"), player);
    m_cancel->setAccessibleName(QULocalizedString("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    for (QWidget* widget : {static_cast<QWidget*>(m_playerSync), static_cast<QWidget*>(m_playerEverything),
                            static_cast<QWidget*>(m_playerShelves), static_cast<QWidget*>(m_playerWarning)})
        player->layout()->addWidget(widget);
    static_cast<QVBoxLayout*>(player->layout())->addLayout(buttons);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(QULocalizedString("Device status"));
    layout->addWidget(m_pane);
    layout->addWidget(m_status);

    connect(m_code, &QUDevicePairingFourDigitInputCodeView::codeEntered, this, [this](const QString& code) {
        if (!m_helper)
            return;
        setStatus(QULocalizedString("Pairing\u2026"));
        m_helper->pairPhone(m_shown, code);
    });
    connect(m_sync, &QPushButton::clicked, this, [this] {
        if (!m_helper)
            return;
        setStatus(QULocalizedString("Syncing\u2026"));
        m_helper->syncPhone(m_shown);
    });
    connect(m_unpair, &QPushButton::clicked, this, [this] {
        if (m_helper)
            m_helper->unpairPhone(m_shown);
    });
    connect(m_playerSync, &QCheckBox::toggled, this, [this](bool on) {
        m_playerEverything->setEnabled(on);
        m_playerShelves->setEnabled(on && !m_playerEverything->isChecked());
        followPlayerEdits();
    });
    connect(m_playerEverything, &QCheckBox::toggled, this, [this](bool on) {
        m_playerShelves->setEnabled(m_playerSync->isChecked() && !on);
        followPlayerEdits();
    });
    connect(m_playerShelves, &QListWidget::itemChanged, this, &QUDevicesView::followPlayerEdits);
    connect(m_apply, &QPushButton::clicked, this, &QUDevicesView::applyPlayerChoice);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        showPlayerChoice();
        setStatus({});
    });
    // A click on the device shown reads its choice again (the shelves may
    // have changed since).
    connect(m_list, &QAbstractItemView::clicked, this, &QUDevicesView::showDevice);
    setHelper(nullptr);
}

void QUDevicesView::setHelper(LibraryDocumentDevicesHelper* helper)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_helper = helper;
    m_store = helper ? helper->deviceStore() : nullptr;
    m_list->setModel(m_store);
    m_shown.clear();
    m_pane->setCurrentIndex(NoPage);
    if (m_store) {
        m_connections << connect(m_store, &QAbstractItemModel::rowsInserted, this, &QUDevicesView::followStore)
                      << connect(m_store, &QAbstractItemModel::rowsRemoved, this, &QUDevicesView::followStore)
                      << connect(m_store, &DeviceStore::selectionSuggested, this, [this](int row) {
                             m_list->setCurrentIndex(m_store->index(row));
                         })
                      << connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
                                 [this](const QModelIndex& current) { showDevice(current); });
    }
    if (helper) {
        m_connections << connect(helper, &LibraryDocumentDevicesHelper::problem, this, &QUDevicesView::setStatus);
        m_connections << connect(helper, &LibraryDocumentDevicesHelper::phonePairingFinished, this,
                                 [this](bool accepted) {
                                     setStatus(accepted ? QULocalizedString("Paired.")
                                                        : QULocalizedString("The phone did not accept the code. Try again."));
                                     m_code->clear();
                                 })
                      << connect(helper, &LibraryDocumentDevicesHelper::phoneSyncFinished, this,
                                 [this](bool succeeded, const QString& errorText) {
                                     setStatus(succeeded ? QULocalizedString("Synced.") : errorText);
                                 });
    }
    followStore();
}

void QUDevicesView::followStore()
{
    const bool any = m_store && m_store->rowCount() > 0;
    m_header->setVisible(any);
    m_list->setVisible(any);
    if (!m_shown.isEmpty() && (!m_store || m_store->rowOf(m_shown) < 0)) {
        m_shown.clear();
        m_pane->setCurrentIndex(NoPage);
    }
    m_pane->setVisible(m_pane->currentIndex() != NoPage);
}

void QUDevicesView::showDevice(const QModelIndex& index)
{
    if (!m_store || !index.isValid()) {
        m_shown.clear();
        m_pane->setCurrentIndex(NoPage);
        followStore();
        return;
    }
    m_shown = index.data(DeviceStore::KeyRole).toString();
    m_store->setShownDevice(m_shown);
    const QString name = index.data(Qt::DisplayRole).toString();
    setStatus({});
    switch (index.data(DeviceStore::KindRole).value<DeviceStore::Kind>()) {
    case DeviceStore::Kind::PairingPhone:
        m_pairingPrompt->setText(QULocalizedString("Type the code that \u201c%1\u201d shows.").arg(name));
        m_code->clear();
        m_pane->setCurrentIndex(PairingPage);
        break;
    case DeviceStore::Kind::PairedPhone:
        m_phoneName->setText(name);
        m_pane->setCurrentIndex(PhonePage);
        break;
    case DeviceStore::Kind::Player:
        showPlayerChoice();
        m_pane->setCurrentIndex(PlayerPage);
        break;
    }
    followStore();
}

void QUDevicesView::showPlayerChoice()
{
    if (!m_helper)
        return;
    const DeviceSyncSettings settings = m_helper->playerSettings(m_shown);
    m_playerStored = settings;
    // The controls are set from the file: no edit to follow until the end.
    const QSignalBlocker quietShelves(m_playerShelves);
    const QSignalBlocker quietSync(m_playerSync);
    const QSignalBlocker quietEverything(m_playerEverything);
    m_playerShelves->clear();
    for (QUShelf* shelf : m_helper->shelvesAppropriateForDevices()) {
        const QString name = shelf->name();
        auto* row = new QListWidgetItem(name.isEmpty() ? QULocalizedString("untitled shelf") : name, m_playerShelves);
        row->setData(Qt::UserRole, shelf->objectIDString());
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(settings.everything || settings.shelfIds.contains(shelf->objectIDString()) ? Qt::Checked
                                                                                                    : Qt::Unchecked);
    }
    m_playerSync->setChecked(settings.enabled);
    m_playerEverything->setChecked(settings.everything);
    m_playerEverything->setEnabled(settings.enabled);
    m_playerShelves->setEnabled(settings.enabled && !settings.everything);
    followPlayerEdits();
}

DeviceSyncSettings QUDevicesView::editedPlayerChoice() const
{
    DeviceSyncSettings settings;
    settings.setEnabled(m_playerSync->isChecked());
    if (settings.enabled) {
        settings.everything = m_playerEverything->isChecked();
        if (!settings.everything) {
            for (int row = 0; row < m_playerShelves->count(); ++row) {
                const QListWidgetItem* item = m_playerShelves->item(row);
                if (item->checkState() == Qt::Checked)
                    settings.shelfIds.append(item->data(Qt::UserRole).toString());
            }
        }
    }
    return settings;
}

void QUDevicesView::followPlayerEdits()
{
    const DeviceSyncSettings edited = editedPlayerChoice();
    const bool differs = edited.differsFrom(m_playerStored);
    m_apply->setEnabled(differs);
    m_cancel->setEnabled(differs);
    const QString warning =
        m_helper && edited.enabled ? playerItemCountWarning(true, m_helper->playerItemCount(edited)) : QString();
    m_playerWarning->setText(warning);
    m_playerWarning->setVisible(!warning.isEmpty());
}

void QUDevicesView::applyPlayerChoice()
{
    if (!m_helper)
        return;
    const DeviceSyncSettings settings = editedPlayerChoice();
    QString why;
    if (!m_helper->applyPlayerSettings(m_shown, settings, &why)) {
        setStatus(QULocalizedString("The player's settings could not be written: %1").arg(why));
        return;
    }
    setStatus(QULocalizedString("Writing notes\u2026"));
    m_playerStored = m_helper->playerSettings(m_shown);
    followPlayerEdits();
}

void QUDevicesView::setStatus(const QString& text)
{
    m_status->setText(text);
}
