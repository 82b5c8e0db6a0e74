#pragma once

#include "Error.h"
#include "Person.h"
#include "PersonSearch.h"
#include "RecordChanges.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class UserDefaults;
class VdirWatcher;

using AddressBookChanges = RecordChanges;

// The user's address book: a folder of vCard files, one card per file as
// khard and vdirsyncer keep them (files holding several cards are read as
// well), either directly in the folder or in one subfolder per collection.
//
// Settings, in the given user defaults (the standard ones when those are
// gone):
// - FolderPreferenceName: the folder; "$XDG_DATA_HOME/contacts" when unset.
// - MeUniqueIdPreferenceName: the UID of the user's own card ("me"). It is
//   kept in our preferences because the vCard folder has no place for it.
// - NameOrderingPreferenceName: "lastNameFirst" or "firstNameFirst"
//   (the default), the order in which names are shown.
//
// Main thread only (it keeps a cache of the cards and uses the event loop).
//
// Reading never fails silently: when the folder is missing or cannot be
// read the address book is unavailable, and a look-up says so instead of
// answering that the person does not exist.
class AddressBook : public QObject {
    Q_OBJECT
public:
    static inline const QString FolderPreferenceName = QStringLiteral("AddressBookFolder");
    static inline const QString MeUniqueIdPreferenceName = QStringLiteral("AddressBookMeUniqueID");
    static inline const QString NameOrderingPreferenceName = QStringLiteral("AddressBookNameOrdering");

    static inline const QString ErrorDomain = QStringLiteral("AddressBookErrorDomain");
    enum ErrorCode : qint64 {
        UnavailableError = 1,
        NoSuchPersonError = 2,
        WriteError = 3,
        DuplicateUniqueIdError = 4,
    };

    enum class LookupResult { Found, NotFound, Unavailable };

    static QString defaultFolder();

    // The user's address book in the folder that the standard user
    // defaults name, made on first use. Main thread only.
    static AddressBook& shared();
    // Drops the shared address book so that the next shared() reads the
    // settings again (tests move HOME and the XDG folders).
    static void resetShared();

    // The address book in the folder that `defaults` names (or the default).
    explicit AddressBook(UserDefaults& defaults, QObject* parent = nullptr);
    AddressBook(const QString& folder, UserDefaults& defaults, QObject* parent = nullptr);
    ~AddressBook() override;

    QString folder() const;

    bool isAvailable(Error* error = nullptr) const;

    // Every person, ordered by file. Empty, with `error` set, when the
    // address book is unavailable.
    QList<Person> people(Error* error = nullptr) const;

    // NotFound only when every card of a readable folder was read and none
    // has the UID; a folder or card that cannot be read gives Unavailable.
    LookupResult lookUp(const QString& uniqueId, Person* person = nullptr, Error* error = nullptr) const;
    std::optional<Person> personWithUniqueId(const QString& uniqueId) const;

    QList<Person> search(const PersonSearch& search, Error* error = nullptr) const;

    // The user's own card.
    QString meUniqueId() const;
    void setMeUniqueId(const QString& uniqueId);
    std::optional<Person> me() const;

    NameOrdering defaultNameOrdering() const;
    void setDefaultNameOrdering(NameOrdering ordering);

    // Writes are atomic (a new file replaces the old one in one step).
    // addPerson() gives a person without UID a new one and creates the
    // folder when it does not exist yet.
    bool addPerson(Person& person, Error* error = nullptr);
    bool updatePerson(const Person& person, Error* error = nullptr);
    bool removePerson(const QString& uniqueId, Error* error = nullptr);

    // Compares the folder with what was seen last and announces what other
    // programs changed. Runs by itself when the folder changes; callable
    // directly to check at once.
    void checkForChanges();

signals:
    void databaseChangedExternally(const AddressBookChanges& changes);

private:
    struct State;
    struct Snapshot;

    bool refresh(Error* error) const;
    bool writeCards(const QString& path, const QList<VCard>& cards, Error* error);
    QString folderForNewCards() const;
    void rememberCurrentState();

    UserDefaults& defaults() const;

    QString folder_;
    QPointer<UserDefaults> defaults_;
    std::unique_ptr<State> state_;
    VdirWatcher* watcher_ = nullptr;
};
