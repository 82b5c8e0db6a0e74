/*
 * Runs the sheet that adds a plain shelf, a smart shelf or a friend, or that edits an existing
 * smart shelf or friend. Widget signals feed two pieces of state, the name typed for the smart
 * shelf and the chosen person, and the add methods read these when a button is pressed. Choosing a
 * person starts a web search whose finds refill the address field. A successful add or edit saves
 * the library, announces the shelf by signal and closes the sheet, while cancelling just closes
 * it. Rules or people must be loaded before an existing object is shown, because its name or row
 * is matched against them.
 */
#include "QUShelfCreationSheetWindowController.h"

#include "AddressBook.h"
#include "LibraryDocument.h"
#include "LibraryDocumentServices.h"
#include "LocalizedSimplifiedHumanReadableDescription.h"
#include "LocalizedStrings.h"
#include "QUAbstractManagedObject.h"
#include "QUFriend.h"
#include "QUGoogleLibraryFinderOperation.h"
#include "QUPossibleFriendLibraryLocationOperation.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediumKeyPathHolder.h"
#include "QUQueryRowEditor.h"
#include "QUSheetContentBorderView.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "SheetContentBorder.h"
#include "UndoManager.h"
#include "WindowLogging.h"

#include "ui_QUShelfCreationFriendPane.h"
#include "ui_QUShelfCreationShelfPane.h"
#include "ui_QUShelfCreationSmartShelfPane.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

namespace {

// Picker rows carry the person's unique id under this role, so a row can be matched to a person
// even when two people share a title.
constexpr int PersonIdRole = Qt::UserRole + 1;

// Falls back to the primary email address so that a person without a composed name still has a
// readable row that the search can match.
QString personTitle(const Person& person)
{
    const QString name = person.composedName();
    return name.isEmpty() ? person.primaryEmailAddress() : name;
}

}  // namespace

// Two null pointers mean adding: setUp() then keeps the toolbar and the buttons read "Add".
QUShelfCreationSheetWindowController::QUShelfCreationSheetWindowController(LibraryDocument* document, QWidget* window)
    : QUShelfCreationSheetWindowController(document, window, nullptr, nullptr)
{
}

// At most one of smartShelf and person is set by the callers here, and whichever is set puts the
// sheet in modify mode. Both are kept as plain pointers and are not deleted with the sheet.
QUShelfCreationSheetWindowController::QUShelfCreationSheetWindowController(LibraryDocument* document, QWidget* window,
                                                                           QUSmartShelf* smartShelf, QUFriend* person)
    : QUSheetWindowController(document, window), shelfPane_(std::make_unique<Ui::QUShelfCreationShelfPane>()),
      smartShelfPane_(std::make_unique<Ui::QUShelfCreationSmartShelfPane>()),
      friendPane_(std::make_unique<Ui::QUShelfCreationFriendPane>()), existingSmartShelf_(smartShelf),
      existingFriend_(person)
{
    setWindowTitle(QULocalizedString("Create Shelf"));
    setAccessibleName(windowTitle());
    // The Ui objects only hold pointers to the widgets. The pane widgets themselves are children
    // of the sheet and go with it.
    shelfPane_->setupUi(new QWidget(this));
    smartShelfPane_->setupUi(new QWidget(this));
    friendPane_->setupUi(new QWidget(this));
    queryEditor_ = new QUQueryRowEditor;
    // Text rules complete from the values already in the user's library.
    queryEditor_->setCompletionSource([this](const QString& keyPath, const QString& typed) {
        // The document is asked for at each completion instead of being captured, so the callback
        // copes with a sheet that has none. Empty text gives no suggestions rather than the whole
        // library's values.
        LibraryDocument* document = libraryDocument();
        if (!document || typed.isEmpty())
            return QStringList();
        // A lookup that yields no result becomes an empty list, so the editor simply offers
        // nothing.
        return QUAbstractManagedObject::possibleCompletionsOfString(typed, document->libraryManagedObjectContext(),
                                                                    QUMediumKeyPathHolder::itemEntity(), keyPath)
            .value_or(QStringList());
    });
    smartShelfPane_->queryEditorArea->setWidget(queryEditor_);
    // Comes last because setUp() connects to the three panes and to the query editor, and reads
    // the editor's rules.
    setUp();
}

