/*
 * Serves people from a folder of vCard files and writes changes back to it. Reads go through
 * refresh(), which parses files whose stamp changed and rebuilds the list of people and the index
 * from UID to file and position. Updating and removing look the UID up first, because that refresh
 * makes the index match the disk, then rewrite or delete the file. Writes end in
 * rememberCurrentState(), which moves the baseline forward, and a watcher signal leads to
 * checkForChanges(), which compares the folder with that baseline and emits the difference.
 */
#include "AddressBook.h"

#include "ContactsLogging.h"
#include "FileStamp.h"
#include "LocalizedStrings.h"
#include "UserDefaults.h"
#include "VdirWatcher.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

// Far beyond any address book; a bigger file is not read into memory.
constexpr qint64 MaximumCardFileSize = qint64{64} * 1024 * 1024;

Error addressBookError(qint64 code, const QString& description, const QString& path = {})
{
    Error error = Error::make(AddressBook::ErrorDomain, code, description);
    if (!path.isEmpty())
        error.setUserInfoValue(Error::FilePathErrorKey, path);
    return error;
}

Error unavailableError(const QString& folder)
{
    return addressBookError(AddressBook::UnavailableError, QULocalizedString("The address book is unavailable."),
                            folder);
}

// A file name for a card: its UID when that is a plain name, else a new one.
QString fileNameFor(const QString& uniqueId)
{
    // The pattern has no slash, so a UID such as "a/b" gets a random name instead of a path into a
    // subfolder. A leading dot is refused because refresh() skips such files, and the card would
    // vanish from the address book once written.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._@+-]{1,200}$"));
    if (plain.match(uniqueId).hasMatch() && !uniqueId.startsWith(u'.'))
        return uniqueId + QStringLiteral(".vcf");
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".vcf");
}

}  // namespace

// What refresh() last read, plus the baseline for change reports. An entry in locations points
// into the cards of an entry in files, so the two must come from the same refresh.
struct AddressBook::State {
    struct CardFile {
        FileStamp stamp;
        // Stays false for a file that is too big, cannot be opened or does not parse.
        bool readable = false;
        QList<VCard> cards;
    };
    struct Location {
        QString path;
        // Counted from 0 within the cards of that one file.
        qsizetype index = 0;
    };

    QHash<QString, CardFile> files;
    bool available = false;
    Error error;
    // While this is above zero, a UID that is not found may still exist, so lookUp() answers
    // Unavailable instead of NotFound.
    int unreadableFiles = 0;
    QList<Person> people;
    QHash<QString, Location> locations;

    // Moved only by rememberCurrentState(). A plain refresh() leaves it alone, so a read that
    // happens to notice an outside change does not swallow its announcement.
    RecordChanges::Seen reported;
};

QString AddressBook::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("contacts"));
}

namespace {
std::unique_ptr<AddressBook> sharedAddressBook;
}

AddressBook& AddressBook::shared()
{
    // Can run more than once, since resetShared() empties the pointer. The static flag below keeps
    // the clean-up routine registered a single time all the same.
    if (!sharedAddressBook) {
        sharedAddressBook = std::make_unique<AddressBook>(UserDefaults::standard());
        // Gone before the application object, whose event loop it uses.
        static const bool registered = [] {
            qAddPostRoutine(&AddressBook::resetShared);
            return true;
        }();
        Q_UNUSED(registered);
    }
    return *sharedAddressBook;
}

void AddressBook::resetShared()
{
    sharedAddressBook.reset();
}

UserDefaults& AddressBook::defaults() const
{
    return defaults_ ? *defaults_ : UserDefaults::standard();
}

AddressBook::AddressBook(UserDefaults& defaults, QObject* parent)
    : AddressBook(defaults.stringForKey(FolderPreferenceName).isEmpty() ? defaultFolder()
                                                                        : defaults.stringForKey(FolderPreferenceName),
                  defaults, parent)
{
}

// The folder is made absolute so that a later change of working directory does not move it. The
// baseline is taken before the watcher is connected; otherwise the first signal would compare
// against an empty one and treat existing cards as new.
AddressBook::AddressBook(const QString& folder, UserDefaults& defaults, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(QDir(folder).absolutePath())), defaults_(&defaults),
      state_(std::make_unique<State>())
{
    rememberCurrentState();
    watcher_ = new VdirWatcher(folder_, this);
    connect(watcher_, &VdirWatcher::changed, this, &AddressBook::checkForChanges);
}

