/*
 * Holds the thumbnailer's small reader of metadata files to the behaviour of the full reader, then
 * runs the thumbnailer program on input the small reader does not handle. The first test feeds the
 * same bytes to both readers and compares acceptance, UUID and cover. The second starts a separate
 * process for each case and examines the PNG it writes, so it covers the hand-over to the full
 * thumbnailer as well.
 */
#include "ItemMetadataFile.h"
#include "MetadataFileFields.h"
#include "PluginsLibrary.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace MetadataFileKeys;

QString key(std::string_view name)
{
    return ItemMetadataFile::key(name);
}

// A failed write is recorded, and an empty array returned, so the table of cases can still be
// built and the remaining cases run.
QByteArray binary(const QVariant& value)
{
    const std::optional<QByteArray> data = PropertyList::writeBinary(value);
    EXPECT_TRUE(data);
    return data.value_or(QByteArray());
}

// The thumbnailer's own reader against the full one: whatever it accepts,
// the full reader accepts with the same UUID and cover; what it refuses
// goes to the full reader, so refusing more is allowed only where listed.
TEST(MetadataFileFields, AgreesWithTheFullReader)
{
    const QString uuid = QStringLiteral("0F3A2B4C-1D2E-4F50-8A9B-0C1D2E3F4A5B");
    const QByteArray cover = pluginslibrary::pngCover(4, 6, 0x112233);
    // Used only as the source of the "cut short" case, which drops its last 5 bytes. A binary
    // property list ends in a trailer that says where its objects lie, so losing part of that
    // makes the whole file unreadable.
    const QByteArray valid = binary(QVariantMap{{key(UUIDString), uuid}, {key(TitleString), QStringLiteral("Dune")}});
    const struct {
        const char* name;
        QByteArray data;
        // The two flags may differ in one direction only: false here with true below means the
        // file is passed on to the full reader. The opposite would let the thumbnailer draw from a
        // file the application rejects. A wrong type is refused for the texts but tolerated for
        // the cover, and both readers must agree on that.
        bool plainAccepts;
        bool fullAccepts;
    } cases[] = {
        {"every key", binary(QVariantMap{{key(UUIDString), uuid}, {key(TitleString), QStringLiteral("Dune")},
                                         {key(CreatorsString), QStringLiteral("Frank Herbert")},
                                         {key(DescriptionString), QStringLiteral("Sand.")}, {key(CoverImageData), cover}}),
         true, true},
        {"texts in UTF-16", binary(QVariantMap{{key(UUIDString), QStringLiteral("Dün-\U0001F4DA-\u00e9")},
                                               {key(TitleString), QStringLiteral("\u672c")}}),
         true, true},
        {"empty dictionary", binary(QVariantMap{}), true, true},
        {"other keys, nested", binary(QVariantMap{{key(UUIDString), uuid}, {QStringLiteral("x"), QVariantList{QVariantMap{{QStringLiteral("y"), 1}}}}}), true, true},
        {"cover not data", binary(QVariantMap{{key(UUIDString), uuid}, {key(CoverImageData), QStringLiteral("x")}}), true, true},
        {"empty cover", binary(QVariantMap{{key(UUIDString), uuid}, {key(CoverImageData), QByteArray()}}), true, true},
        {"array", binary(QVariantList{uuid}), false, false},
        {"title a number", binary(QVariantMap{{key(TitleString), 12}}), false, false},
        {"UUID data", binary(QVariantMap{{key(UUIDString), QByteArray("x")}}), false, false},
        {"creators a list", binary(QVariantMap{{key(CreatorsString), QVariantList{QStringLiteral("A")}}}), false, false},
        {"description a date", binary(QVariantMap{{key(DescriptionString), QDateTime::currentDateTimeUtc()}}), false, false},
        {"cut short", valid.left(valid.size() - 5), false, false},
        {"header alone", QByteArray("bplist00"), false, false},
        {"empty", QByteArray(), false, false},
        // Left to the full reader.
        {"XML form", PropertyList::writeXml(QVariantMap{{key(UUIDString), uuid}}).value_or(QByteArray()), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const std::optional<MetadataFileFields> plain =
            MetadataFileFields::fromData({c.data.constData(), size_t(c.data.size())}, &reason);
        const std::optional<ItemMetadataFile> full = ItemMetadataFile::fromData(c.data);
        EXPECT_EQ(plain.has_value(), c.plainAccepts) << reason;
        EXPECT_EQ(full.has_value(), c.fullAccepts);
        // A refusal leaves no fields to compare, but it must still say why.
        if (!plain) {
            EXPECT_FALSE(reason.empty());
            continue;
        }
        ASSERT_TRUE(full);
        // The small reader keeps text as UTF-8 in a std::string, which fromStdString() decodes. In
        // the UTF-16 case this comparison therefore also checks its conversion, including the
        // emoji, which takes a surrogate pair.
        EXPECT_EQ(QString::fromStdString(plain->uuidString), full->uuidString);
        // Covers the two odd cases as well: where the cover is empty or not data at all, both
        // readers must come to the same bytes.
        EXPECT_EQ(QByteArray::fromStdString(plain->coverImageData), full->coverImageData);
    }
}

// A metadata file in the XML form, and arguments the thumbnailer does not
// read itself, go to the full thumbnailer, which draws the cover.
TEST(MetadataFileFields, WhatTheThumbnailerLeavesIsStillDrawn)
{
    testsupport::IsolatedHome home;
    const QString path = home.filePath(QStringLiteral("meta/xml.quindle2book"));
    QDir().mkpath(QFileInfo(path).path());
    // Twice as high as it is wide, so fitting it into 32 gives 32 * 30 / 60 = 16 by 32, the size
    // expected of every case.
    const QByteArray cover = pluginslibrary::pngCover(30, 60, 0x208040);
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{key(UUIDString), QStringLiteral("none")}, {key(CoverImageData), cover}},
                                        PropertyList::Format::Xml));
    const QString binaryPath = home.filePath(QStringLiteral("meta/binary.quindle2book"));
    ASSERT_TRUE(pluginslibrary::writeMetadataFile(binaryPath, QStringLiteral("none"), QStringLiteral("T"), {}, {}, cover));
    const struct {
        const char* name;
        QString size;
        QString input;
        // The file that the thumbnail must name as its source. It is kept apart from input because
        // the second case passes an address instead of a path, and both must end as the same
        // Thumb::URI.
        QString path;
    } cases[] = {
        {"XML form", QStringLiteral("32"), path, path},
        {"file address", QStringLiteral("32"), QUrl::fromLocalFile(binaryPath).toString(), binaryPath},
        {"size with a sign", QStringLiteral("+32"), binaryPath, binaryPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = home.filePath(QStringLiteral("thumb.png"));
        const testsupport::ProcessResult run =
            testsupport::run(QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), c.size, c.input, out});
        // Ends the test at the first failed run, with the program's own error output as the
        // message, since there would be no picture to examine.
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        const QImage image(out);
        EXPECT_EQ(image.size(), QSize(16, 32));
        EXPECT_EQ(image.text(QStringLiteral("Thumb::URI")), QUrl::fromLocalFile(c.path).toString(QUrl::FullyEncoded));
        // The cases share one output path, so the file is removed to keep a later run that writes
        // nothing from passing on an earlier picture.
        QFile::remove(out);
    }
}

}  // namespace