// Defined here and not in the header, where the Ui classes are only forward declared: unique_ptr
// needs their full types to delete them.
QUShelfCreationSheetWindowController::~QUShelfCreationSheetWindowController() = default;

QUShelfCreationSheetWindowController*
QUShelfCreationSheetWindowController::runModalSheetToEditSmartShelf(LibraryDocument* document, QUSmartShelf* shelf,
                                                                    QWidget* window)
{
    // Without a shelf the constructor would fall into add mode, so a null argument gives no sheet
    // at all and the caller gets null.
    if (!document || !shelf) {
        return nullptr;
    }
    auto* sheet = new QUShelfCreationSheetWindowController(document, window, shelf, nullptr);
    sheet->showSheet();
    return sheet;
}

QUShelfCreationSheetWindowController*
QUShelfCreationSheetWindowController::runModalSheetToEditFriend(LibraryDocument* document, QUFriend* person,
                                                                QWidget* window)
{
    // As for smart shelves, null is returned before a sheet is made, since a null friend would
    // turn the edit into an add.
    if (!document || !person) {
        return nullptr;
    }
    auto* sheet = new QUShelfCreationSheetWindowController(document, window, nullptr, person);
    sheet->showSheet();
    return sheet;
}

QStringList QUShelfCreationSheetWindowController::toolbarSelectableItemIdentifiers() const
{
    return {shelfIdentifier, smartShelfIdentifier, friendIdentifier};
}

// Each branch picks the untranslated texts, and they are translated once at the end. Identifiers
// other than the three of this sheet go to the base class. The returned action is a child of the
// sheet.
QAction* QUShelfCreationSheetWindowController::toolbarItemForItemIdentifier(const QString& identifier)
{
    const char* label = nullptr;
    const char* toolTip = nullptr;
    QIcon icon;
    if (identifier == shelfIdentifier) {
        label = "Shelf";
        toolTip = "Add a new shelf to group items any way you like.";
    } else if (identifier == smartShelfIdentifier) {
        label = "Smart Shelf";
        toolTip = "Add a new smart shelf to group items according to rules you set.";
    } else if (identifier == friendIdentifier) {
        label = "Friend";
        toolTip = "Add a friend from your address book so you can lend her items.";
        icon = QIcon::fromTheme(QStringLiteral("system-users"));
    } else {
        return QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
    }
    auto* item = new QAction(icon, QULocalizedString(label), this);
    item->setToolTip(QULocalizedString(toolTip));
    return item;
}