AddressBook::~AddressBook() = default;

QString AddressBook::folder() const
{
    return folder_;
}

// Brings the cached state in line with the disk and returns false, with the error set, when the
// folder cannot be used. It is const for the sake of the readers, yet changes what state_ points
// to, so references into the state do not outlast the next call.
bool AddressBook::refresh(Error* error) const
{
    State& state = *state_;
    const QFileInfo folderInfo(folder_);
    // On Unix a folder needs the execute permission as well before the files in it can be opened;
    // with read permission alone their names could be listed but not their contents.
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()) {
        state.available = false;
        state.error = unavailableError(folder_);
        // Dropping the files too makes the next successful refresh parse everything again.
        state.files.clear();
        state.people.clear();
        state.locations.clear();
        if (error)
            *error = state.error;
        return false;
    }

    // The folder's own cards, then those of each collection subfolder.
    QStringList paths;
    const QDir dir(folder_);
    const QStringList filters{QStringLiteral("*.vcf"), QStringLiteral("*.VCF"), QStringLiteral("*.vcard")};
    for (const QString& name : dir.entryList(filters, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.startsWith(u'.'))
            paths.append(dir.filePath(name));
    }
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir collection(dir.filePath(sub));
        for (const QString& name : collection.entryList(filters, QDir::Files | QDir::Hidden, QDir::Name)) {
            if (!name.startsWith(u'.'))
                paths.append(collection.filePath(name));
        }
    }
    bool changed = false;
    // Built anew from the listing, so files that have gone drop out without a separate pass.
    QHash<QString, State::CardFile> files;
    int unreadable = 0;
    for (const QString& path : paths) {
        const std::optional<FileStamp> stamp = FileStamp::of(path);
        if (!stamp)
            continue;  // removed while we listed
        auto cached = state.files.constFind(path);
        // An equal stamp means the parsed cards are reused. An unreadable file is cached as well
        // and must be counted again here, because the counter starts at zero on each refresh.
        if (cached != state.files.cend() && cached->stamp == *stamp) {
            files.insert(path, *cached);
            if (!cached->readable)
                ++unreadable;
            continue;
        }
        changed = true;
        State::CardFile file;
        file.stamp = *stamp;
        QFile handle(path);
        // The size is tested before opening, so an oversized file falls through as unreadable and
        // is counted below.
        if (stamp->size <= MaximumCardFileSize && handle.open(QIODevice::ReadOnly)) {
            Error parseError;
            file.cards = VCard::parse(handle.readAll(), &parseError);
            file.readable = parseError.isNull();
        }
        if (!file.readable) {
            qCWarning(lcContacts, "Address book: cannot read the cards of %s", qPrintable(path));
            ++unreadable;
        }
        files.insert(path, file);
    }
    // Catches plain removals, which the loop cannot see: with three cached files and one deleted,
    // the other two still match, and only 2 against 3 shows the change. A renamed file was already
    // noticed above, as its new path has no cache entry.
    if (files.size() != state.files.size())
        changed = true;
    state.files = files;
    state.unreadableFiles = unreadable;
    state.available = true;
    state.error = Error();

    if (changed || state.people.isEmpty()) {
        state.people.clear();
        state.locations.clear();
        for (const QString& path : paths) {
            const auto file = state.files.constFind(path);
            if (file == state.files.cend())
                continue;
            for (qsizetype i = 0; i < file->cards.size(); ++i) {
                Person person = Person::fromVCard(file->cards.at(i));
                // In "work/a.vcf" the first card without UID becomes "work/a.vcf" and the one
                // after it "work/a.vcf#1". Such an identifier changes when the file is moved or
                // its cards are reordered.
                if (person.uniqueId.isEmpty()) {
                    // A card without UID is known by where it lives.
                    person.uniqueId = dir.relativeFilePath(path);
                    if (i > 0)
                        person.uniqueId += QStringLiteral("#%1").arg(i);
                }
                // Paths are walked in listing order, the folder's own files before the subfolders,
                // so a copy in a subfolder loses to the one at the top.
                if (state.locations.contains(person.uniqueId))
                    continue;  // the first card with a UID wins
                state.locations.insert(person.uniqueId, {path, i});
                state.people.append(person);
            }
        }
    }
    return true;
}

