#pragma once

#include "Error.h"
#include "LibraryModel.h"
#include "Person.h"
#include "PersonSearch.h"
#include "QUAbstractFriendShelf.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class AddressBook;
class HttpLoader;
class QObject;
struct HttpResult;
class LibraryServices;

inline const QString QUFriendEntityName = QStringLiteral("Friend");

inline const QString QUFriendFirstNameAttributeKey = QStringLiteral("firstName");
inline const QString QUFriendLastNameAttributeKey = QStringLiteral("lastName");
inline const QString QUFriendOrganizationAttributeKey = QStringLiteral("organization");
inline const QString QUFriendAddressBookUniqueIDStringAttributeKey = QStringLiteral("addressBookUniqueIDString");
inline const QString QUFriendSharedLibraryURLAttributeKey = QStringLiteral("sharedLibraryURL");
inline const QString QUFriendShouldAttemptToLoadSharedLibraryAttributeKey =
    QStringLiteral("shouldAttemptToLoadSharedLibrary");

// Derived and in-memory keys observers may follow.
inline const QString QUFriendNameKey = QStringLiteral("name");
inline const QString QUFriendNameAndIconAndCountKey = QStringLiteral("nameAndIconAndCount");
inline const QString QUFriendIconKey = QStringLiteral("icon");
inline const QString QUFriendConnectionLastErrorCodeKey = QStringLiteral("friendConnectionLastErrorCode");
inline const QString QUFriendConnectionKey = QStringLiteral("friendReadOnlySharedLibraryURLConnection");
inline const QString QULibraryPreferredEmailAddressKey = QStringLiteral("preferredEmailAddress");
inline const QString QULibraryURLStringToAddressBookRecordKey = QStringLiteral("urlStringToAddressBookRecord");
inline const QString QULibraryURLToAddressBookRecordKey = QStringLiteral("urlToAddressBookRecord");

// The file a published library folder holds the shared library in.
inline const QString QUReadOnlySharedLibraryFilename = QStringLiteral("QuindleLibrary2Dump.quindleShare");

// A person of the user's address book to whom the user lends items; also
// the root shelf of that person's published library, which it downloads.
// The names follow the address-book card; a friend whose card is gone
// (and who has nothing on loan) goes too.
class QUFriend : public QUAbstractFriendShelf {
public:
    // The most bytes a published library may have, as downloaded
    // (compressed) and once decompressed.
    struct SharedLibraryLimits {
        qint64 downloadBytes = 32LL * 1024 * 1024;
        qint64 decompressedBytes = 256LL * 1024 * 1024;
    };
    // The guessed folder of a person's published library when the friend
    // names none; the sharing layer installs it, there is none by default.
    using LibraryAddressGuesser = std::function<QString(const Person& person)>;

    QUFriend();
    ~QUFriend() override;

    static QString classEntityName() { return QUFriendEntityName; }
    static QString pluralApplescriptContainerObjectiveCAttributeKey()
    {
        return QStringLiteral("friendsForAppleScript");
    }
    static LibraryModel::EntityClass entityClass();
    // "Friend" below the friend shelf; after it and the loans.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    static void setSharedLibraryLimits(const SharedLibraryLimits& limits);
    static SharedLibraryLimits sharedLibraryLimits();
    static void setLibraryAddressGuesser(LibraryAddressGuesser guesser);

    // Identity and display.
    QString name() const override;
    QString nameAndIconAndCount() const;
    QString appleScriptClassName() const override { return QStringLiteral("friend"); }
    quint32 appleScriptClassCode() const override;
    static QList<SortDescriptor> defaultSortDescriptors();
    static QList<SortDescriptor> defaultSortDescriptors(NameOrdering ordering);
    int loanCount() const;
    bool hasOverdueLoan() const;
    QColor itemCountForDisplayBackgroundColor() override;
    QColor itemCountForDisplayForegroundColor() override;

    // The person's picture in a rounded frame at the size of the generic
    // pictures, kept until the card is read again; without a picture the
    // generic one that the first name suggests.
    QImage icon() override;
    // The generic picture for a first name: "genericuser_f" for a common
    // female given name (in any case), else "genericuser".
    static QString genericIconNameForFirstName(const QString& firstName);
    static bool isCommonFemaleFirstName(const QString& firstName);
    // `picture` drawn into a rounded frame of `size`.
    static QImage framedPicture(const QImage& picture, const QSize& size);