// Works in a fixed order: connect the signals, title the buttons, fill the people list, then load
// the existing object, and last refresh the placeholder and buttons. The loading step relies on
// the connections already being there.
void QUShelfCreationSheetWindowController::setUp()
{
    // Buttons.
    connect(shelfPane_->addShelf, &QPushButton::clicked, this, &QUShelfCreationSheetWindowController::addShelf);
    connect(smartShelfPane_->addSmartShelf, &QPushButton::clicked, this,
            &QUShelfCreationSheetWindowController::addSmartShelf);
    connect(friendPane_->addFriend, &QPushButton::clicked, this, &QUShelfCreationSheetWindowController::addFriend);
    for (QPushButton* button : {shelfPane_->cancel, smartShelfPane_->cancel, friendPane_->cancel}) {
        connect(button, &QPushButton::clicked, this, &QUShelfCreationSheetWindowController::cancel);
    }
    connect(shelfPane_->shelfName, &QLineEdit::textChanged, this, [this] { updateButtons(); });
    // textEdited comes from typing but not from setText(), so filling the field further down does
    // not call setSmartShelfName() a second time.
    connect(smartShelfPane_->smartShelfName, &QLineEdit::textEdited, this,
            &QUShelfCreationSheetWindowController::setSmartShelfName);
    connect(queryEditor_, &QUQueryRowEditor::rowsChanged, this, &QUShelfCreationSheetWindowController::queryChanged);
    // The friend pane.
    connect(friendPane_->peopleSearch, &QLineEdit::textChanged, this, [this] { reloadPeople(); });
    connect(friendPane_->peoplePicker, &QListWidget::itemSelectionChanged, this,
            &QUShelfCreationSheetWindowController::peoplePickerSelectionChanged);
    // A double click takes the same path as the button. The first click has already selected the
    // row, so person_ is set by then.
    connect(friendPane_->peoplePicker, &QListWidget::itemDoubleClicked, this,
            &QUShelfCreationSheetWindowController::addFriend);
    connect(friendPane_->newPerson, &QPushButton::clicked, this,
            &QUShelfCreationSheetWindowController::runModalPanelToCreateNewPersonInAddressBook);
    // The address is typed, or chosen among the libraries the web search
    // finds for the chosen person.
    friendPane_->shouldAttemptToLoadSharedLibraryFromWherePopUpButton->setAccessibleName(
        friendPane_->shouldAttemptToLoadSharedLibraryLabelTextField->text());
    // Stays hidden until libraryLocationsChanged() has a non-empty status to show.
    friendPane_->libraryFinderStatus->hide();

    // The plain shelf pane keeps its own title because there is no modify mode for plain shelves.
    const QString okTitle = okButtonTitle();
    smartShelfPane_->addSmartShelf->setText(okTitle);
    smartShelfPane_->addSmartShelf->setAccessibleName(okTitle);
    friendPane_->addFriend->setText(okTitle);
    friendPane_->addFriend->setAccessibleName(okTitle);

    // The rows must exist before the existing friend's row is looked up below.
    reloadPeople();
    awakeFromNib();
    if (existingSmartShelf_ || existingFriend_) {
        // The modify sheets show their one pane without a toolbar.
        toolbar()->hide();
    }
    if (existingSmartShelf_) {
        const Predicate predicate = existingSmartShelf_->mediaPredicate();
        const std::optional<SmartShelfQuery::Row> rows = SmartShelfQuery::rowForPredicate(predicate);
        if (rows) {
            queryEditor_->setRows(*rows);
        } else {
            qCWarning(lcWindow) << "the query of smart shelf" << existingSmartShelf_->name()
                                << "has parts the editor cannot show:" << predicate.description();
        }
        // The rules are already in the editor at this point. setSmartShelfName() compares the
        // stored name with the one made from the rules, so with the order reversed an automatic
        // name would be taken for a typed one.
        setSelectedIdentifier(smartShelfIdentifier);
        setSmartShelfName(existingSmartShelf_->name());
        // Shows shelfName_ and not the shelf's own name: when the two differ the name is
        // automatic, the field stays empty and the placeholder shows it.
        smartShelfPane_->smartShelfName->setText(shelfName_);
    } else if (existingFriend_) {
        setSelectedIdentifier(friendIdentifier);
        const QString uniqueId = existingFriend_->addressBookUniqueIDString();
        for (int row = 0; row < friendPane_->peoplePicker->count(); ++row) {
            QListWidgetItem* item = friendPane_->peoplePicker->item(row);
            if (!uniqueId.isEmpty() && item->data(PersonIdRole).toString() == uniqueId) {
                // Signals are not blocked here, so this runs peoplePickerSelectionChanged(), which
                // sets person_ and starts the library search. If no row matches, person_ stays
                // empty and the button stays disabled.
                friendPane_->peoplePicker->setCurrentItem(item);
            }
        }
        // An empty address makes an invalid QUrl, so a friend without a stored address leaves the
        // field as it is.
        if (QUrl(existingFriend_->sharedLibraryURL()).isValid()) {
            friendPane_->shouldAttemptToLoadSharedLibraryFromWherePopUpButton->setEditText(
                existingFriend_->sharedLibraryURL());
        }
    }
    setContentBorderThickness(SheetContentBorder::StandardThickness);
    // Called directly so that the placeholder and the buttons are right from the start, even if no
    // signal came during the loading above.
    queryChanged();
    updateButtons();
}

QString QUShelfCreationSheetWindowController::okButtonTitle() const
{
    return QULocalizedString(existingSmartShelf_ || existingFriend_ ? "OK" : "Add");
}

