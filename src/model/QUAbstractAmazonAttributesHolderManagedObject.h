#pragma once

#include "QUAbstractManagedObject.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QUrl;

class QUCoverDrawingInformationByPhysicalFormat;
class QUMedia;
class SortDescriptor;

inline const QString QUAbstractAmazonAttributesHolderEntityName = QStringLiteral("AbstractAmazonAttributesHolder");
// The holder's side of the cover relationship (the cover's side is in
// QUCoverImageManagedObject.h).
inline const QString QUAbstractAmazonAttributesHolderCoverImageRelationshipKey = QStringLiteral("coverImage");

inline const QString QUMediaStringRepresentingToManyRelationshipAttributeKeySuffix = QStringLiteral("CompositeString");
inline const QString QUMediaStringRepresentingToOneRelationshipAttributeKeySuffix = QStringLiteral("SingularString");
inline const QString QUMediaForSortingAttributeKeySuffix = QStringLiteral("ForSorting");

inline const QString QUMediaCoverDrawingInformationTransientAttributeKey = QStringLiteral("coverDrawingInformation");
inline const QString QUAbstractAmazonAttributesHolderFancyCoverSmallImageAttributeKey =
    QStringLiteral("fancyCoverImageSmall");
inline const QString QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey =
    QStringLiteral("widthLengthHeightString");
inline const QString QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey = QStringLiteral("realWorldSizeInInches");
inline const QString QUAbstractAmazonAttributesHolderPlainCoverImageDataKey = QStringLiteral("plainCoverImageData");
inline const QString QUAbstractAmazonAttributesHolderPlaceholderCoverImageKey =
    QStringLiteral("placeholderCoverImageRef");
inline const QString QUAbstractAmazonAttributesHolderFancyCoverImageForListsKey =
    QStringLiteral("fancyCoverImageForLists");
inline const QString QUAbstractAmazonAttributesHolderFancyCoverImageForDetailsSynopsesTabKey =
    QStringLiteral("fancyCoverImageForDetailsSynopsesTab");

// The user info keys of numeric attributes: what an empty value reads as.
inline const QString QUUserInfoEmptyIntValueAttributeKey = QStringLiteral("emptyIntValue");
inline const QString QUUserInfoEmptyFloatValueAttributeKey = QStringLiteral("emptyFloatValue");
// Marks an attribute the exporters offer (what the details show, not
// identities or bookkeeping); only its presence counts. User info stays
// out of the model's version hash.
inline const QString QUUserInfoExportableAttributeKey = QStringLiteral("exportable");

// Everything the online catalogue says about one product, shared by the
// library item, the catalogue's per-country answer and its recommendations:
// the catalogue attributes with their normalising setters, the cover, the
// box size as text, the drawing information of the physical format, and the
// keys that sort the product the way a collector expects.
class QUAbstractAmazonAttributesHolderManagedObject : public QUAbstractManagedObject {
public:
    QUAbstractAmazonAttributesHolderManagedObject();
    ~QUAbstractAmazonAttributesHolderManagedObject() override;

    static QString classEntityName() { return QUAbstractAmazonAttributesHolderEntityName; }

    // The model's part for this class: the abstract entity with its
    // attributes (and its side of the cover relationship when the cover
    // entity is in the model), then the derived keys and setters.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    // The stored attribute keys of the entity, in table order.
    static const QStringList& attributeKeys();
    // The derived keys the holder answers, sort keys included.
    static QStringList derivedKeys();
    static QStringList sortingKeys();

    // Sort descriptors rewritten to run on the "...ForSorting" keys; the
    // free-text keys compare with numeric search.
    static QList<SortDescriptor>
    forSortingSuffixedSortDescriptorsFromSortDescriptors(const QList<SortDescriptor>& descriptors);

    // Normalising accessors.
    void setEan(const QString& ean);
    void setAsin(const QString& asin);
    QString countryCode() const;
    void setCountryCode(const QString& countryCode);
    static QString normalizedCountryCode(const QString& countryCode);

    // Box size as text, in centimetres where the locale is metric.
    QString widthLengthHeightString() const;
    void setWidthLengthHeightString(const QString& text);
    // The locale the box text is written and read in; QLocale() unless set.
    static void setLocale(const std::optional<QLocale>& locale);
    static QLocale locale();

    // The drawing information of the product's physical format, cached
    // until type, format or platforms change.
    const QUCoverDrawingInformationByPhysicalFormat* coverDrawingInformation() const;

    // The cover's picture; a cover without one is asked to download it
    // first. Empty without a cover.
    QByteArray plainCoverImageData() const;
    // The placeholder picture of the product's type ("<type>_placeholderCover"),
    // a null image without a type or when there is none.
    QImage placeholderCoverImage() const;

