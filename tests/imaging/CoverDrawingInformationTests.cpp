/*
 * Holds the physical item formats to a table of expected sizes, template names and cover windows,
 * and checks how a format is chosen from an item's attributes. kFormats is the shared reference:
 * one test walks it against the lookup by number, another against templates freshly drawn by the
 * generator script. The picking test wraps attribute maps in FakeHolder and expects format 0 when
 * nothing fits. Format objects are compared by address in several places, because a number has to
 * lead to the same shared object on each request, from whichever thread it comes.
 */
#include "KeyValueCoding.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUImageHolder.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Info = QUCoverDrawingInformationByPhysicalFormat;

namespace {

// An item seen only through its attribute values.
class FakeHolder : public KeyValueCoding {
public:
    explicit FakeHolder(QVariantMap values) : values_(std::move(values)) { }
    // A key that is not in the map gives an invalid QVariant, which is how the "no type" case
    // differs from the "empty type" one.
    QVariant valueForKey(const QString& key) const override { return values_.value(key); }

private:
    QVariantMap values_;
};

constexpr float kDerived = -1;  // the width follows from the template
// Marks a row whose cover art fills the entire template. The negative size cannot be a real
// window, so the test compares against this value before it does arithmetic with a row's
// rectangle.
const QRectF kWhole(-1, -1, -1, -1);

// What one format is expected to report. A null name skips the lookup by name, and a null
// templateName means the format has no template image, which leaves bottomLeftBounds unused.
struct FormatRow {
    int number;
    const char* name;
    const char* templateName;
    bool crop;
    bool pad;
    // Either a fixed width in the same unit as height, or kDerived. The comparison with kDerived
    // is exact, which works because -1 has an exact float value.
    float width;
    float height;
    QRectF bottomLeftBounds;  // as measured from the template's bottom left
    float radius;
};

// One row for each number from 0 to 37, in order. Several rows share a template and differ in size
// alone: Record, for instance, serves both the 5.0 high CDPaperCase and the 11.0 high LaserDisc.
const FormatRow kFormats[] = {
    {0, nullptr, "unknownbox", false, false, kDerived, 9.0f, kWhole, 5},
    {1, "Hardcover", "hardback", false, false, kDerived, 9.5f, kWhole, 0},
    {2, "Paperback", "softBack", false, false, kDerived, 8.0f, kWhole, 0},
    {3, "TradePaperback", "softBack", false, false, kDerived, 8.5f, kWhole, 0},
    {4, "MassMarketPaperback", "massMarket", false, false, kDerived, 7.0f, kWhole, 0},
    {5, "ComicBook", "softBack", false, false, kDerived, 10.32f, kWhole, 0},
    {6, "AudioBook", "CDCover", false, true, kDerived, 5.0f, {17, 2, 205, 205}, 0},
    {7, "HDDVDBox", "HDDVD", true, false, kDerived, 6.8f, {0.5, 0.5, 293, 378}, 12},
    {8, "BlurayBox", "Bluray", true, false, kDerived, 6.8f, {0.5, 0.5, 293, 378}, 12},
    {9, "DVD", "DVD", false, false, kDerived, 7.5f, {1, 12, 228, 317}, 0},
    {10, "VHSTape", "VHS", false, false, 4.25f, 7.75f, {2, 1, 226, 343}, 2},
    {11, "LaserDisc", "Record", false, true, kDerived, 11.0f, kWhole, 0},
    {12, "CDJewelCase", "CDCover", false, false, kDerived, 5.0f, {17, 2, 205, 205}, 0},
    {13, "CDPaperCase", "Record", false, false, kDerived, 5.0f, kWhole, 0},
    {14, "CassetteTape", "cassette", false, false, kDerived, 2.75f, {2, 2, 202, 126}, 0},
    {15, "VinylRecordSevenInch", "Record", false, false, kDerived, 7.0f, kWhole, 0},
    {16, "VinylRecordTenInch", "Record", false, false, kDerived, 9.5f, kWhole, 0},
    {17, "VinylRecordTwelveInch", "Record", false, false, kDerived, 11.0f, kWhole, 0},
    {18, "NintendoCartridge", "Record", false, false, 4.1f, 5.5f, kWhole, 0},
    {19, "FamicomCartridge", "Record", false, false, 3.0f, 5.3f, kWhole, 0},
    {20, "N64Cartridge", "Record", false, false, 7.5f, 5.0f, kWhole, 0},
    {21, "GameboyAdvanceBox", "Record", false, false, 5.0f, 5.0f, kWhole, 0},
    {22, "GameboyDSBox", "DVD", false, false, 5.5f, 5.0f, {1, 12, 225, 316}, 0},
    {23, "WiiBox", "Wii", false, false, kDerived, 7.5f, {0, 3, 241, 334}, 0},
    {24, "SegaSaturnBox", "cassette", false, false, 5.25f, 8.25f, kWhole, 0},
    {25, "Sega32XBox", "Record", false, false, 5.0f, 7.0f, kWhole, 0},
    {26, "SegaCDJewelCase", "CDCover", false, false, 5.5f, 8.25f, {17, 2, 205, 205}, 0},
    {27, "SonyPSPBox", "DVD", false, false, 4.12f, 7.0f, {0, 12, 228, 317}, 0},
    {28, "SonyPS3Box", "PlayStation3", false, false, kDerived, 6.8f, {0.5, 12, 285, 330}, 0},
    {29, "XBoxBox", "XBox", false, false, kDerived, 7.5f, {0.5, 9, 231, 322}, 0},
    {30, "XBox360Box", "XBox360", false, false, kDerived, 7.5f, {0.5, 9, 231, 322}, 0},
    {31, "NeoGeoCartridge", "Record", false, false, 7.0f, 9.0f, kWhole, 0},
    {32, "SmallSoftwareBox", "Record", false, false, 5.2f, 7.5f, kWhole, 0},
    {33, "LargeSoftwareBox", "Record", false, false, 8.9f, 10.3f, kWhole, 0},
    {34, "UnborderedItem", nullptr, true, false, 8.0f, 8.0f, kWhole, 0},
    {35, "FlatItem", nullptr, true, false, 8.0f, 8.0f, kWhole, 0},
    {36, "PolaroidPictureOfItem", "Polaroid", true, true, kDerived, 5.0f, {20, 154, 597, 580}, 0},
    {37, "iTunesCDJewelCase", "iTunesCDCover", false, false, kDerived, 5.0f, {17, 2, 205, 205}, 0},
};

}  // namespace