// Also asked by addShelf(), which can be called without the button.
bool QUShelfCreationSheetWindowController::addShelfButtonIsEnabled() const
{
    return !shelfPane_->shelfName->text().isEmpty();
}

// The first non-empty name decides alone. With an empty nickname and the first name "Ann" the
// result is "Ann". With a first name of 35 characters the result is "friend", even if the last
// name is short.
QString QUShelfCreationSheetWindowController::friendShortNameForPerson(const std::optional<Person>& person)
{
    if (person) {
        for (const QString& name : {person->nickname, person->firstName, person->lastName, person->organization}) {
            if (!name.isEmpty()) {
                if (name.size() <= 30) {
                    return name;
                }
                // A name that is too long ends the search instead of passing on to the next one.
                break;
            }
        }
    }
    return QULocalizedString("friend");
}

QString QUShelfCreationSheetWindowController::friendShortName() const
{
    return friendShortNameForPerson(person_);
}

Predicate QUShelfCreationSheetWindowController::smartShelfPredicate() const
{
    return queryEditor_->predicate();
}

// Worked out from the editor's current rules at each call and not stored, so it cannot lag behind
// them.
QString QUShelfCreationSheetWindowController::automaticSmartShelfName() const
{
    return LocalizedSimplifiedHumanReadableDescription::localizedSimplifiedHumanReadableDescription(
        smartShelfPredicate());
}

// The comparison is made once, with the rules as they stand at this call. An empty name stays
// empty either way, so clearing the field returns the shelf to its automatic name.
void QUShelfCreationSheetWindowController::setSmartShelfName(const QString& name)
{
    // A name equal to the automatic one keeps following the rules.
    shelfName_ = name == automaticSmartShelfName() ? QString() : name;
}

// Leaves shelfName_ alone, so a typed name survives later changes to the rules.
void QUShelfCreationSheetWindowController::queryChanged()
{
    // The field shows the automatic name in grey until the user types one.
    smartShelfPane_->smartShelfName->setPlaceholderText(automaticSmartShelfName());
}

// The smart shelf button is not touched, because an empty name there is replaced by the automatic
// one. For a person called "Ann" the label becomes "Load Ann's library from", and without a person
// it uses "friend".
void QUShelfCreationSheetWindowController::updateButtons()
{
    shelfPane_->addShelf->setEnabled(addShelfButtonIsEnabled());
    friendPane_->addFriend->setEnabled(addFriendButtonIsEnabled());
    friendPane_->shouldAttemptToLoadSharedLibraryLabelTextField->setText(
        LocalizedStrings::stringWithFormat(QULocalizedString("Load %@'s library from"), {friendShortName()}));
    // Copied from the label after its text has changed, so a screen reader hears the same name
    // that is shown.
    friendPane_->shouldAttemptToLoadSharedLibraryFromWherePopUpButton->setAccessibleName(
        friendPane_->shouldAttemptToLoadSharedLibraryLabelTextField->text());
}

// Makes the library object if there is none yet. Null means that the document or its context is
// missing, and the add methods then beep and leave the sheet open.
QULibraryManagedObject* QUShelfCreationSheetWindowController::library() const
{
    LibraryDocument* document = libraryDocument();
    if (!document || !document->libraryManagedObjectContext()) {
        return nullptr;
    }
    return QULibraryManagedObject::loadOrMakeInManagedObjectContext(document->libraryManagedObjectContext());
}

// Without a document, an undo manager or a suitable object this returns quietly: the shelf is
// still added, but cannot be undone from here.
void QUShelfCreationSheetWindowController::registerUndoOfAdding(ManagedObject* shelf, const QString& actionName)
{
    LibraryDocument* document = libraryDocument();
    auto* object = dynamic_cast<QUAbstractManagedObject*>(shelf);
    if (!document || !document->undoManager() || !object) {
        return;
    }
    const EntityDescription* entity = object->entity();
    const QString uuid = object->uuidString();
    LibraryServices* services = document->services();
    // The undo step captures the entity and the UUID, not the object pointer, so it does not
    // depend on that object still being in memory when the user undoes.
    document->undoManager()->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, services] {
        QUAbstractManagedObject::deleteManagedObjectWithUUIDString(entity, uuid, services);
    });
    document->undoManager()->setActionName(actionName);
}

