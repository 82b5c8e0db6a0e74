#pragma once

#include "QUAbstractManagedObject.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QUrl;

class QUCoverDrawingInformationByPhysicalFormat;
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
inline const QString QUAbstractAmazonAttributesHolderPlaceholderCoverImageKey = QStringLiteral("placeholderCoverImageRef");

// The user info keys of numeric attributes: what an empty value reads as.
inline const QString QUUserInfoEmptyIntValueAttributeKey = QStringLiteral("emptyIntValue");
inline const QString QUUserInfoEmptyFloatValueAttributeKey = QStringLiteral("emptyFloatValue");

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
    static QList<SortDescriptor> forSortingSuffixedSortDescriptorsFromSortDescriptors(
        const QList<SortDescriptor>& descriptors);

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

    // Sort keys.
    QString titleForSorting() const;
    QString seriesSingularStringForSorting() const;
    QString creatorsCompositeStringForSorting() const;
    QString peopleLastNameFirstForSorting(const QString& key) const;
    QVariant priceForSorting(const QString& key) const;
    QVariant libraryOfCongressCallNumberForSorting() const;

    QString stringValue(const QString& key) const;

    // Catalogue pages of the product, opened in the user's browser. The
    // opener answers whether the address could be opened.
    void viewOnAmazon() const;
    void buyOnAmazon() const;
    void viewOnAmazonWorksOfSingleCreatorString(const QString& creator) const;
    void viewOnAmazonUsingTitleString(const QString& title) const;
    using URLOpener = std::function<bool(const QUrl& url)>;
    // Replaces the browser (tests); an empty opener goes back to it.
    static void setURLOpener(URLOpener opener);

    // A key ending in "ForSorting" that the holder has no own key for reads
    // as the key without the suffix.
    QVariant valueForKey(const QString& key) const override;

    QVariantMap attributeDictionary() const override;
    bool userRequestsDelete() override;
    void willTurnIntoFault() override;
    // A change of type, format or platforms drops the cached drawing
    // information (its observers hear of it through the derived key).
    void didChangeValueForKey(const QString& key) override;

private:
    // The keys that reach the cover, and the colour sort keys of the cover
    // entity, when the model has it.
    static void registerCoverKeys(ManagedObjectModel& model);

    mutable const QUCoverDrawingInformationByPhysicalFormat* cachedCoverDrawingInformation_ = nullptr;
};