// Rows without a template leave the loop early. For the others the template's own pixel size is
// needed to turn the table's rectangle and derived width into expected values.
TEST(PhysicalFormats, EveryFormatHasItsRowTemplateAndBounds)
{
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE("format " + std::to_string(row.number));
        const Info* info = Info::coverDrawingInformationForPhysicalFormat(row.number);
        // An ASSERT ends the test here, since the following lines dereference the pointer; the
        // EXPECT checks let the remaining rows run.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->physicalFormat(), row.number);
        if (row.name) {
            EXPECT_EQ(Info::physicalFormatForName(QString::fromLatin1(row.name)), row.number);
        }
        EXPECT_EQ(info->automaticallyCropCoverArt(), row.crop);
        EXPECT_EQ(info->padImageToFitCoverImageBounds(), row.pad);
        EXPECT_EQ(info->coverCornerRadius(), row.radius);
        // The row's float is widened rather than written as a double: 10.32f becomes a double
        // slightly off 10.32, and a literal 10.32 would not match within the few rounding steps
        // allowed.
        EXPECT_DOUBLE_EQ(info->realWorldSize().height(), double(row.height));

        // Without a template there is no aspect ratio and no window, so the size is a fixed 8 by 8
        // and the bounds stay a default rectangle. The checks below need a holder and are skipped.
        if (!row.templateName) {
            EXPECT_TRUE(info->coverImageName().isEmpty());
            EXPECT_EQ(info->coverImageHolder(), nullptr);
            EXPECT_EQ(info->realWorldSize(), QSizeF(8.0, 8.0));
            EXPECT_EQ(info->coverImageBounds(), QRectF());
            continue;
        }
        EXPECT_EQ(info->coverImageName(), QString::fromLatin1(row.templateName));
        const QUImageHolder* holder = info->coverImageHolder();
        ASSERT_NE(holder, nullptr) << row.templateName << " is missing from the resources";
        ASSERT_FALSE(holder->image().isNull());
        // imageSize() and the decoded picture must agree, because the bounds below are computed
        // from the first and then used to address pixels in the second.
        EXPECT_EQ(holder->image().size(), holder->imageSize().toSize());
        EXPECT_TRUE(holder->image().hasAlphaChannel()) << "a template lets the cover art show through";

        const QSizeF templateSize = holder->imageSize();
        const QRectF bounds = info->coverImageBounds();
        EXPECT_FALSE(bounds.isEmpty());
        // A window reaching past the template's edge would place cover art where there is no frame
        // around it.
        EXPECT_TRUE(QRectF(QPointF(0, 0), templateSize).contains(bounds))
            << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height() << " in "
            << templateSize.width() << "x" << templateSize.height();
        if (row.bottomLeftBounds == kWhole) {
            EXPECT_EQ(bounds, QRectF(QPointF(0, 0), templateSize));
        } else {
            // Measured from the bottom in the table, from the top in images.
            const QRectF& b = row.bottomLeftBounds;
            // Only y changes in the flip: the distance from the top is the height less the bottom
            // margin less the window's height. In a template 340 high, the DVD row {1, 12, 228,
            // 317} would start at y = 340 - 12 - 317 = 11.
            EXPECT_EQ(bounds, QRectF(b.x(), templateSize.height() - b.y() - b.height(), b.width(), b.height()));
            // The template's window is where the table says: the art shows
            // through in its middle.
            const QPoint middle = bounds.center().toPoint();
            // Alpha runs from 0 to 255, so a value below 128 means the middle of the window is
            // less than half opaque. Rows marked kWhole do not get this check.
            EXPECT_LT(qAlpha(holder->image().pixel(middle)), 128) << "at " << middle.x() << "," << middle.y();
        }

        // A derived width keeps the template's proportions: height times template width over
        // template height. A format 9 high with a 200 by 300 template would be 6 wide.
        const float expectedWidth =
            row.width == kDerived ? row.height * float(templateSize.width()) / float(templateSize.height()) : row.width;
        // Compared as floats with a small tolerance, since the quotient may be rounded differently
        // depending on the order of the operations.
        EXPECT_FLOAT_EQ(float(info->realWorldSize().width()), expectedWidth);
        // Completed once and for good.
        EXPECT_EQ(info->realWorldSize(), info->realWorldSize());
        EXPECT_EQ(info->coverImageBounds(), bounds);
        EXPECT_EQ(info->coverImageHolder(), holder);
    }
}

