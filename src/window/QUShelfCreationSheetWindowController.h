#pragma once

#include "Person.h"
#include "Predicate.h"
#include "QUSheetWindowController.h"

#include <QPointer>

#include <memory>
#include <optional>

class ManagedObject;
class QUFriend;
class QUGoogleLibraryFinderOperation;
class QUQueryRowEditor;
class QUSmartShelf;
class QULibraryManagedObject;
namespace Ui {
class QUShelfCreationShelfPane;
class QUShelfCreationSmartShelfPane;
class QUShelfCreationFriendPane;
}  // namespace Ui

// The sheet that adds a shelf, a smart shelf (its rules set in the query
// editor, its name following the rules until the user types one) or a
// friend from the address book (or a new person) with the address of the
// friend's library; and that modifies an existing smart shelf or friend,
// then without its toolbar.
class QUShelfCreationSheetWindowController : public QUSheetWindowController {
    Q_OBJECT

public:
    static inline const QString shelfIdentifier = QStringLiteral("shelf");
    static inline const QString smartShelfIdentifier = QStringLiteral("smartShelf");
    static inline const QString friendIdentifier = QStringLiteral("friend");

    QUShelfCreationSheetWindowController(LibraryDocument* document, QWidget* window);
    ~QUShelfCreationSheetWindowController() override;

    // The sheet on the one pane of an existing smart shelf or friend.
    static QUShelfCreationSheetWindowController* runModalSheetToEditSmartShelf(LibraryDocument* document,
                                                                               QUSmartShelf* shelf, QWidget* window);
    static QUShelfCreationSheetWindowController* runModalSheetToEditFriend(LibraryDocument* document, QUFriend* person,
                                                                           QWidget* window);

    QStringList toolbarSelectableItemIdentifiers() const override;
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override;

    QString okButtonTitle() const;
    bool addShelfButtonIsEnabled() const;
    bool addFriendButtonIsEnabled() const { return person_.has_value(); }
    // The person's nickname, first, last or organization name when 1 to 30
    // characters long, else "friend".
    QString friendShortName() const;
    static QString friendShortNameForPerson(const std::optional<Person>& person);

    // The query of the smart-shelf pane and the name made from it.
    Predicate smartShelfPredicate() const;
    QString automaticSmartShelfName() const;
    // The name typed for the smart shelf; empty while it follows the rules.
    QString smartShelfName() const { return shelfName_; }
    void setSmartShelfName(const QString& name);

    void addShelf();
    void addSmartShelf();
    void addFriend();
    void cancel();
    // Writes a new person to the address book and chooses it; false when
    // the address book refused it.
    bool addNewPersonToAddressBook(const QString& firstName, const QString& lastName, const QString& email);

    // The web search for the chosen person's published library, started
    // when a person is chosen; null while nobody is. Its useful finds
    // fill the pop-up of where to load the friend's library from.
    QUGoogleLibraryFinderOperation* googleLibraryFinder() const;
    // What the friend pane says of that search: that it is not
    // configured, that it runs, that it failed or found nothing.
    QString libraryFinderStatus() const;

signals:
    // A shelf was added or modified; the window selects it.
    void shelfChosen(ManagedObject* shelf);

private:
    QUShelfCreationSheetWindowController(LibraryDocument* document, QWidget* window, QUSmartShelf* smartShelf,
                                         QUFriend* person);
    void setUp();
    void endSheetAndSelectShelf(ManagedObject* shelf);
    void registerUndoOfAdding(ManagedObject* shelf, const QString& actionName);
    QULibraryManagedObject* library() const;
    void queryChanged();
    void reloadPeople();
    void peoplePickerSelectionChanged();
    void runModalPanelToCreateNewPersonInAddressBook();
    void updateButtons();
    QString sharedLibraryAddress() const;
    void startLibraryFinder();
    void libraryLocationsChanged();

    std::unique_ptr<Ui::QUShelfCreationShelfPane> shelfPane_;
    std::unique_ptr<Ui::QUShelfCreationSmartShelfPane> smartShelfPane_;
    std::unique_ptr<Ui::QUShelfCreationFriendPane> friendPane_;
    QUQueryRowEditor* queryEditor_ = nullptr;
    QUSmartShelf* existingSmartShelf_ = nullptr;
    QUFriend* existingFriend_ = nullptr;
    std::optional<Person> person_;
    QList<Person> people_;
    QPointer<QUGoogleLibraryFinderOperation> googleLibraryFinder_;
    QString shelfName_;
    bool ended_ = false;
};
