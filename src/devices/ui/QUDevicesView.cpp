/*
 * Shows a list of devices and, below it, a pane with a page for the device chosen. m_shown holds
 * that device's key; showDevice() sets it, fills the page from the helper and ends in
 * followStore(), which settles what is visible and announces a change. setHelper() connects the
 * view to a helper and its store, or with null leaves it empty and hidden. The phone and player
 * pages share one cycle: showChoice() loads the stored settings, editedChoice() reads the controls
 * back, followChoiceEdits() compares the two, and the apply methods pass the result to the helper.
 */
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

// The values are indexes into the stack, so the constructor must add its pages in this order.
enum Page { NoPage, PairingPage, PhonePage, PlayerPage };

QWidget* page(QStackedWidget* stack, const QString& accessibleName)
{
    auto* widget = new QWidget(stack);
    widget->setAccessibleName(accessibleName);
    // The layout installs itself on the widget. Code that adds to a page casts its layout back to
    // QVBoxLayout, so the type here must stay the same.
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

    // Pane and status line share a parent widget of their own, so takeDevicePane() can move both
    // out of this view together.
    m_paneArea = new QWidget(this);
    m_paneArea->setObjectName(QStringLiteral("devicePane"));
    m_pane = new QStackedWidget(m_paneArea);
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
    phone->layout()->addWidget(m_phoneName);
    // makeChoice() appends to the page's layout, so the phone's name, added before it, stays above
    // the choice and the Unpair and Sync Now buttons come below it.
    m_phoneChoice = makeChoice(phone, QULocalizedString("Sync with this library"), QULocalizedString("Sync the phone"),
                               QULocalizedString("Shelves to sync with the phone"), &QUDevicesView::followPhoneEdits);
    m_sync = new QPushButton(QULocalizedString("Sync Now"), phone);
    m_sync->setAccessibleName(QULocalizedString("Sync Now"));
    m_unpair = new QPushButton(QULocalizedString("Unpair"), phone);
    m_unpair->setAccessibleName(QULocalizedString("Unpair"));
    auto* phoneButtons = new QHBoxLayout;
    phoneButtons->addWidget(m_unpair);
    phoneButtons->addStretch();
    phoneButtons->addWidget(m_sync);
    static_cast<QVBoxLayout*>(phone->layout())->addLayout(phoneButtons);

    QWidget* player = page(m_pane, QULocalizedString("Player"));
    m_playerChoice = makeChoice(player, QULocalizedString("Notes on the player"),
                                QULocalizedString("Put notes on the player"),
                                QULocalizedString("Shelves to put on the player"), &QUDevicesView::followPlayerEdits);
    // Between the shelves and the buttons.
    m_playerWarning = new QLabel(player);
    m_playerWarning->setWordWrap(true);
    m_playerWarning->setAccessibleName(QULocalizedString("Item count warning"));
    QPalette warning = m_playerWarning->palette();
    warning.setColor(QPalette::WindowText, Qt::red);
    m_playerWarning->setPalette(warning);
    m_playerWarning->hide();
    auto* playerLayout = static_cast<QVBoxLayout*>(player->layout());
    // makeChoice() adds its button row last. The layout holds four entries at this point, so the
    // warning goes in at index 3, just above the buttons.
    playerLayout->insertWidget(playerLayout->count() - 1, m_playerWarning);

    m_status = new QLabel(m_paneArea);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(QULocalizedString("Device status"));
    auto* paneLayout = new QVBoxLayout(m_paneArea);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(m_pane);
    paneLayout->addWidget(m_status);
    layout->addWidget(m_paneArea);

    // The handlers test m_helper because the controls outlive it: setHelper(nullptr) detaches the
    // helper but keeps the pages.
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
    connect(m_phoneChoice.apply, &QPushButton::clicked, this, &QUDevicesView::applyPhoneChoice);
    // Cancel needs no undo record: loading the stored settings again overwrites the edits and
    // turns both buttons off.
    connect(m_phoneChoice.cancel, &QPushButton::clicked, this, [this] {
        showPhoneChoice();
        setStatus({});
    });
    connect(m_playerChoice.apply, &QPushButton::clicked, this, &QUDevicesView::applyPlayerChoice);
    connect(m_playerChoice.cancel, &QPushButton::clicked, this, [this] {
        showPlayerChoice();
        setStatus({});
    });
    // A click on the device shown reads its choice again (the shelves may
    // have changed since).
    connect(m_list, &QAbstractItemView::clicked, this, &QUDevicesView::showDevice);
    // Puts the view in its empty state, with list and pane hidden, until a helper is set.
    setHelper(nullptr);
}

