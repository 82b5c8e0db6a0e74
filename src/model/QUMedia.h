#pragma once

#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace QUMediaSortKeys {
struct Prepared;
}

class ScannedCode;
class QTextDocument;
class QUCoverImageManagedObject;
class QUMediumKeyPathHolder;
class ScriptCommand;
class QURichTextContainerManagedObject;
class QUShelf;

inline const QString QUMediumEntityName = QStringLiteral("Medium");

// The item's own stored attributes.
inline const QString QUMediaAssociatedURLAttributeKey = QStringLiteral("associatedURL");
inline const QString QUMediaCreationDateAttributeKey = QStringLiteral("creationDate");
inline const QString QUMediaForeignUUIDStringAttributeKey = QStringLiteral("foreignUUIDString");
inline const QString QUMediaHasExperiencedAttributeKey = QStringLiteral("hasExperienced");
inline const QString QUMediaIsSignedAttributeKey = QStringLiteral("isSigned");
inline const QString QUMediaKeyAttributeKey = QStringLiteral("key");
inline const QString QUMediaLocationStringAttributeKey = QStringLiteral("locationSingularString");
inline const QString QUMediaNotesAttributeKey = QStringLiteral("notes");
inline const QString QUMediaOwnerStringAttributeKey = QStringLiteral("ownerSingularString");
inline const QString QUMediaPrivateCollectionAttributeKey = QStringLiteral("privateCollection");
inline const QString QUMediaPurchaseDateAttributeKey = QStringLiteral("purchaseDate");
inline const QString QUMediaRareAttributeKey = QStringLiteral("rare");
inline const QString QUMediaRatingAttributeKey = QStringLiteral("rating");
// Ratings are whole stars from 0 (unrated) to this.
inline constexpr int QUMediaMaximumRating = 5;
inline const QString QUMediaSerialNumberAttributeKey = QStringLiteral("serialNumber");
inline const QString QUMediaUsedAttributeKey = QStringLiteral("used");

// The item's side of its own texts; the texts' side is "medium".
inline const QString QUMediaUserSynopsisRelationshipKey = QStringLiteral("userSynopsis");
inline const QString QUMediaUserReviewRelationshipKey = QStringLiteral("userReview");
inline const QString QURichTextContainerMediumRelationshipKey = QStringLiteral("medium");

// Derived keys.
inline const QString QUMediaUserSynopsisAttributedStringKey = QStringLiteral("userSynopsisAttributedString");
inline const QString QUMediaRatingOrNetRatingKey = QStringLiteral("ratingOrNetRating");
inline const QString QUMediaPrimaryDescriptionStringKey = QStringLiteral("primaryDescriptionString");
inline const QString QUMediaCoverImageURLStringForAppleScriptKey = QStringLiteral("coverImageURLStringForAppleScript");
inline const QString QUMediaPrimaryDescriptionAttributedStringKey =
    QStringLiteral("primaryDescriptionAttributedString");
inline const QString QUMediaBestKnownTitleKey = QStringLiteral("bestKnownTitle");
inline const QString QUMediaBestKnownTitleWithMediumTypeKey = QStringLiteral("bestKnownTitleWithMediumType");
inline const QString QUMediaBestAvailableTitleDuringLoadingKey = QStringLiteral("bestAvailableTitleDuringLoading");
inline const QString QUMediaPlainTinyCoverImageDataKey = QStringLiteral("plainTinyCoverImageData");

// Medium types: the values of the "type" attribute.
inline const QString QUBookMediumType = QStringLiteral("Book");
inline const QString QUMovieMediumType = QStringLiteral("Movie");
inline const QString QUMusicMediumType = QStringLiteral("Music");
inline const QString QUSoftwareMediumType = QStringLiteral("Software");
inline const QString QUVideoGameMediumType = QStringLiteral("VideoGame");
inline const QString QUToyMediumType = QStringLiteral("Toy");
inline const QString QUGadgetMediumType = QStringLiteral("Gadget");
inline const QString QUToolMediumType = QStringLiteral("Tool");
inline const QString QUApparelMediumType = QStringLiteral("Apparel");
inline const QString QUiTunesAudiobookMediumType = QStringLiteral("iTunesAudiobook");
inline const QString QUiTunesMovieMediumType = QStringLiteral("iTunesMovie");
inline const QString QUiTunesShowMediumType = QStringLiteral("iTunesShow");
inline const QString QUiTunesAlbumMediumType = QStringLiteral("iTunesAlbum");

