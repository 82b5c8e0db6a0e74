#pragma once

#include "ImageReadLimits.h"
#include "LibraryModel.h"
#include "QUAbstractManagedObject.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class HttpLoader;
struct HttpResult;
class QUColorList;

inline const QString QUCoverImageEntityName = QStringLiteral("CoverImage");
inline const QString QUCoverImageLargeImageURLAttributeKey = QStringLiteral("largeImageURL");
inline const QString QUCoverImageMediumImageURLAttributeKey = QStringLiteral("mediumImageURL");
inline const QString QUCoverImageSmallImageURLAttributeKey = QStringLiteral("smallImageURL");
inline const QString QUCoverImageIsCoverImageDraggedInAttributeKey = QStringLiteral("isCoverImageDraggedIn");
inline const QString QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey =
    QStringLiteral("userSpecifiedTrapezoidVector");
inline const QString QUCoverImageAreaOfInterestRectangularVectorAttributeKey =
    QStringLiteral("areaOfInterestRectangularVector");
inline const QString QUCoverImageCommonColorsAttributeKey = QStringLiteral("commonColorsCompositeString");
inline const QString QUCoverImageFancyColorsAttributeKey = QStringLiteral("fancyColorsCompositeString");
inline const QString QUCoverImageAllColorsAttributeKey = QStringLiteral("allColorsCompositeString");
inline const QString QUCoverImageLargestImageWidthInPixelsAttributeKey = QStringLiteral("largestImageWidthInPixels");
inline const QString QUCoverImageLargestImageHeightInPixelsAttributeKey = QStringLiteral("largestImageHeightInPixels");
inline const QString QUCoverImageTinyCoverGifAttributeKey = QStringLiteral("tinyCoverGif");
inline const QString QUCoverImageLazyCoverImageDataRelationshipKey = QStringLiteral("lazyCoverImageData");
// The holders (items, catalogue cache entries, recommendations) showing the
// cover: the to-many inverse of the holders' to-one "coverImage". Of the
// holder entity and this one, the one defined second adds both sides.
inline const QString QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey =
    QStringLiteral("abstractAmazonAttributesHolders");
inline const QString QUCoverLazyCoverImageDataTransientAttributeKey = QStringLiteral("plainCoverImageData");

// The picture of one product, shared by every holder that shows it: where
// it can be downloaded, its bytes in a record loaded only when needed, a
// tiny JPEG 2000 thumbnail, its pixel size, the rectangle that holds the
// product, and the product's dominant colours by name. It downloads its
// picture when asked. Main thread only.
class QUCoverImageManagedObject : public QUAbstractManagedObject {
public:
    QUCoverImageManagedObject();
    ~QUCoverImageManagedObject() override;

    static QString classEntityName() { return QUCoverImageEntityName; }
    static LibraryModel::EntityClass entityClass();
    // Defines "CoverImage" and "LazyCoverImageData" with the relationship
    // between them.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    bool isAutomaticallyDeleted() const override { return true; }
    QVariantMap attributeDictionary() const override;

    // The picture's bytes. Setting empty data counts as nil; setting the
    // bytes already held does nothing. A new picture is analysed at once
    // (thumbnail, size, area of interest, colours); bytes that are not a
    // readable picture are ignored, and the cover keeps the picture it has.
    QByteArray plainCoverImageData() const;
    void setPlainCoverImageData(const QByteArray& data);

    // Common colours, a linefeed, fancy colours; null when both are empty.
    QString allColorsCompositeString() const;
    // The area of interest as a rectangle; the zero rectangle without one.
    QRectF areaOfInterestBounds() const;
    // The vectors as keyed-archive data (empty without a vector); setting
    // data that does not decode clears the vector.
    QByteArray areaOfInterestRectangularVectorKeyedUnarchiveData() const;
    void setAreaOfInterestRectangularVectorKeyedUnarchiveData(const QByteArray& data);
    QByteArray userSpecifiedTrapezoidVectorKeyedUnarchiveData() const;
    void setUserSpecifiedTrapezoidVectorKeyedUnarchiveData(const QByteArray& data);

    // Exactly one holder shows the cover and it is a recommendation.
    bool holderIsRecommendation() const;
    // Whether a client copying the cover should carry its bytes rather than
    // its object ID, because the stored copy is not current.
    bool clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID() const;

    // Starts downloading the picture from the first address it has (large
    // first; small first for a recommendation's cover). True when a
    // download was started or requested. An address is not tried again
    // after it failed for a lasting reason (a bad address, an answer other
    // than 2xx, bytes that are no picture) while the object lives.
    bool createConnectionToLoadCoverImageFromNet();
    bool isLoadingCoverImage() const;
    QString attemptedToLoadImageAtURLString() const { return attemptedToLoadImageAtURLString_; }

    // Asked for the picture of a library item on a nearby shared library
    // when the cover has no address: given the item, true when it asked.
    // Installed by the sharing code; without it nothing is asked.
    using NetworkedFriendImageRequester = std::function<bool(ManagedObject* medium)>;
    static void setNetworkedFriendImageRequester(NetworkedFriendImageRequester requester);

    // How large a picture we agree to decode.
    static ImageReadLimits imageReadLimits();

    // Colour names.
    static std::shared_ptr<const QUColorList> commonColorList();
    static QList<std::shared_ptr<const QUColorList>> fancyColorLists();
    // The common (limited) or fancy name of a colour; null for an invalid
    // colour.
    static QString closestColorToColor(const QColor& color, bool useLimitedColorList);
    struct DominantColors {
        QStringList colors;  // fancy names, most frequent first
        QStringList commonColors;  // common names, most frequent first
    };
    // The dominant colours of a picture; nullopt when the bytes are empty
    // or no picture. The same picture always gives the same names.
    static std::optional<DominantColors> determineDominantColorsForPlainCoverImageData(const QByteArray& data);
    static std::optional<DominantColors> determineDominantColorsForImage(const QImage& image);

    void willTurnIntoFault() override;
    void didSave() override;

private:
    // What a new picture (nullopt: none) makes: thumbnail, size, area of
    // interest and colours.
    void plainCoverHasChanged(const std::optional<QImage>& image);
    bool startConnectionToURLString(const QString& urlString);
    void connectionFinished(const HttpResult& result);
    void dropConnection(bool fromItsSignal);
    QByteArray vectorArchiveData(const QString& key) const;
    void setVectorFromArchiveData(const QByteArray& data, const QString& key);

    std::unique_ptr<HttpLoader> imageURLConnection_;
    QString attemptedToLoadImageAtURLString_;
    mutable QString allColorsCompositeString_;
    mutable bool allColorsCached_ = false;
};