// Saves first, so that receivers of shelfChosen find the shelf already stored, and emits before
// closing the sheet. The result code is 0 here and in cancel() alike, so the signal is what tells
// success from cancelling.
void QUShelfCreationSheetWindowController::endSheetAndSelectShelf(ManagedObject* shelf)
{
    if (LibraryDocument* document = libraryDocument(); document && document->libraryManagedObjectContext()) {
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
    }
    ended_ = true;
    emit shelfChosen(shelf);
    done(0);
}

// Checks the name again besides the button state. On failure the sheet stays open, so the user's
// input is kept.
void QUShelfCreationSheetWindowController::addShelf()
{
    QULibraryManagedObject* root = library();
    if (!addShelfButtonIsEnabled() || !root) {
        QApplication::beep();
        return;
    }
    auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
    if (!shelf) {
        QApplication::beep();
        return;
    }
    shelf->setName(shelfPane_->shelfName->text());
    registerUndoOfAdding(shelf, QULocalizedString("Add Shelf"));
    endSheetAndSelectShelf(shelf);
}

void QUShelfCreationSheetWindowController::addSmartShelf()
{
    // The name and the rules are read after this call, so they include whatever it commits from a
    // field still being edited.
    endEditing();
    const QString name = shelfName_.isEmpty() ? automaticSmartShelfName() : shelfName_;
    const Predicate predicate = smartShelfPredicate();
    if (existingSmartShelf_) {
        // The result tells whether the name really changed, which decides below whether the undo
        // step gets a new title.
        const bool renamed = existingSmartShelf_->setValueForKeyWithUndo(name, QStringLiteral("name"), true);
        bool requeried = false;
        // The editor shows a lone rule under "all": the same rows are the
        // same query, whatever its stored form.
        const Predicate stored = existingSmartShelf_->mediaPredicate();
        const std::optional<SmartShelfQuery::Row> storedRows = SmartShelfQuery::rowForPredicate(stored);
        // The query is written only if it differs both as a predicate and as editor rows. Opening
        // the sheet and pressing OK therefore does not count as a change just because the editor
        // phrases the same rules differently.
        if (stored != predicate && !(storedRows && *storedRows == queryEditor_->rows())) {
            requeried = existingSmartShelf_->setValueForKeyWithUndo(QVariant::fromValue(predicate),
                                                                    QUSmartShelfMediaPredicateKey, true);
        }
        if ((renamed || requeried) && libraryDocument() && libraryDocument()->undoManager()) {
            libraryDocument()->undoManager()->setActionName(QULocalizedString("Modify Smart Shelf"));
        }
        // Reached even if nothing changed: OK still closes the sheet and selects the shelf.
        endSheetAndSelectShelf(existingSmartShelf_);
        return;
    }
    QULibraryManagedObject* root = library();
    // A missing library and a failed creation both end as a null shelf, so one check covers the
    // two.
    auto* shelf = root ? QUShelf::newShelfInRootShelf<QUSmartShelf>(root) : nullptr;
    if (!shelf) {
        QApplication::beep();
        return;
    }
    shelf->setName(name);
    shelf->setMediaPredicate(predicate);
    registerUndoOfAdding(shelf, QULocalizedString("Add Smart Shelf"));
    endSheetAndSelectShelf(shelf);
}

// Yields the address behind a found title, else the typed text if it is a URL with a scheme, else
// an empty string, which addFriend() takes as "do not load".
QString QUShelfCreationSheetWindowController::sharedLibraryAddress() const
{
    const QComboBox* where = friendPane_->shouldAttemptToLoadSharedLibraryFromWherePopUpButton;
    const QString typed = where->currentText().trimmed();
    // A found library is shown by its title and stands for its folder.
    const int found = where->findText(typed, Qt::MatchExactly);
    if (found >= 0 && where->itemData(found).isValid())
        return where->itemData(found).toString();
    // Validity alone is not enough: a bare word such as books parses as a valid relative URL, but
    // it has no scheme and so gives an empty address.
    const QUrl url(typed);
    return url.isValid() && !url.scheme().isEmpty() ? url.toString() : QString();
}