inline const QString QUHumanReadableNamesForMediaEntityNamesTable =
    QStringLiteral("humanReadableNamesForMediaEntityNames");
inline const QString QUHumanReadablePluralNamesForMediaEntityNamesTable =
    QStringLiteral("humanReadablePluralNamesForMediaEntityNames");

// A four-character scripting code: the first character in the most
// significant byte.
constexpr quint32 QUFourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
        | quint32(quint8(code[3]));
}

// One item of the user's library (or of a friend's): the catalogue
// attributes of the holder plus what the owner records about the copy they
// have (where it is, whether it is signed, the rating, notes, their own
// description and review), the medium types with their names and scripting
// codes, and undoable edits by UUID.
class QUMedia : public QUAbstractAmazonAttributesHolderManagedObject {
public:
    QUMedia();
    ~QUMedia() override;

    static QString classEntityName() { return QUMediumEntityName; }
    static QString pluralApplescriptContainerObjectiveCAttributeKey() { return QStringLiteral("mediaForAppleScript"); }
    static LibraryModel::EntityClass entityClass();
    // The entity "Medium" below the holder, with both sides of its
    // relationships to the user's synopsis and review when the model has
    // the rich-text entities.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
    // The item's own stored attribute keys.
    static const QStringList& ownAttributeKeys();

    // Types.
    static const QStringList& quindleLibraryNativeMediaTypes();
    static const QStringList& iTunesMediaTypes();
    static const QStringList& mediaTypes();
    static QString humanReadableNameForMediumType(const QString& type);
    // Whether the stored rating takes half stars (it is stored as a
    // fraction); whole stars otherwise.
    static bool ratingAllowsHalfStars();
    // `stars` as the stored rating takes them: whole stars as a whole
    // number, or to the half where halves are stored.
    static QVariant storedRatingForStars(double stars);
    static QString humanReadablePluralNameForMediumType(const QString& type);
    // The attribute keys that matter for items of `types`: one type's list,
    // or the union of several; empty for none.
    static QSet<QString> propertiesRelevantToMediaTypes(const QSet<QString>& types);
    static QSet<QString> mediaTypesRepresentedInMedia(const QList<const QUMedia*>& media);
    static QList<SortDescriptor> defaultSortDescriptors();

    // Scripting class of the item's type; "medium" / 'M3DM' for an item
    // whose type is missing or not native.
    virtual quint32 classCode() const;
    virtual QString className() const;
    virtual bool isDraggableByUser() const { return true; }