QUDevicesView::~QUDevicesView()
{
    // Taken and never placed: still ours.
    if (m_paneArea && !m_paneArea->parent())
        delete m_paneArea;
}

// The caller becomes responsible for the pane. Until it gives the pane a parent, the destructor of
// this view still deletes it.
QWidget* QUDevicesView::takeDevicePane()
{
    layout()->removeWidget(m_paneArea);
    m_paneArea->setParent(nullptr);
    // On its own, a pane as tall as the window: the controls at its top.
    static_cast<QVBoxLayout*>(m_paneArea->layout())->addStretch();
    return m_paneArea;
}

// Clearing the current row normally reaches showDevice() through currentChanged. The direct call
// at the end covers the case where no row was current and no signal comes; running twice does no
// harm, as followStore() announces a change only once.
void QUDevicesView::clearShownDevice()
{
    if (QItemSelectionModel* selection = m_list->selectionModel()) {
        selection->clearSelection();
        selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    showDevice({});
}

void QUDevicesView::setHelper(LibraryDocumentDevicesHelper* helper)
{
    // Connections are kept in a list so that the old store, helper and selection model can be
    // detached before new ones are attached. Otherwise signals from the old ones would still
    // change this view.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_helper = helper;
    m_store = helper ? helper->deviceStore() : nullptr;
    // The device shown goes: none is chosen in its place. Told before the
    // list is, which would make the next row current.
    if (m_store)
        m_connections << connect(m_store, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                 [this](const QModelIndex&, int first, int last) {
                                     const int row = m_store->rowOf(m_shown);
                                     // The removed range includes both ends: with the shown device
                                     // in row 2, removing rows 1 to 3 clears it and removing rows
                                     // 3 to 4 does not.
                                     if (!m_shown.isEmpty() && row >= first && row <= last)
                                         clearShownDevice();
                                 });
    m_list->setModel(m_store);
    // Cleared without a signal here; followStore() at the end compares it with m_announced and
    // tells listeners if a device had been shown.
    m_shown.clear();
    m_pane->setCurrentIndex(NoPage);
    // Must follow setModel(), which gives the list a new selection model; a connection made
    // earlier would listen to the old one.
    if (m_store) {
        m_connections << connect(m_store, &QAbstractItemModel::rowsInserted, this, &QUDevicesView::followStore)
                      << connect(m_store, &QAbstractItemModel::rowsRemoved, this, &QUDevicesView::followStore)
                      << connect(m_store, &DeviceStore::selectionSuggested, this, [this](int row) {
                             // Making the row current is enough: currentChanged then leads to
                             // showDevice().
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
                                     // Emptied after either answer, so another attempt starts at
                                     // the first field.
                                     m_code->clear();
                                 })
                      << connect(helper, &LibraryDocumentDevicesHelper::phoneSyncFinished, this,
                                 [this](bool succeeded, const QString& errorText) {
                                     setStatus(succeeded ? QULocalizedString("Synced.") : errorText);
                                 });
    }
    followStore();
}

// The one place that derives visibility from the state. It runs when rows come or go, after
// showDevice() and after setHelper(), and may be called at any time, since it changes nothing when
// the state is already settled.
void QUDevicesView::followStore()
{
    const bool any = m_store && m_store->rowCount() > 0;
    m_header->setVisible(any);
    m_list->setVisible(any);
    // A device that is no longer in the store cannot stay shown, whichever way it left.
    if (!m_shown.isEmpty() && (!m_store || m_store->rowOf(m_shown) < 0)) {
        m_shown.clear();
        m_pane->setCurrentIndex(NoPage);
    }
    m_pane->setVisible(m_pane->currentIndex() != NoPage);
    // Compared with the key last announced, so showing the same device again emits nothing.
    // m_announced is set before the signal so that a slot leading back here does not emit it
    // twice.
    if (m_shown != m_announced) {
        m_announced = m_shown;
        emit shownDeviceChanged(m_shown);
    }
}

// Also runs for the device already shown, which reloads its page and drops edits not yet applied.
// An invalid index means no device.
void QUDevicesView::showDevice(const QModelIndex& index)
{
    if (!m_store || !index.isValid()) {
        m_shown.clear();
        m_pane->setCurrentIndex(NoPage);
        followStore();
        return;
    }
    // Set before the page is filled, because showPhoneChoice() and showPlayerChoice() look up the
    // settings by this key.
    m_shown = index.data(DeviceStore::KeyRole).toString();
    m_store->setShownDevice(m_shown);
    const QString name = index.data(Qt::DisplayRole).toString();
    // A message about the device shown before must not appear to belong to this one.
    setStatus({});
    switch (index.data(DeviceStore::KindRole).value<DeviceStore::Kind>()) {
    case DeviceStore::Kind::PairingPhone:
        m_pairingPrompt->setText(QULocalizedString("Type the code that \u201c%1\u201d shows.").arg(name));
        m_code->clear();
        m_pane->setCurrentIndex(PairingPage);
        break;
    case DeviceStore::Kind::PairedPhone:
        m_phoneName->setText(name);
        showPhoneChoice();
        m_pane->setCurrentIndex(PhonePage);
        break;
    case DeviceStore::Kind::Player:
        showPlayerChoice();
        m_pane->setCurrentIndex(PlayerPage);
        break;
    }
    followStore();
}

// `follow` is the page's own reaction to an edit, which lets both pages share these controls while
// the player page also updates its warning. Nothing is toggled in here, so `follow` does not run
// before the constructor has made the remaining widgets.
QUDevicesView::Choice QUDevicesView::makeChoice(QWidget* page, const QString& enabledText, const QString& enabledName,
                                                const QString& shelvesName, void (QUDevicesView::*follow)())
{
    Choice choice;
    choice.enabled = new QCheckBox(enabledText, page);
    choice.enabled->setAccessibleName(enabledName);
    choice.everything = new QCheckBox(QULocalizedString("All shelves"), page);
    choice.everything->setAccessibleName(QULocalizedString("All shelves"));
    choice.shelves = new QListWidget(page);
    choice.shelves->setAccessibleName(shelvesName);
    choice.apply = new QPushButton(QULocalizedString("Apply"), page);
    choice.apply->setAccessibleName(QULocalizedString("Apply"));
    choice.cancel = new QPushButton(QULocalizedString("Cancel"), page);
    choice.cancel->setAccessibleName(QULocalizedString("Cancel"));
    auto* layout = static_cast<QVBoxLayout*>(page->layout());
    for (QWidget* widget : {static_cast<QWidget*>(choice.enabled), static_cast<QWidget*>(choice.everything),
                            static_cast<QWidget*>(choice.shelves)})
        layout->addWidget(widget);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(choice.cancel);
    buttons->addWidget(choice.apply);
    layout->addLayout(buttons);

    // The handlers capture the widgets, which live as long as the page. `choice` is a local
    // returned by value, so a reference to it would dangle.
    QCheckBox* enabled = choice.enabled;
    QCheckBox* everything = choice.everything;
    QListWidget* shelves = choice.shelves;
    connect(enabled, &QCheckBox::toggled, this, [this, everything, shelves, follow](bool on) {
        everything->setEnabled(on);
        // The shelf list is usable only with the first box on and "All shelves" off; both handlers
        // apply the same rule from their own side.
        shelves->setEnabled(on && !everything->isChecked());
        (this->*follow)();
    });
    connect(everything, &QCheckBox::toggled, this, [this, enabled, shelves, follow](bool on) {
        shelves->setEnabled(enabled->isChecked() && !on);
        (this->*follow)();
    });
    connect(shelves, &QListWidget::itemChanged, this, follow);
    return choice;
}

// Callers check m_helper beforehand and call their follow method afterwards, since the buttons
// still reflect the former state when this returns.
void QUDevicesView::showChoice(Choice& choice, const DeviceSyncSettings& stored)
{
    choice.stored = stored;
    // The controls are set from the stored choice: no edit to follow until
    // the end.
    const QSignalBlocker quietShelves(choice.shelves);
    const QSignalBlocker quietSync(choice.enabled);
    const QSignalBlocker quietEverything(choice.everything);
    choice.shelves->clear();
    for (QUShelf* shelf : m_helper->shelvesAppropriateForDevices()) {
        const QString name = shelf->name();
        // Constructing the row with the list as parent also appends it. The id travels in UserRole
        // because names can be empty or shared by two shelves.
        auto* row = new QListWidgetItem(name.isEmpty() ? QULocalizedString("untitled shelf") : name, choice.shelves);
        row->setData(Qt::UserRole, shelf->objectIDString());
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // With "All shelves" stored each row is ticked, so turning that box off starts from the
        // full selection: with three shelves, editedChoice() then lists three ids.
        row->setCheckState(stored.everything || stored.shelfIds.contains(shelf->objectIDString()) ? Qt::Checked
                                                                                                  : Qt::Unchecked);
    }
    choice.enabled->setChecked(stored.enabled);
    choice.everything->setChecked(stored.everything);
    // The toggled handlers are silenced above, so what they would enable or disable is set by
    // hand.
    choice.everything->setEnabled(stored.enabled);
    choice.shelves->setEnabled(stored.enabled && !stored.everything);
}

// Reads only the controls that count. With the first box off the others are ignored, and with "All
// shelves" on no ids are listed, so ticks in a disabled list do not reach the result.
DeviceSyncSettings QUDevicesView::editedChoice(const Choice& choice)
{
    DeviceSyncSettings settings;
    settings.setEnabled(choice.enabled->isChecked());
    if (settings.enabled) {
        settings.everything = choice.everything->isChecked();
        if (!settings.everything) {
            for (int row = 0; row < choice.shelves->count(); ++row) {
                const QListWidgetItem* item = choice.shelves->item(row);
                if (item->checkState() == Qt::Checked)
                    settings.shelfIds.append(item->data(Qt::UserRole).toString());
            }
        }
    }
    return settings;
}

// Compares the controls with the stored settings afresh instead of noting that something was
// touched: ticking a shelf and unticking it again turns both buttons off.
void QUDevicesView::followChoiceEdits(Choice& choice)
{
    const bool differs = editedChoice(choice).differsFrom(choice.stored);
    choice.apply->setEnabled(differs);
    choice.cancel->setEnabled(differs);
}

void QUDevicesView::showPhoneChoice()
{
    if (!m_helper)
        return;
    showChoice(m_phoneChoice, m_helper->phoneSettings(m_shown));
    followPhoneEdits();
}

void QUDevicesView::followPhoneEdits()
{
    followChoiceEdits(m_phoneChoice);
}

void QUDevicesView::applyPhoneChoice()
{
    if (!m_helper)
        return;
    // Read before the settings are applied, because showPhoneChoice() below refills the controls.
    const DeviceSyncSettings settings = editedChoice(m_phoneChoice);
    // Off unpairs the phone, which then leaves the list with its pane.
    m_helper->applyPhoneSettings(m_shown, settings);
    if (!settings.enabled)
        return;
    // Loads what is now stored, which makes it the new base for comparison and turns Apply and
    // Cancel off again. The sync is asked for last, once the settings are in place.
    showPhoneChoice();
    setStatus(QULocalizedString("Syncing\u2026"));
    m_helper->syncPhone(m_shown);
}

void QUDevicesView::showPlayerChoice()
{
    if (!m_helper)
        return;
    showChoice(m_playerChoice, m_helper->playerSettings(m_shown));
    followPlayerEdits();
}

// The count is taken for the edited choice and not the stored one, so the warning follows the
// ticks before Apply is pressed. With notes turned off nothing is counted and the warning is
// hidden.
void QUDevicesView::followPlayerEdits()
{
    followChoiceEdits(m_playerChoice);
    const DeviceSyncSettings edited = editedChoice(m_playerChoice);
    const QString warning =
        m_helper && edited.enabled ? playerItemCountWarning(true, m_helper->playerItemCount(edited)) : QString();
    m_playerWarning->setText(warning);
    m_playerWarning->setVisible(!warning.isEmpty());
}

void QUDevicesView::applyPlayerChoice()
{
    if (!m_helper)
        return;
    const DeviceSyncSettings settings = editedChoice(m_playerChoice);
    QString why;
    // On failure the controls are left alone, so the user's edits are still there for another try.
    if (!m_helper->applyPlayerSettings(m_shown, settings, &why)) {
        setStatus(QULocalizedString("The player's settings could not be written: %1").arg(why));
        return;
    }
    setStatus(QULocalizedString("Writing notes\u2026"));
    // Reading the stored settings back turns Apply and Cancel off; it leaves the status text as it
    // is.
    showPlayerChoice();
}

// There is a single line for progress, results and problems, so the latest message replaces the
// one before and an empty text clears it.
void QUDevicesView::setStatus(const QString& text)
{
    m_status->setText(text);
}