void QUShelfCreationSheetWindowController::addFriend()
{
    QULibraryManagedObject* root = library();
    if (!person_ || !root) {
        QApplication::beep();
        return;
    }
    const QString address = sharedLibraryAddress();
    // The load flag is derived from the address, so the two stored values stay in step.
    const bool load = !address.isEmpty();
    if (existingFriend_) {
        bool changed = existingFriend_->setValueForKeyWithUndo(person_->uniqueId,
                                                               QUFriendAddressBookUniqueIDStringAttributeKey, true);
        // The setter stands to the left of the "or" on purpose. Written after an already true
        // changed, it would be skipped and the address would not be stored. An empty address is
        // stored as a null value.
        changed = existingFriend_->setValueForKeyWithUndo(address.isEmpty() ? QVariant() : QVariant(address),
                                                          QUFriendSharedLibraryURLAttributeKey, true)
            || changed;
        changed =
            existingFriend_->setValueForKeyWithUndo(load, QUFriendShouldAttemptToLoadSharedLibraryAttributeKey, true)
            || changed;
        if (changed && libraryDocument() && libraryDocument()->undoManager()) {
            libraryDocument()->undoManager()->setActionName(QULocalizedString("Modify Friend Shelf"));
        }
        endSheetAndSelectShelf(existingFriend_);
        return;
    }
    QUFriend* person = QUFriend::friendWithABRecord(*person_, false, root);
    if (!person) {
        QApplication::beep();
        return;
    }
    person->setSharedLibraryURL(address);
    person->setShouldAttemptToLoadSharedLibrary(load);
    // Undone like an added shelf: the friend goes again.
    registerUndoOfAdding(person, QULocalizedString("Add Friend Shelf"));
    endSheetAndSelectShelf(person);
}

// The library is untouched, since the add methods write to it only when they run. A person already
// added to the address book through the panel stays there.
void QUShelfCreationSheetWindowController::cancel()
{
    ended_ = true;
    done(0);
}

// Reads the address book afresh at each call, so also at each change of the search text. people_
// keeps everybody, including those the filter leaves out of the picker.
void QUShelfCreationSheetWindowController::reloadPeople()
{
    const QString wanted = friendPane_->peopleSearch->text().trimmed();
    const QString chosen = person_ ? person_->uniqueId : QString();
    Error error;
    people_ = AddressBook::shared().people(&error);
    QListWidget* picker = friendPane_->peoplePicker;
    // Clearing the picker would otherwise report an empty selection, which would drop person_ and
    // restart the library search at each keystroke. With signals blocked, the chosen person stays
    // chosen even while the filter hides the row.
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const Person& person : people_) {
        const QString title = personTitle(person);
        // A person is left out only if neither the title nor the primary address contains the
        // text, whatever its case: "ANN" keeps "Joanna".
        if (!wanted.isEmpty() && !title.contains(wanted, Qt::CaseInsensitive)
            && !person.primaryEmailAddress().contains(wanted, Qt::CaseInsensitive)) {
            continue;
        }
        // Passing the picker as parent appends the row at once and gives the picker ownership of
        // it.
        auto* item = new QListWidgetItem(title, picker);
        item->setData(PersonIdRole, person.uniqueId);
        if (person.uniqueId == chosen) {
            picker->setCurrentItem(item);
        }
    }
}

// Turns the selected row back into a person through its id and keeps a copy, so a later refill of
// people_ does not disturb person_.
void QUShelfCreationSheetWindowController::peoplePickerSelectionChanged()
{
    const QList<QListWidgetItem*> selected = friendPane_->peoplePicker->selectedItems();
    std::optional<Person> person;
    if (!selected.isEmpty()) {
        const QString uniqueId = selected.first()->data(PersonIdRole).toString();
        for (const Person& each : people_) {
            if (each.uniqueId == uniqueId) {
                person = each;
            }
        }
    }
    // Choosing the same person again, or none twice over, stops here, so a running search is not
    // thrown away. "Nobody" is compared as an empty id.
    if ((person ? person->uniqueId : QString()) == (person_ ? person_->uniqueId : QString())) {
        return;
    }
    // Must be set before the two calls below, as both read it.
    person_ = person;
    updateButtons();
    startLibraryFinder();
}