// The numbers -1 and 38 lie just outside the valid range of 0 to 37. The lookup by name wants the
// exact spelling and case: "dvd" gives 0 although "DVD" gives 9.
TEST(PhysicalFormats, NumbersWithoutFormatAndUnknownNamesGiveFormatZero)
{
    for (const int number : {-1, 38, 1000})
        EXPECT_EQ(Info::coverDrawingInformationForPhysicalFormat(number),
                  Info::coverDrawingInformationForPhysicalFormat(0));
    for (const char* name : {"", "dvd", "Vinyl", "resultingPhysicalFormat"})
        EXPECT_EQ(Info::physicalFormatForName(QString::fromLatin1(name)), 0) << name;
    // The height agrees with the tallest rows of the table, LaserDisc and VinylRecordTwelveInch at
    // 11.0.
    EXPECT_EQ(Info::maximumRealWorldSize(), QSizeF(11, 11));
}

// Works out the derived width for a single format without the table, so an error in the table's
// shared formula cannot hide one here.
TEST(PhysicalFormats, DvdWidthFollowsTheTemplateAspect)
{
    const Info* dvd = Info::coverDrawingInformationForPhysicalFormat(Info::DVD);
    const QSizeF templateSize = dvd->coverImageHolder()->imageSize();
    EXPECT_FLOAT_EQ(float(dvd->realWorldSize().width()), 7.5f * float(templateSize.width() / templateSize.height()));
    EXPECT_EQ(dvd->realWorldSize(), dvd->realWorldSize());
    EXPECT_EQ(dvd, Info::coverDrawingInformationForPhysicalFormat(Info::DVD));
}