bool AddressBook::isAvailable(Error* error) const
{
    return refresh(error);
}

QList<Person> AddressBook::people(Error* error) const
{
    if (!refresh(error))
        return {};
    return state_->people;
}

// Refreshes first, so after Found the caller may use locations and files directly. `person` may be
// null when just the location matters, as in updatePerson() and removePerson().
AddressBook::LookupResult AddressBook::lookUp(const QString& uniqueId, Person* person, Error* error) const
{
    if (!refresh(error))
        return LookupResult::Unavailable;
    const auto location = state_->locations.constFind(uniqueId);
    if (location != state_->locations.cend() && !uniqueId.isEmpty()) {
        for (const Person& candidate : state_->people) {
            if (candidate.uniqueId == uniqueId) {
                if (person)
                    *person = candidate;
                return LookupResult::Found;
            }
        }
    }
    if (state_->unreadableFiles > 0) {
        // The person may be in a card we could not read.
        if (error)
            *error = unavailableError(folder_);
        return LookupResult::Unavailable;
    }
    if (error) {
        *error = addressBookError(NoSuchPersonError,
                                  QULocalizedString("The address book has no card with this identifier."));
    }
    return LookupResult::NotFound;
}

// Folds NotFound and Unavailable into one empty result; callers that must tell them apart need
// lookUp().
std::optional<Person> AddressBook::personWithUniqueId(const QString& uniqueId) const
{
    Person person;
    if (lookUp(uniqueId, &person) == LookupResult::Found)
        return person;
    return std::nullopt;
}

QList<Person> AddressBook::search(const PersonSearch& search, Error* error) const
{
    QList<Person> result;
    for (const Person& person : people(error)) {
        if (search.matches(person))
            result.append(person);
    }
    return result;
}

QString AddressBook::meUniqueId() const
{
    return defaults().stringForKey(MeUniqueIdPreferenceName);
}

void AddressBook::setMeUniqueId(const QString& uniqueId)
{
    defaults().setValue(MeUniqueIdPreferenceName, uniqueId.isEmpty() ? QVariant() : QVariant(uniqueId));
}

std::optional<Person> AddressBook::me() const
{
    const QString uid = meUniqueId();
    if (uid.isEmpty())
        return std::nullopt;
    return personWithUniqueId(uid);
}

// Anything but the exact text "lastNameFirst", an unset preference included, gives first name
// first.
NameOrdering AddressBook::defaultNameOrdering() const
{
    return defaults().stringForKey(NameOrderingPreferenceName) == QLatin1String("lastNameFirst")
        ? NameOrdering::LastNameFirst
        : NameOrdering::FirstNameFirst;
}

void AddressBook::setDefaultNameOrdering(NameOrdering ordering)
{
    defaults().setValue(NameOrderingPreferenceName,
                        ordering == NameOrdering::LastNameFirst ? QStringLiteral("lastNameFirst")
                                                                : QStringLiteral("firstNameFirst"));
}

QString AddressBook::folderForNewCards() const
{
    // Cards go where the cards are: the folder itself, unless it only holds
    // collections, then the first collection.
    const QDir dir(folder_);
    const QStringList filters{QStringLiteral("*.vcf")};
    if (!dir.entryList(filters, QDir::Files).isEmpty())
        return folder_;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!QDir(dir.filePath(sub)).entryList(filters, QDir::Files).isEmpty())
            return dir.filePath(sub);
    }
    // Neither the folder nor a subfolder holds a card yet.
    return folder_;
}

// QSaveFile writes to a temporary file and replaces the target in commit(). When an earlier step
// fails, the unfinished file is discarded and the old cards stay as they were.
bool AddressBook::writeCards(const QString& path, const QList<VCard>& cards, Error* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(VCard::serialized(cards)) < 0 || !file.commit()) {
        if (error) {
            *error = addressBookError(WriteError, QULocalizedString("The card could not be saved."), path);
            error->setUserInfoValue(Error::LocalizedFailureReasonErrorKey, file.errorString());
        }
        return false;
    }
    return true;
}