void QUShelfCreationSheetWindowController::startLibraryFinder()
{
    if (googleLibraryFinder_) {
        googleLibraryFinder_->cancel();
        // Deletion waits for the event loop, so a call still running inside the old search can
        // return first.
        googleLibraryFinder_->deleteLater();
        googleLibraryFinder_ = nullptr;
    }
    if (person_) {
        // Asks nobody while no search endpoint is configured; it then
        // says so, and the address can still be typed.
        auto* finder = new QUGoogleLibraryFinderOperation(this);
        // Stored and connected before start(), because a change reported during start() leads to
        // libraryLocationsChanged(), which reads this pointer.
        googleLibraryFinder_ = finder;
        finder->setPerson(person_);
        connect(finder, &QUGoogleLibraryFinderOperation::possibleFriendLibraryLocationsChanged, this,
                &QUShelfCreationSheetWindowController::libraryLocationsChanged);
        finder->start();
    }
    // Needed even without a signal: with no person chosen it removes the previous person's finds
    // and status.
    libraryLocationsChanged();
}

QUGoogleLibraryFinderOperation* QUShelfCreationSheetWindowController::googleLibraryFinder() const
{
    return googleLibraryFinder_;
}

// An empty result means there is nothing to say, and the caller then hides the label.
QString QUShelfCreationSheetWindowController::libraryFinderStatus() const
{
    const QUGoogleLibraryFinderOperation* finder = googleLibraryFinder_;
    if (!finder)
        return {};
    switch (finder->state()) {
    case QUGoogleLibraryFinderOperation::State::NotConfigured:
        return QUGoogleLibraryFinderOperation::notConfiguredMessage();
    case QUGoogleLibraryFinderOperation::State::Failed:
        return finder->lastError().localizedDescription();
    case QUGoogleLibraryFinderOperation::State::Searching:
        return LocalizedStrings::stringWithFormat(QULocalizedString("Searching for %@'s library…"),
                                                  {friendShortName()});
    case QUGoogleLibraryFinderOperation::State::Finished: {
        const QList<QUPossibleFriendLibraryLocationOperation*>& candidates = finder->possibleFriendLibraryLocations();
        // A finished search may still have candidates being checked. Until the last one is done
        // the text stays at "Searching", so "No library" is not announced too early.
        const bool checking = std::any_of(candidates.begin(), candidates.end(),
                                          [](const auto* candidate) { return !candidate->isFinished(); });
        if (checking)
            return LocalizedStrings::stringWithFormat(QULocalizedString("Searching for %@'s library…"),
                                                      {friendShortName()});
        if (finder->usefulLocations().isEmpty())
            return LocalizedStrings::stringWithFormat(QULocalizedString("No library of %@'s was found."),
                                                      {friendShortName()});
        return {};
    }
    default:
        return {};
    }
}

// Refills the address field while keeping the user's entry. What the field holds is read before
// the list is cleared, because a found title can be turned into its address only while its row
// exists.
void QUShelfCreationSheetWindowController::libraryLocationsChanged()
{
    const QString status = libraryFinderStatus();
    friendPane_->libraryFinderStatus->setText(status);
    friendPane_->libraryFinderStatus->setVisible(!status.isEmpty());

    // The found libraries, best first; what was typed or chosen stays.
    QComboBox* where = friendPane_->shouldAttemptToLoadSharedLibraryFromWherePopUpButton;
    const QString address = sharedLibraryAddress();
    const QString shown = where->currentText();
    const bool chosenFound = where->findText(shown.trimmed(), Qt::MatchExactly) >= 0;
    const QSignalBlocker blocker(where);
    where->clear();
    if (googleLibraryFinder_) {
        for (const QUPossibleFriendLibraryLocationOperation* candidate : googleLibraryFinder_->usefulLocations()) {
            const QString url = candidate->libraryURL().toString();
            // Two finds with the same address give one row, under the title of the first.
            if (where->findData(url) < 0)
                where->addItem(candidate->title(), url);
        }
    }
    // Nothing is chosen for the user: the first find is only offered.
    const int index = chosenFound ? where->findData(address) : -1;
    where->setCurrentIndex(index);
    // Three cases meet here. A chosen find that is still listed is selected again by its address.
    // A chosen find that is gone, for example after another person was picked, leaves the field
    // empty, since its title alone gives no address. Typed text is put back as it was, because
    // resetting the index clears it.
    if (index < 0)
        where->setEditText(chosenFound ? QString() : shown);
}