// The item's type selects a list of rules, which are tried in order. A rule applies when each
// attribute it names contains one of its texts, wherever it stands and in whatever case; if none
// applies the result is format 0.
TEST(PhysicalFormats, PickRule)
{
    const QString format = QStringLiteral("formatSingularString");
    const QString platforms = QStringLiteral("platformsCompositeString");
    struct Case {
        const char* what;
        QVariantMap item;
        int expected;
    };
    // Order decides where texts overlap: "Trade Paperback" also contains "Paperback", and "hd dvd"
    // also contains "dvd", so the narrower rule has to come first. For several platforms, whether
    // joined by newlines or given as a list, one match is enough. Across different keys all must
    // match: Nintendo with Cartridge is found, Nintendo with Disc gives 0.
    const Case cases[] = {
        {"no type", {{format, QStringLiteral("Hardcover")}}, 0},
        {"empty type", {{QStringLiteral("type"), QString()}, {format, QStringLiteral("Hardcover")}}, 0},
        {"type without rules",
         {{QStringLiteral("type"), QStringLiteral("Spaceship")}, {format, QStringLiteral("DVD")}},
         0},
        {"rules but none match",
         {{QStringLiteral("type"), QStringLiteral("Book")}, {format, QStringLiteral("Scroll")}},
         0},
        {"nothing to compare", {{QStringLiteral("type"), QStringLiteral("Book")}}, 0},
        {"exact",
         {{QStringLiteral("type"), QStringLiteral("Book")}, {format, QStringLiteral("Hardcover")}},
         Info::Hardcover},
        {"inside other words, other case",
         {{QStringLiteral("type"), QStringLiteral("Book")},
          {format, QStringLiteral("signed first edition HARDCOVER, 1954")}},
         Info::Hardcover},
        {"earlier rule wins: trade before plain paperback",
         {{QStringLiteral("type"), QStringLiteral("Book")}, {format, QStringLiteral("Trade Paperback")}},
         Info::TradePaperback},
        {"earlier rule wins: HD DVD before DVD",
         {{QStringLiteral("type"), QStringLiteral("Movie")}, {format, QStringLiteral("hd dvd")}},
         Info::HDDVDBox},
        {"another store's name for a binding",
         {{QStringLiteral("type"), QStringLiteral("Book")}, {format, QStringLiteral("Gebundene Ausgabe")}},
         Info::Hardcover},
        {"another store's name, lower case",
         {{QStringLiteral("type"), QStringLiteral("Book")}, {format, QStringLiteral("taschenbuch")}},
         Info::Paperback},
        {"plain DVD",
         {{QStringLiteral("type"), QStringLiteral("Movie")}, {format, QStringLiteral("DVD, Widescreen")}},
         Info::DVD},
        {"rule without texts matches at once",
         {{QStringLiteral("type"), QStringLiteral("Software")}},
         Info::SmallSoftwareBox},
        {"clothes lie flat",
         {{QStringLiteral("type"), QStringLiteral("Apparel")}, {format, QStringLiteral("Hoodie")}},
         Info::FlatItem},
        {"several keys, all found",
         {{QStringLiteral("type"), QStringLiteral("VideoGame")},
          {platforms, QStringLiteral("Nintendo")},
          {format, QStringLiteral("Cartridge")}},
         Info::NintendoCartridge},
        {"several keys, one missing",
         {{QStringLiteral("type"), QStringLiteral("VideoGame")},
          {platforms, QStringLiteral("Nintendo")},
          {format, QStringLiteral("Disc")}},
         0},
        {"one of several platforms",
         {{QStringLiteral("type"), QStringLiteral("VideoGame")}, {platforms, QStringLiteral("Windows\nXbox 360")}},
         Info::XBox360Box},
        {"platforms as a list",
         {{QStringLiteral("type"), QStringLiteral("VideoGame")},
          {platforms, QVariantList{QStringLiteral("Linux"), QStringLiteral("Nintendo Wii")}}},
         Info::WiiBox},
        {"music-player album", {{QStringLiteral("type"), QStringLiteral("iTunesAlbum")}}, Info::iTunesCDJewelCase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeHolder holder(c.item);
        const Info* info = Info::coverDrawingInformationForAbstractAmazonAttributesHolder(holder);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->physicalFormat(), c.expected);
        // Picking by attributes must hand out the very object that the lookup by number returns,
        // not an equal copy.
        EXPECT_EQ(info, Info::coverDrawingInformationForPhysicalFormat(c.expected));
    }
}