// The folder is created before refresh(), which would fail without it. The caller's `person` is
// changed in place: it receives the new UID, if it had none, and the modification date.
bool AddressBook::addPerson(Person& person, Error* error)
{
    if (!QFileInfo(folder_).exists() && !QDir().mkpath(folder_)) {
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    if (!refresh(error))
        return false;
    if (person.uniqueId.isEmpty()) {
        person.uniqueId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } else if (!state_->locations.contains(person.uniqueId) && state_->unreadableFiles > 0) {
        // The card may be in a file we cannot read; a second card with the
        // same UID elsewhere would make it ambiguous.
        if (error)
            *error = unavailableError(folder_);
        return false;
    }
    if (state_->locations.contains(person.uniqueId)) {
        if (error) {
            *error = addressBookError(DuplicateUniqueIdError,
                                      QULocalizedString("The address book already has a card with this identifier."));
        }
        return false;
    }
    person.modificationDate = QDateTime::currentDateTimeUtc();
    const QDir target(folderForNewCards());
    QString path = target.filePath(fileNameFor(person.uniqueId));
    // The name may be taken by a file whose card has another UID. An empty string never fits the
    // pattern in fileNameFor(), so each further try is a fresh random name.
    while (QFileInfo::exists(path))
        path = target.filePath(fileNameFor(QString()));
    if (!writeCards(path, {person.toVCard()}, error))
        return false;
    // Takes the new card into the baseline, so that the watcher signal caused by this write does
    // not report it as somebody else's change.
    rememberCurrentState();
    return true;
}

bool AddressBook::updatePerson(const Person& person, Error* error)
{
    if (lookUp(person.uniqueId, nullptr, error) != LookupResult::Found)
        return false;
    const State::Location location = state_->locations.value(person.uniqueId);
    // A copy of all cards in the file, because the file is written whole: replacing index 1 of
    // three must carry 0 and 2 along. The cache keeps the old cards if the write fails.
    QList<VCard> cards = state_->files.value(location.path).cards;
    Person stamped = person;
    stamped.modificationDate = QDateTime::currentDateTimeUtc();
    cards[location.index] = stamped.toVCard();
    if (!writeCards(location.path, cards, error))
        return false;
    rememberCurrentState();
    return true;
}

bool AddressBook::removePerson(const QString& uniqueId, Error* error)
{
    if (lookUp(uniqueId, nullptr, error) != LookupResult::Found)
        return false;
    const State::Location location = state_->locations.value(uniqueId);
    QList<VCard> cards = state_->files.value(location.path).cards;
    cards.removeAt(location.index);
    // The last card takes its file with it; a file with other cards is rewritten without this one.
    if (cards.isEmpty()) {
        QFile file(location.path);
        if (!file.remove()) {
            if (error) {
                *error =
                    addressBookError(WriteError, QULocalizedString("The card could not be removed."), location.path);
                error->setUserInfoValue(Error::LocalizedFailureReasonErrorKey, file.errorString());
            }
            return false;
        }
    } else if (!writeCards(location.path, cards, error)) {
        return false;
    }
    rememberCurrentState();
    return true;
}

void AddressBook::rememberCurrentState()
{
    State& state = *state_;
    // A real copy, needed because `seen` refers to the same object and is emptied next.
    const RecordChanges::Seen before = state.reported;
    RecordChanges::Seen& seen = state.reported;
    seen = RecordChanges::Seen{};
    seen.available = refresh(nullptr);
    for (auto it = state.locations.cbegin(); it != state.locations.cend(); ++it) {
        const VCard& card = state.files.value(it->path).cards.at(it->index);
        seen.digests.insert(it.key(), QCryptographicHash::hash(card.serialized(), QCryptographicHash::Sha1));
        seen.paths.insert(it.key(), it->path);
    }
    // The test holds for a file that is still there but cannot be read, and not for one that was
    // deleted.
    seen.keepUnreadable(before, [&](const QString& path) {
        const auto file = state.files.constFind(path);
        return file != state.files.cend() && !file->readable;
    });
}

void AddressBook::checkForChanges()
{
    // Copied before rememberCurrentState() overwrites it. The baseline has already moved on when
    // the signal goes out, so a slot that calls back in does not get the same changes twice.
    const RecordChanges::Seen before = state_->reported;
    rememberCurrentState();
    if (const std::optional<RecordChanges> changes = RecordChanges::between(before, state_->reported))
        emit databaseChangedExternally(*changes);
}