// One of the two names is required, and an email alone is refused with false before the address
// book is asked.
bool QUShelfCreationSheetWindowController::addNewPersonToAddressBook(const QString& firstName, const QString& lastName,
                                                                     const QString& email)
{
    if (firstName.isEmpty() && lastName.isEmpty()) {
        return false;
    }
    Person person;
    person.firstName = firstName;
    person.lastName = lastName;
    if (!email.isEmpty()) {
        person.emails.append(LabeledString{QStringLiteral("home"), email});
    }
    Error error;
    if (!AddressBook::shared().addPerson(person, &error)) {
        qCWarning(lcWindow) << "the address book did not take the new person:" << error.toString();
        return false;
    }
    // Empties the filter so that it cannot hide the new person. Clearing an already empty field
    // sends no signal, hence the direct reload that follows.
    friendPane_->peopleSearch->clear();
    reloadPeople();
    for (int row = 0; row < friendPane_->peoplePicker->count(); ++row) {
        QListWidgetItem* item = friendPane_->peoplePicker->item(row);
        if (item->data(PersonIdRole).toString() == person.uniqueId) {
            // Selecting the row sends the usual selection signal, which makes the new person the
            // chosen one and starts the library search.
            friendPane_->peoplePicker->setCurrentItem(item);
        }
    }
    return true;
}

// The panel opens without blocking, so this method returns while it is still on screen. The
// lambdas therefore capture the widget pointers by value, and the panel deletes itself with its
// fields when closed.
void QUShelfCreationSheetWindowController::runModalPanelToCreateNewPersonInAddressBook()
{
    auto* panel = new QDialog(this);
    panel->setObjectName(QStringLiteral("createNewPersonInAddressBookWindow"));
    panel->setWindowTitle(QULocalizedString("New Person"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout(panel);
    auto* first = new QLineEdit(panel);
    auto* last = new QLineEdit(panel);
    auto* email = new QLineEdit(panel);
    first->setObjectName(QStringLiteral("newFriendFirstName"));
    last->setObjectName(QStringLiteral("newFriendLastName"));
    email->setObjectName(QStringLiteral("newFriendEmail"));
    const QList<QPair<QString, QLineEdit*>> fields{{QULocalizedString("First Name"), first},
                                                   {QULocalizedString("Last Name"), last},
                                                   {QULocalizedString("Email"), email}};
    // The accessible name is the bare title, while the visible label gets a colon.
    for (const auto& [title, field] : fields) {
        field->setAccessibleName(title);
        form->addRow(title + QLatin1Char(':'), field);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, panel);
    QPushButton* add = buttons->addButton(QULocalizedString("Add"), QDialogButtonBox::AcceptRole);
    add->setObjectName(QStringLiteral("addNewPersonToAddressBook"));
    // Set by hand because textChanged does not come until the first edit. The email field is not
    // part of the condition, matching the rule in addNewPersonToAddressBook().
    add->setEnabled(false);
    const auto enable = [first, last, add] { add->setEnabled(!first->text().isEmpty() || !last->text().isEmpty()); };
    connect(first, &QLineEdit::textChanged, panel, enable);
    connect(last, &QLineEdit::textChanged, panel, enable);
    connect(buttons, &QDialogButtonBox::rejected, panel, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, panel, [this, panel, first, last, email] {
        // Runs before the panel closes, while the fields still exist, and leaves the new person
        // selected in the sheet behind it.
        addNewPersonToAddressBook(first->text().trimmed(), last->text().trimmed(), email->text().trimmed());
        panel->accept();
    });
    form->addRow(buttons);
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once, and the window modality blocks just the sheet and its parent
    // windows, not the rest of the application.
    panel->open();
}