// Each thread walks the formats from the last to the first and records the addresses it gets, so
// that requests for the same format can overlap.
TEST(PhysicalFormats, ThreadsAskingAtOnceGetTheSameObjects)
{
    const int threadCount = 8;
    // Sized before any thread starts. Each thread then appends to its own inner vector, so no lock
    // is needed and the outer vector does not move.
    std::vector<std::vector<const Info*>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&seen, t] {
            for (int number = Info::LastPhysicalFormat; number >= 0; --number) {
                const Info* info = Info::coverDrawingInformationForPhysicalFormat(number);
                // The results are dropped on purpose: the two calls are here so that several
                // threads may ask for the values completed on demand at the same time.
                info->coverImageBounds();
                info->realWorldSize();
                seen[size_t(t)].push_back(info);
            }
        });
    }
    // The recorded vectors may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < threadCount; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
}

// The generator script kept beside the templates still runs on its table
// and draws every template at the size the application knows.
TEST(PhysicalFormats, TemplateScriptDrawsEveryTemplate)
{
    const QString python = testsupport::debianPython();
    // Checks for the imaging module first, so a machine without it reports the missing package
    // instead of an obscure script failure.
    ASSERT_EQ(testsupport::run(python, {QStringLiteral("-c"), QStringLiteral("import PIL")}).exitCode, 0)
        << "python3-pil is needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The script is run from a copy next to its table, and its pictures are expected in that same
    // temporary folder, which is deleted with dir at the end of the test.
    for (const char* file : {"make_templates.py", "templates.json"}) {
        const QString name = QString::fromLatin1(file);
        ASSERT_TRUE(
            QFile::copy(testsupport::sourcePath(QStringLiteral("resources/covers/") + name), dir.filePath(name)))
            << file;
    }
    const auto result = testsupport::run(python, {dir.filePath(QStringLiteral("make_templates.py"))});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Rows that share a template check the same drawn file again, which costs a little time but
    // does no harm.
    for (const FormatRow& row : kFormats) {
        if (!row.templateName)
            continue;
        SCOPED_TRACE(row.templateName);
        const QImage drawn(dir.filePath(QString::fromLatin1(row.templateName) + QStringLiteral(".png")));
        // QImage is null when the file is absent as well as when it cannot be decoded, so this
        // covers a template the script did not draw.
        ASSERT_FALSE(drawn.isNull());
        const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(QString::fromLatin1(row.templateName));
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(drawn.size(), holder->image().size());
        // Keeps each drawn template to at most 30 KiB, that is 30720 bytes.
        EXPECT_LE(QFileInfo(dir.filePath(QString::fromLatin1(row.templateName) + QStringLiteral(".png"))).size(),
                  30 * 1024);
    }
}
