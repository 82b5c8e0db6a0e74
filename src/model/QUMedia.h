#pragma once

#include "LibraryModel.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QTextDocument;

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
    // Stores the empty value of a numeric attribute (or nil).
    void setNilValueForKey(const QString& key);
    // Keys the entity has no attribute or relationship for: a scripting key
    // stores a string or a list joined by line feeds under the key without
    // the suffix; anything else is dropped, and the drop is logged.
    void setValueForUndefinedKey(const QVariant& value, const QString& key);

    // The user's own description, as styled text; null without one.
    const QTextDocument* userSynopsisAttributedString() const;
    // Replaces the user's description; null or empty text removes it.
    void setUserSynopsisAttributedString(const QTextDocument* text);

    // The user's description if it has text, plain or styled; empty/null
    // otherwise.
    QString primaryDescriptionString() const;
    const QTextDocument* primaryDescriptionAttributedString() const;

    // The user's rating when set, else the catalogue's raised by 0.1, else 0.
    double ratingOrNetRating() const;
    // Stores the rating rounded to whole stars.
    void setRatingOrNetRating(double rating);

    // The cover's largest known address; empty without a cover.
    QString coverImageURLStringForAppleScript() const;

    // Stores the address normalised: a bare word becomes a web address, an
    // existing path a file URL.
    void setAssociatedURL(const QString& url);
    static QString normalizedAssociatedURL(const QString& url);

    // Text sizes the details view measured, per attribute key; an entry
    // goes as soon as its attribute is about to change. Never stored.
    QVariantMap& sizesForWidthsForAttributeNames() { return sizesForWidthsForAttributeNames_; }

    QVariantMap attributeDictionary() const override;
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    void willChangeValueForKey(const QString& key) override;

private:
    QVariantMap sizesForWidthsForAttributeNames_;
};