    // Undoable edits: empty strings and data are stored as nil, the undo
    // step is named after the attribute. Relationships must not be set
    // this way.
    bool setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo) override;

    // Empty numbers read as the model's "emptyIntValue"/"emptyFloatValue";
    // scripting keys ("...ForAppleScript") the entity lacks read as the
    // list form of the key without the suffix.
    QVariant valueForKey(const QString& key) const override;
    // Not those empty numbers: their nil is read as another value.
    const AttributeDescription* attributeAnsweringKey(const QString& key) const override;
    // Stores the empty value of a numeric attribute (or nil); a scripting
    // key stores it under the key without the suffix.
    void setNilValueForKey(const QString& key) override;
    // Keys the entity has no attribute or relationship for: a scripting key
    // stores a string or a list joined by line feeds under the key without
    // the suffix, and nil as setNilValueForKey does; anything else is
    // dropped, and the drop is logged.
    void setValueForUndefinedKey(const QVariant& value, const QString& key) override;

    // The user's own description, as styled text; null without one.
    const QTextDocument* userSynopsisAttributedString() const;
    // Replaces the user's description; null or empty text removes it.
    void setUserSynopsisAttributedString(const QTextDocument* text);

    // The user's description if it has text, else the catalogue's first
    // synopsis (by order), plain or styled; empty/null without either.
    QString primaryDescriptionString() const;
    const QTextDocument* primaryDescriptionAttributedString() const;
    // A copy of the styled description for a script to edit at will: the
    // item's own text, and the cached one it may come from, stay as they
    // are. Null without a description. The value for the key
    // "primaryDescriptionAttributedStringForAppleScript" holds it as a
    // std::shared_ptr<QTextDocument>.
    std::shared_ptr<QTextDocument> primaryDescriptionAttributedStringForAppleScript() const;

    // The user's rating when set, else the catalogue's (the cache entry's
    // first, then the item's own) raised by 0.1, else 0.
    double ratingOrNetRating() const;
    // Stores the rating rounded to whole stars.
    void setRatingOrNetRating(double rating);

    // Titles: the title, else "created by" the creators, else the catalogue
    // number or EAN; empty when nothing names the item.
    QString bestKnownTitle() const;
    // The same after the type's name ("Book Emma").
    QString bestKnownTitleWithMediumType() const;
    // While a lookup runs: title, else ASIN, else EAN.
    QString bestAvailableTitleDuringLoading() const;

    // The attached address, else for a book with an ISBN or ASIN the
    // catalogue's reader page; an empty URL without either.
    QUrl bestAssociatedURL() const;
    // Opens it (nothing without one); true when it was handed on.
    bool openBestAssociatedURL() const;
    // Shows a file address's folder in the file manager; other addresses
    // do nothing.
    bool revealInFinderBestAssociatedURL() const;

    // The cover's thumbnail; without one, the cover is asked to download
    // its picture and a dashed placeholder (a one-page PDF) stands in.
    QByteArray plainTinyCoverImageData() const;
    static const QByteArray& placeholderTinyCoverImageData();

    // The label of the group the item falls in when a list is sorted by
    // the holder's key path ("Unrated", "★★½", "Yesterday, 09:05 PM"...).
    // Dates are told apart from `now`'s day and year in local time.
    QString sortingLabelStringForKeyPathHolder(const QUMediumKeyPathHolder* holder,
                                               const QDateTime& now = QDateTime::currentDateTime()) const;

    // Nothing the user or the catalogue says about the item yet (its
    // cover and dates do not count).
    bool isEmpty() const;
    // Whether a typed or scanned number designates the item: its ASIN (or
    // the ISBN-13 form of a book's ISBN-10 ASIN, with or without a
    // supplement), its EAN, its object ID or UUID.
    bool matchesNumericIdentifierString(const QString& string) const;
    // The same for a code read from a scan. An item matches by its
    // catalogue number, its EAN, its UUID or its object identifier. A code
    // whose check digit is wrong still finds the user's own item by the
    // rest of its digits: showing what the user has is harmless, unlike
    // looking the wrong number up.
    bool matchesScannedCode(const ScannedCode& code) const;
    // What matching compares: the code's characters without separators,
    // or its text as given when it is no product number (a UUID, an
    // object identifier).
    static QString matchingTextOfScannedCode(const ScannedCode& code);
    // The catalogue number and EAN-13 an item carrying the code would have.
    static QString catalogueNumberForMatching(const ScannedCode& code);
    static QString eanForMatching(const ScannedCode& code);

    // The record an item is published with into a read-only shared
    // library: every attribute that has a value, and the cover's record
    // under "CoverImage" with the picture bytes only for a picture the user
    // dragged in that is small enough to send.
    QVariantMap attributeDictionaryForPublishing() const;
    static constexpr qsizetype LargestPublishedCoverImageDataLength = 80000;

    // The cover's largest known address; empty without a cover.
    QString coverImageURLStringForAppleScript() const;

    // Stores the address normalised: a bare word becomes a web address, an
    // existing path a file URL.
    void setAssociatedURL(const QString& url);
    static QString normalizedAssociatedURL(const QString& url);

    // Text sizes the details view measured, per attribute key; an entry
    // goes as soon as its attribute is about to change. Never stored.
    QVariantMap& sizesForWidthsForAttributeNames() { return sizesForWidthsForAttributeNames_; }
    // When a new item arrived, for the shelf's arrival effect only. Never
    // stored.
    const QDateTime& creationDateForBeamInEffectOnly() const { return creationDateForBeamInEffectOnly_; }
    void setCreationDateForBeamInEffectOnly(const QDateTime& date) { creationDateForBeamInEffectOnly_ = date; }

    // Related objects, through keys (nil where the model lacks the
    // relationship).
    ManagedObject* amazonPerCountryCacheEntry() const;
    ManagedObject* rootShelf() const;
    ManagedObject* loan() const;

    // Ownership: only the user's own items can be edited or deleted;
    // friends', nearby users' and mirrored items are read-only.
    bool isInUsersPersonalLibrary() const;
    bool isEditableByUser() const { return isInUsersPersonalLibrary(); }
    bool isDeletableByUser() const override { return isInUsersPersonalLibrary(); }

    // The catalogue cache entry: links the item to the entry of its own
    // ASIN and country (nothing when it already is); taking an entry over
    // copies its number, country and (unless the user dragged a cover in)
    // its cover, without undo.
    void reconnectWithOurInnerAmazonPerCountryCacheEntry();
    void setCountryCodeAndAsinWithAmazonPerCountryCacheEntry(ManagedObject* entry);

    // Refreshing from the catalogue: each asks the document's lookup helper
    // for a job and answers whether one was queued. By catalogue number, by
    // EAN, by title and creators, or by the first of these the item has.
    bool refreshDetailsUsingASIN();
    bool refreshDetailsUsingEAN();
    bool refreshDetailsUsingTitle();
    bool refreshDetailsUsingBestMethod();
    // Replaces the catalogue data of one of the user's own items with the
    // catalogue's answer for its number.
    bool overwriteDetailsUsingASIN();

    // Custom covers, with undo. True when something changed.
    bool setCustomCoverFromImageURL(const QUrl& url, const QByteArray& data);
    bool removeCustomCover();

    // Delete with undo: the loan first, then the item with its cover,
    // then its own texts and its catalogue entry. Undo puts the item back
    // in the user's library and on the shelves it was on.
    bool userRequestsDelete() override;
    // Undo re-insertion: the item from its record, back in the user's
    // library and linked to its catalogue entry, then a save.
    static QUMedia* insertManagedObjectWithAttributeDictionary(const QVariantMap& record, LibraryServices* document);
    // A new item added to the library from this one.
    QUMedia* copy();

    // Scripting: the cover's address, settable for the user's own items to
    // a readable picture file or an address of a picture (no undo).
    void setCoverImageURLStringForAppleScript(const QString& urlString);
    // Scripting: "refetch" refreshes the item by the best method and saves.
    void handleRefetchScriptCommand();
    // Scripting: a library command sent to the item runs with the item as
    // its direct parameter; the command's answer.
    QVariant handleLibraryScriptCommand(ScriptCommand& command);
    // Scripting: the shelves that list the item in the source list's order,
    // and of those the user's own shelves.
    QList<QUShelf*> shelvesForAppleScript() const;
    QList<QUShelf*> userShelvesForAppleScript() const;

    QVariantMap attributeDictionary() const override;
    DeletionRecord deletionRecord() const override;
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    void willChangeValueForKey(const QString& key) override;
    // A change of a value a stored sort key is made of updates that key
    // before anyone hears of the change.
    void didChangeValueForKey(const QString& key) override;
    // Sets the values as one change (a row of an import, all the values of
    // a new item): the stored sort keys they are made of are worked out
    // once all are in, rather than again at each value, and only then is
    // anyone told of each change.
    // `sortKeys`, worked out ahead from the same values, stand in for
    // working them out here and again before the save, as long as the
    // item's values are what they were worked out from.
    void setValuesForKeysTogether(const QVariantMap& values, const QUMediaSortKeys::Prepared* sortKeys = nullptr);
    // The stored sort keys are put in line once more: values set without
    // notification (undo of a stored value, a record read in) count too.
    void willSave() override;

private:
    const QURichTextContainerManagedObject* firstCatalogueSynopsis() const;
    // Asks the lookup helper of the item's document for a job; true when
    // one was queued.
    bool queueLookup(const QString& fetchKeyName, const QString& fetchType);
    // A new cover the user dragged in, assigned to the item.
    QUCoverImageManagedObject* insertDraggedInCover();
    // The undo that puts `coverUUID` back as the item's cover.
    void registerCoverUndo(const QString& coverUUID);
    // What re-inserting an item from its record adds: the user's library,
    // the catalogue entry, the shelves the item was on, a save.
    static void finishInsertion(const QString& uuidString, const QStringList& shelfUUIDs, LibraryServices* document);

    QVariantMap sizesForWidthsForAttributeNames_;
    QDateTime creationDateForBeamInEffectOnly_;
    // While values are set together: the keys changed so far, told once
    // all are in.
    std::optional<QStringList> heldChanges_;
    // The stored sort keys given ready by setValuesForKeysTogether(), until
    // the save they spare working out again.
    std::shared_ptr<const QUMediaSortKeys::Prepared> preparedSortKeys_;
};