    // How large the product is in the real world, in inches: from the box
    // dimensions that match the cover picture's proportions (books and
    // boxes), on a logarithmic scale of the largest box side (free-standing
    // items), or the physical format's usual size. Neither side exceeds 13
    // inches. Computed once and kept until one of its inputs changes.
    QSizeF realWorldSizeInInches() const;
    // The cover drawn as the product looks: the picture (or the type's
    // placeholder on black) cropped to fill the frame of the physical
    // format's template, with rounded corners where the format has them and
    // a soft shadow around the whole. Exactly `size` pixels (rounded); a
    // null image for an empty size or one above 4096 pixels on a side.
    QImage fancyCoverImageWithSize(const QSizeF& size) const;
    // The fancy cover at the real-world proportions, its longer side
    // `length` pixels; null without a real-world size.
    QImage fancyCoverImageWithMaximumSideLengthInPixels(double length) const;

    // What drawing the fancy cover takes, read from the product on its
    // context's thread, so that the drawing itself (decoding, cropping,
    // the shadow's blur) can run on any thread.
    struct FancyCoverSketch {
        // Pixels; empty draws nothing.
        QSize size;
        // The cover's encoded picture; empty for the placeholder.
        QByteArray pictureData;
        QImage placeholder;
        bool removesWhiteBackground = false;
        // Cropped to this when the picture is larger; empty for none.
        QRect areaOfInterest;
        // The physical format's template over the picture, with where the
        // picture goes in the template's own pixels.
        QImage frame;
        QSizeF frameSize;
        QRectF pictureBoundsInFrame;
        double cornerRadius = 0;
    };
    FancyCoverSketch fancyCoverSketchWithSize(const QSizeF& size) const;
    FancyCoverSketch fancyCoverSketchWithMaximumSideLengthInPixels(double length) const;
    // The picture fancyCoverImageWithSize() gives for the sketch's product;
    // thread-safe.
    static QImage drawFancyCover(const FancyCoverSketch& sketch);
    QImage fancyCoverImageSmall() const { return fancyCoverImageWithMaximumSideLengthInPixels(100); }
    QImage fancyCoverImageForLists() const { return fancyCoverImageWithMaximumSideLengthInPixels(48); }
    QImage fancyCoverImageForDetailsSynopsesTab() const { return {}; }

    // A new library item with this product's catalogue attributes and
    // cover, owned by the user's library, bought now, linked to its
    // catalogue answer, and taken back by one undo ("Add \"title\"").
    // Null, with nothing changed, when the product has no type or is not in
    // a document's library context.
    QUMedia* mediumFromAddingThisToLibrary();
    // The action behind "add to library": the new item, then a lookup that
    // refreshes it by its catalogue number, a save, and the item selected
    // in the window with its title read aloud. Nothing without a type.
    void addToMainLibrary();

    // Sort keys.
    QString titleForSorting() const;
    QString seriesSingularStringForSorting() const;
    QString creatorsCompositeStringForSorting() const;
    QString peopleLastNameFirstForSorting(const QString& key) const;
    QVariant priceForSorting(const QString& key) const;
    QVariant libraryOfCongressCallNumberForSorting() const;

    QString stringValue(const QString& key) const;

    // The product's page at a public catalogue (Open Library, MusicBrainz,
    // UPCitemdb), by its numbers; null when none knows it. This is the link
    // given to other people: never the catalogue service this computer
    // talks to.
    QString publicPageURL() const;
    // A public catalogue's search for the works of a creator or a title of
    // the product's medium type; null for empty words.
    QString publicURLForCreator(const QString& creator) const;
    QString publicURLForTitle(const QString& title) const;

    // Catalogue pages of the product, opened in the user's browser: its
    // public page, else a search for its title. The opener answers whether
    // the address could be opened.
    void viewOnAmazon() const;
    void buyOnAmazon() const;
    void viewOnAmazonWorksOfSingleCreatorString(const QString& creator) const;
    void viewOnAmazonUsingTitleString(const QString& title) const;
    using URLOpener = std::function<bool(const QUrl& url)>;
    // Replaces the browser (tests); an empty opener goes back to it.
    static void setURLOpener(URLOpener opener);
    // Opens `url` with the opener (the user's browser or file viewer);
    // false for an empty or invalid address or when it cannot be opened.
    static bool openURL(const QUrl& url);

    // A key ending in "ForSorting" that the holder has no own key for reads
    // as the key without the suffix.
    QVariant valueForKey(const QString& key) const override;

    QVariantMap attributeDictionary() const override;
    bool userRequestsDelete() override;
    void willTurnIntoFault() override;
    // A change of type, format or platforms drops the cached drawing
    // information, a change of the box, the cover's size or the drawing
    // information the cached real-world size (their observers hear of it
    // through the derived keys).
    void didChangeValueForKey(const QString& key) override;

protected:
    // The holder's record (UUID, every attribute, the cover) as the parts
    // undo keeps.
    DeletionRecord holderRecord() const;

private:
    // The keys that reach the cover, and the colour sort keys of the cover
    // entity, when the model has it.
    static void registerCoverKeys(ManagedObjectModel& model);

    mutable const QUCoverDrawingInformationByPhysicalFormat* cachedCoverDrawingInformation_ = nullptr;
    // Zero while not computed.
    mutable float cachedRealWorldWidthInInches_ = 0;
    mutable float cachedRealWorldHeightInInches_ = 0;
};
