#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <mutex>
#include <vector>

class AttributeDescription;
class EntityDescription;
class KeyValueCoding;
class ManagedObject;
class QUImageHolder;

// How the cover of one physical format is drawn on the shelf: the template
// image that frames the cover art, where in it the art goes, whether the
// art is cropped or padded, the real-world size and the corner radius.
// There is one shared, immutable object per format number, made on first
// use and never freed; any thread may read it.
//
// The table of formats and their templates is the resource
// ":/covers/templates.json" (the file the templates are drawn from); the
// rules that recognise an item's format are the property list
// ":/formats/localizedRecognizedStringsToStandardizedPhysicalFormats.plist".
class QUCoverDrawingInformationByPhysicalFormat {
public:
    // Format numbers; 0 when no rule recognises the item.
    enum PhysicalFormat : int {
        NoPhysicalFormat = 0,
        Hardcover = 1,
        Paperback,
        TradePaperback,
        MassMarketPaperback,
        ComicBook,
        AudioBook,
        HDDVDBox,
        BlurayBox,
        DVD,
        VHSTape,
        LaserDisc,
        CDJewelCase,
        CDPaperCase,
        CassetteTape,
        VinylRecordSevenInch,
        VinylRecordTenInch,
        VinylRecordTwelveInch,
        NintendoCartridge,
        FamicomCartridge,
        N64Cartridge,
        GameboyAdvanceBox,
        GameboyDSBox,
        WiiBox,
        SegaSaturnBox,
        Sega32XBox,
        SegaCDJewelCase,
        SonyPSPBox,
        SonyPS3Box,
        XBoxBox,
        XBox360Box,
        NeoGeoCartridge,
        SmallSoftwareBox,
        LargeSoftwareBox,
        UnborderedItem,
        FlatItem,
        PolaroidPictureOfItem,
        iTunesCDJewelCase,
    };
    static constexpr int LastPhysicalFormat = iTunesCDJewelCase;

    static inline const QString ResultingPhysicalFormatKey = QStringLiteral("resultingPhysicalFormat");
    static inline const QString RulesResourcePath =
        QStringLiteral(":/formats/localizedRecognizedStringsToStandardizedPhysicalFormats.plist");

    // The drawing information of the holder's format, never null (format
    // 0's when nothing is recognised). The holder's "type" picks the list of
    // rules; each rule names key paths of the holder and a text that the
    // value there must contain, ignoring case; the first rule whose texts
    // are all found wins.
    static const QUCoverDrawingInformationByPhysicalFormat*
    coverDrawingInformationForAbstractAmazonAttributesHolder(const KeyValueCoding& holder);
    // The same for a managed object, known as one without asking.
    static const QUCoverDrawingInformationByPhysicalFormat*
    coverDrawingInformationForAbstractAmazonAttributesHolder(const ManagedObject& holder);
    // The drawing information of a format number; numbers without a format
    // get format 0's.
    static const QUCoverDrawingInformationByPhysicalFormat*
    coverDrawingInformationForPhysicalFormat(int physicalFormat);
    // The number of a format name ("DVD", "VinylRecordSevenInch", ...), 0
    // for a name that is not one.
    static int physicalFormatForName(const QString& name);

    // The largest real-world size the shelf allows for: 11 × 11 inches.
    static QSizeF maximumRealWorldSize() { return QSizeF(11.0, 11.0); }

    int physicalFormat() const { return physicalFormat_; }
    // Empty for formats drawn without a template (34 and 35).
    const QString& coverImageName() const { return coverImageName_; }
    // The template's holder, or nullptr without a template or when the
    // template fails to load.
    QUImageHolder* coverImageHolder() const;
    bool automaticallyCropCoverArt() const { return automaticallyCropCoverArt_; }
    bool padImageToFitCoverImageBounds() const { return padImageToFitCoverImageBounds_; }
    // Width and height in inches; where the table leaves the width open it
    // follows from the template's aspect.
    QSizeF realWorldSize() const;
    // Where the cover art goes, in the template image's pixels with the
    // origin at its top left (as QImage and QPainter count). The whole
    // template when the table gives no bounds. Without a template image
    // (none named, or it fails to load) the table's rectangle as stored.
    QRectF coverImageBounds() const;
    // In the template's pixels; 0 for square corners.
    float coverCornerRadius() const { return coverCornerRadius_; }

    QUCoverDrawingInformationByPhysicalFormat(const QUCoverDrawingInformationByPhysicalFormat&) = delete;
    QUCoverDrawingInformationByPhysicalFormat& operator=(const QUCoverDrawingInformationByPhysicalFormat&) = delete;

    struct Row;

private:
    explicit QUCoverDrawingInformationByPhysicalFormat(const Row& row);
    void completeFromTemplate() const;

    int physicalFormat_ = 0;
    QString coverImageName_;
    bool automaticallyCropCoverArt_ = false;
    bool padImageToFitCoverImageBounds_ = false;
    float coverCornerRadius_ = 0;

    // Completed from the template on first use, once, by whichever thread
    // asks first.
    mutable std::once_flag templateOnce_;
    mutable QUImageHolder* coverImageHolder_ = nullptr;
    mutable QSizeF realWorldSize_;
    // As stored in the table: origin at the template's bottom left.
    mutable QRectF storedBounds_;
    mutable QRectF coverImageBounds_;
};

// Recognises the physical formats of many holders in a row, as
// coverDrawingInformationForAbstractAmazonAttributesHolder() does one's.
// The rules read a few keys of every holder; of a managed object whose
// entity stores such a key as text, the attribute is found once per entity
// and its stored value read, which spares every item the walk through
// derived keys and the classes' own readings of empty values. Other
// holders, derived keys and longer key paths are read by key-value coding.
// While one lives, coverDrawingInformationForAbstractAmazonAttributesHolder()
// on its thread (and so every holder's coverDrawingInformation()) goes
// through it: a view that takes the sizes of many items opens one for the
// pass. For one such pass on one thread, as a local: the entities of the
// objects it is given must outlive it.
class PhysicalFormatRecogniser {
public:
    PhysicalFormatRecogniser();
    ~PhysicalFormatRecogniser();
    PhysicalFormatRecogniser(const PhysicalFormatRecogniser&) = delete;
    PhysicalFormatRecogniser& operator=(const PhysicalFormatRecogniser&) = delete;

    // 0 when no rule recognises the holder.
    int physicalFormat(const KeyValueCoding& holder);
    int physicalFormat(const ManagedObject& object);
    // Never null.
    const QUCoverDrawingInformationByPhysicalFormat* coverDrawingInformation(const KeyValueCoding& holder);
    const QUCoverDrawingInformationByPhysicalFormat* coverDrawingInformation(const ManagedObject& object);

private:
    struct EntityKeys {
        const EntityDescription* entity = nullptr;
        // By the rules' key paths; null where key-value coding reads.
        std::vector<const AttributeDescription*> attributes;
    };
    const EntityKeys& keysOf(const EntityDescription* entity);
    // `object` is `holder` when it is a managed object, else null.
    int recognise(const KeyValueCoding& holder, const ManagedObject* object);

    std::vector<EntityKeys> entities_;
    PhysicalFormatRecogniser* outer_ = nullptr;
};