    bool isEditable() const override { return true; }
    bool canInsertNewMedia() const override { return false; }
    bool isDeletableByUser() const override;
    bool isLeaf() const override;
    qsizetype itemCountForDisplay() override;

    // Address book.
    std::optional<Person> addressBookPerson();
    // Reads the card again: true when found (names copied). A card that a
    // working address book no longer has deletes a friend without loans;
    // an address book that cannot be read changes nothing.
    bool refreshFromAddressBook();
    void setAddressBookUniqueIDString(const QString& uniqueId);
    QString addressBookUniqueIDString() const;
    // The user's own primary e-mail address (the "me" card), or empty.
    static QString yourPrimaryEmailAddress(LibraryServices* document);
    // The preferred (else first) e-mail address of a root shelf's person:
    // the "me" card for the user's library, the friend's card for a friend.
    static QString preferredEmailAddressOfRootShelf(const ManagedObject& rootShelf);
    static QString urlStringToAddressBookRecordOfRootShelf(const ManagedObject& rootShelf);
    // The friend's address-book record as an address; empty when the
    // friend has no card.
    QUrl urlToAddressBookRecord() const;

    // Creating friends. `library` is the user's library root shelf.
    static QUFriend* friendWithABRecord(const Person& person, bool shouldAttemptToLoadSharedLibrary,
                                        QULibraryManagedObject* library);
    static QUFriend* friendWithAddressBookUniqueIDString(const QString& uniqueId, QULibraryManagedObject* library);
    // The attributes a search for people takes (below).
    static const QStringList& addressBookSearchAttributeKeys();
    // People matching the attributes ("firstName", "lastName",
    // "organization", "preferredEmailAddress", or
    // "urlStringToAddressBookRecord" alone), without the user's own card
    // and companies; nullopt when there is nothing to search for.
    static std::optional<QList<Person>> addressBookRecordsForSearchAttributes(const QVariantMap& attributes,
                                                                              PersonSearch::Conjunction conjunction,
                                                                              AddressBook* addressBook);
    // People who share the user's last name; nullopt when the user's card
    // has none.
    static std::optional<QList<Person>> defaultFriendAddressBookRecords(AddressBook* addressBook);
    static void addDefaultFriendsToLibrary(QULibraryManagedObject* library);

    // The published library.
    void setSharedLibraryURL(const QString& url);
    void setShouldAttemptToLoadSharedLibrary(bool load);
    bool shouldAttemptToLoadSharedLibrary() const;
    QString sharedLibraryURL() const;
    // The address used: the friend's own, else the guessed one.
    QString automaticSharedLibraryAddress();
    QString mergeDatabaseStatusMessage() const override;
    void abortMergeDatabase() override;
    qint64 friendConnectionLastErrorCode() const { return lastErrorCode_; }
    bool isLoadingSharedLibrary() const;
    void loadLibraryFromNetworkAfterRemovingOldFile(bool removeOldFile);

    // Also forgets the friend's merged library, which would otherwise keep
    // pointing at the deleted friend.
    bool userRequestsDelete() override;
    QVariantMap attributeDictionary() const override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;

private:
    struct PersonLookup {
        std::optional<Person> person;
        // True only when a readable address book said there is no such
        // person; false when it could not be asked.
        bool definitelyGone = false;
    };
    PersonLookup lookUpPerson();
    AddressBook* addressBook() const;
    void cancelDownload();
    void forgetSharedLibrary();
    void downloadFinished(const HttpResult& result);
    void decompressInBackground(const QByteArray& body);
    void decompressed(const std::optional<QByteArray>& dump, const Error& error);
    void setLastErrorCode(qint64 code);
    void awakenOutsideOfFetch();
    void forgetIcon();
    QString iconName() const override;

    std::optional<Person> cachedPerson_;
    bool personCached_ = false;
    QImage cachedIcon_;
    std::unique_ptr<HttpLoader> loader_;
    // The downloaded library being decompressed on a worker; its result is
    // dropped when this goes first.
    std::unique_ptr<QObject> decompression_;
    qint64 lastErrorCode_ = 0;
};
