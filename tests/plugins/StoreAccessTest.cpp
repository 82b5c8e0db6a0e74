/*
 * Checks how the library is read from outside the application: by LibraryStoreAccess through the
 * model, by StoredCover without it, and by the thumbnailer and search programs run as separate
 * processes. The fixture writes two books, the first with a cover and a metadata file; tests that
 * need other metadata files write them beside it. Programs are judged from outside, by exit code,
 * output streams and the image they leave. A library that is locked, missing or damaged must give
 * an error and exit code 1, with no thumbnail and no byte of the database changed.
 */
#include "ItemMetadataFile.h"
#include "Jpeg2000.h"
#include "LibraryStoreAccess.h"
#include "PluginsLibrary.h"
#include "PropertyList.h"
#include "ItemCover.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "StoredCover.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Hashes the content, so a change is noticed even if the size and time of the file stay the same.
QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
}

// A library of two items, their metadata files beside it.
class SmallLibrary : public ::testing::Test {
protected:
    // A failed assertion in here makes googletest skip the test body, so the tests can rely on two
    // UUIDs and an existing metadata file.
    void SetUp() override
    {
        pluginslibrary::Item dune;
        dune.values = {{QStringLiteral("type"), QStringLiteral("Book")},
                       {QStringLiteral("title"), QStringLiteral("Dune")},
                       {QStringLiteral("creatorsCompositeString"), QStringLiteral("Frank Herbert")}};
        // The proportions matter: ThumbnailOfTheStoredCover expects its width from 60 by 90.
        dune.cover = pluginslibrary::pngCover(60, 90, 0x3366aa);
        pluginslibrary::Item emma;
        emma.values = {{QStringLiteral("type"), QStringLiteral("Book")}, {QStringLiteral("title"), QStringLiteral("Emma")}};
        QString problem;
        // UUIDs come back in the order of the items: index 0 is the book with the cover, index 1
        // the one without. The tests depend on this.
        uuids = pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(), {dune, emma}, &problem);
        ASSERT_EQ(uuids.size(), 2) << problem.toStdString();
        dunePath = home.filePath(QStringLiteral("meta/%1.quindle2book").arg(uuids.at(0)));
        ASSERT_TRUE(pluginslibrary::writeMetadataFile(dunePath, uuids.at(0), QStringLiteral("Dune"),
                                                      QStringLiteral("Frank Herbert"), QStringLiteral("Sand.")));
    }

    // First member, so it is set up before the others and outlasts them.
    testsupport::IsolatedHome home;
    QStringList uuids;
    QString dunePath;
};

TEST_F(SmallLibrary, FetchesOneItemByUUID)
{
    LibraryStoreAccess store;
    Error error;
    const QUMedia* medium = store.mediumWithUUIDString(uuids.at(1), &error);
    ASSERT_NE(medium, nullptr) << error.toString().toStdString();
    EXPECT_EQ(medium->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Emma"));
    // Not finding an item is no error: the result is null and the error stays null. An unreadable
    // library gives null too, but sets the error, and callers tell the two apart by it.
    EXPECT_EQ(store.mediumWithUUIDString(QStringLiteral("00000000-0000-0000-0000-000000000000"), &error), nullptr);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(store.allMedia().size(), 2);
}

// The thumbnailer reads covers without the model: for every kind of item
// it must find what the model finds.
TEST_F(SmallLibrary, StoredCoverIsTheModelsCover)
{
    pluginslibrary::Item cd;
    cd.values = {{QStringLiteral("type"), QStringLiteral("Music")}, {QStringLiteral("title"), QStringLiteral("Kind")}};
    cd.cover = pluginslibrary::pngCover(30, 30, 0x884422);
    pluginslibrary::Item plain;
    plain.values = {{QStringLiteral("type"), QStringLiteral("Toy")}, {QStringLiteral("title"), QStringLiteral("Top")}};
    QString problem;
    // Added to the library of the fixture.
    const QStringList more =
        pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(), {cd, plain}, &problem);
    ASSERT_EQ(more.size(), 2) << problem.toStdString();
    // Covers items with and without a cover in several types, and UUIDs that lead to no item. The
    // last two rows must behave like an item without a cover: empty data and no error.
    const struct {
        const char* name;
        QString uuid;
        bool hasCover;
    } cases[] = {
        {"book with a cover", uuids.at(0), true},
        {"book without a cover", uuids.at(1), false},
        {"music with a cover", more.at(0), true},
        {"toy without a cover", more.at(1), false},
        {"no such item", QStringLiteral("00000000-0000-0000-0000-000000000000"), false},
        {"no UUID", QString(), false},
    };
    // Opened only after the second write, when all four items are in the library.
    LibraryStoreAccess store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the UUID is filled in. The file carries no cover of its own, so ItemCover has to go
        // to the library for it.
        ItemMetadataFile file;
        file.uuidString = c.uuid;
        Error modelError;
        const QByteArray fromModel = ItemCover::imageDataForFile(file, store, &modelError);
        Error error;
        const QByteArray direct = StoredCover::imageData(LibraryStoreAccess::databasePath(), c.uuid, &error);
        EXPECT_TRUE(modelError.isNull());
        EXPECT_TRUE(error.isNull()) << error.toString().toStdString();
        EXPECT_EQ(direct.isEmpty(), !c.hasCover);
        EXPECT_EQ(direct, fromModel);
    }
    // The loop shows that both readers agree; this shows that they agree on the bytes that were
    // put in, neither converted nor cut.
    EXPECT_EQ(StoredCover::imageData(LibraryStoreAccess::databasePath(), more.at(0)), cd.cover);
}

// StoredCover names the item entities itself instead of asking the model. A new kind of item in
// the model fails here until it is added to that list. Both sides are sorted, as the order has no
// meaning.
TEST(StoredCoverLayout, ItemEntitiesAreTheModels)
{
    const EntityDescription* medium =
        QULibraryManagedObjectContext::managedObjectModel()->entityNamed(QUMediumEntityName);
    ASSERT_NE(medium, nullptr);
    QStringList names;
    for (const EntityDescription* entity : medium->selfAndDescendants())
        names.append(entity->name());
    names.sort();
    QStringList expected = StoredCover::itemEntityNames();
    expected.sort();
    EXPECT_EQ(names, expected);
}

// The library in each of the states in which the programs must answer
// "no item" at once and write nothing.
TEST_F(SmallLibrary, UnreadableLibraryMeansNoItemAndNothingWritten)
{
    const QString path = LibraryStoreAccess::databasePath();
    const QString thumbnail = home.filePath(QStringLiteral("out/thumbnail.png"));
    QDir().mkpath(QFileInfo(thumbnail).path());
    // The order matters, since each step leaves its result to the next. "locked" needs the intact
    // library and so comes first, with nothing to spoil; "missing" removes the file, and the last
    // two write one of their own in its place.
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"locked", [&] {}},
        {"missing", [&] { QFile::remove(path); }},
        {"damaged", [&] { testsupport::writeFile(path, QByteArray("SQLite format 3") + QByteArray(4096, '\x5a')); }},
        {"foreign", [&] { testsupport::writeFile(path, QByteArray("not a library at all")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const bool locked = std::string(c.name) == "locked";
        // The application writing with the file held exclusively. The lock
        // is another process's: a lock of this one would go as soon as any
        // descriptor of the file here is closed.
        QProcess holder;
        // The script turns off Python's own transactions, takes the exclusive lock and then blocks
        // on its standard input, so it holds the lock for as long as this test keeps that pipe
        // open. The print is flushed because the text could otherwise wait in a buffer while the
        // script blocks.
        if (locked) {
            holder.start(testsupport::debianPython(),
                         {QStringLiteral("-c"),
                          QStringLiteral("import sqlite3, sys\n"
                                         "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                         "c.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                                         "c.execute('BEGIN EXCLUSIVE')\n"
                                         "c.execute('SELECT count(*) FROM sqlite_master').fetchall()\n"
                                         "print('locked', flush=True)\n"
                                         "sys.stdin.read()\n"),
                          path});
            // Waits for the word from the script; without it, the checks could run before the lock
            // is taken and find a readable library.
            ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
            ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));
        }
        // Taken after the spoiling, so it describes the state the programs meet. A missing file is
        // stored as an empty digest.
        const QByteArray before = QFileInfo::exists(path) ? digest(path) : QByteArray();
        {
            // The block closes the store before the programs start, so they meet the library with
            // no connection of this process open.
            LibraryStoreAccess store;
            Error error;
            EXPECT_EQ(store.mediumWithUUIDString(uuids.at(0), &error), nullptr);
            EXPECT_FALSE(error.isNull());
            Error coverError;
            EXPECT_TRUE(StoredCover::imageData(path, uuids.at(0), &coverError).isEmpty());
            EXPECT_FALSE(coverError.isNull());
        }
        const testsupport::ProcessResult run =
            testsupport::run(QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), QStringLiteral("128"), dunePath, thumbnail});
        // Checked apart from the exit code: a refusal must be an orderly exit with 1, not a crash
        // or a program that never started.
        EXPECT_FALSE(run.crashedOrFailedToStart);
        EXPECT_EQ(run.exitCode, 1) << run.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(thumbnail));
        const testsupport::ProcessResult extract =
            testsupport::run(QStringLiteral(QL_SEARCH_PROGRAM), {QStringLiteral("--extract"), dunePath});
        EXPECT_EQ(extract.exitCode, 1);
        // The caller reads attributes from standard output, so it must stay empty; the explanation
        // belongs on standard error.
        EXPECT_TRUE(extract.standardOutput.isEmpty());
        EXPECT_TRUE(extract.standardError.contains("no item")) << extract.standardError.toStdString();
        // Also covers the missing library: both sides are then empty, and a reader that created a
        // new database on opening would fail here.
        EXPECT_EQ(QFileInfo::exists(path) ? digest(path) : QByteArray(), before);
        if (locked) {
            // Closing the pipe ends the script's read, so it exits and gives up the lock. The wait
            // makes sure of that before the next step removes the file.
            holder.closeWriteChannel();
            holder.waitForFinished(30000);
        }
        // Keeps an image left by one state from counting against the next.
        QFile::remove(thumbnail);
    }
}

TEST_F(SmallLibrary, PathsAreTextNotFormats)
{
    // The name holds placeholders of printf and of QString::arg. The program has to fail, as there
    // is no such file, and its message must show the path unchanged; using the path as a format
    // would alter it or read arguments that do not exist.
    const QString path = home.filePath(QStringLiteral("%s%n%x %1.quindle2book"));
    const testsupport::ProcessResult run = testsupport::run(
        QStringLiteral(QL_THUMBNAILER_PROGRAM),
        {QStringLiteral("-s"), QStringLiteral("64"), path, home.filePath(QStringLiteral("t.png"))});
    EXPECT_FALSE(run.crashedOrFailedToStart);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(run.standardError).contains(path)) << run.standardError.toStdString();
}

TEST_F(SmallLibrary, ThumbnailOfTheStoredCover)
{
    const QString out = home.filePath(QStringLiteral("thumb.png"));
    const testsupport::ProcessResult run = testsupport::run(
        QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), QStringLiteral("64"), dunePath, out});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const QImage image(out);
    ASSERT_FALSE(image.isNull());
    // The size asked for bounds the longer side: 90 is scaled to 64, and 60 * 64 / 90 = 42.67
    // becomes 42, rounded down.
    EXPECT_EQ(image.height(), 64);
    EXPECT_EQ(image.width(), 42);
    // A thumbnail names its source by URI and by modification time in whole seconds, which lets a
    // reader of the cache see that the source has changed. Both must match the metadata file that
    // was passed in, not the library.
    EXPECT_EQ(image.text(QStringLiteral("Thumb::URI")), QUrl::fromLocalFile(dunePath).toString(QUrl::FullyEncoded));
    EXPECT_EQ(image.text(QStringLiteral("Thumb::MTime")),
              QString::number(QFileInfo(dunePath).lastModified().toSecsSinceEpoch()));
}

TEST_F(SmallLibrary, CoverInTheFileIsJpeg2000)
{
    // A bookmark file carries its own cover, as JPEG 2000, which Qt alone
    // does not read.
    QImage picture(40, 80, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x80, 0x40));
    const std::optional<QByteArray> jp2 = Jpeg2000::encodeLossless(picture);
    ASSERT_TRUE(jp2);
    const QString path = home.filePath(QStringLiteral("meta/bookmark.quindle2book"));
    // Uses the item that has no cover in the library, so the picture can only come from the file.
    ASSERT_TRUE(pluginslibrary::writeMetadataFile(path, uuids.at(1), QStringLiteral("Emma"), {}, {}, *jp2));
    const QString out = home.filePath(QStringLiteral("thumb.png"));
    const testsupport::ProcessResult run = testsupport::run(
        QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), QStringLiteral("40"), path, out});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const QImage image(out);
    ASSERT_EQ(image.size(), QSize(20, 40));
    // The encoding is lossless and the picture has one colour, so the middle pixel must keep its
    // exact value after scaling from 40 by 80 to 20 by 40.
    EXPECT_EQ(QColor(image.pixel(10, 20)).name(), QStringLiteral("#208040"));
}

// PNG and JPEG covers the thumbnailer draws itself; the others it hands to
// the program that reads every format.
TEST_F(SmallLibrary, CoverInTheFileOfEachFormat)
{
    const QColor green(0x20, 0x80, 0x40);
    QImage picture(400, 800, QImage::Format_RGB32);
    picture.fill(green);
    // Encodes the same picture in the given format, writing through the buffer straight into
    // bytes. The lambda returns a value, so it can only use EXPECT; the quality of 95 keeps the
    // loss in JPEG small.
    auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(picture.save(&buffer, format, 95));
        return bytes;
    };
    const struct {
        const char* format;
        // Largest difference allowed in each colour channel. JPEG is lossy and may be off by 4;
        // the other formats must give the exact colour.
        int tolerance;
    } cases[] = {{"png", 0}, {"jpeg", 4}, {"bmp", 0}, {"tiff", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const QString path = home.filePath(QStringLiteral("meta/%1.quindle2book").arg(QLatin1String(c.format)));
        ASSERT_TRUE(pluginslibrary::writeMetadataFile(path, uuids.at(1), QStringLiteral("Emma"), {}, {},
                                                      encoded(c.format)));
        const QString out = home.filePath(QStringLiteral("thumb-%1.png").arg(QLatin1String(c.format)));
        const testsupport::ProcessResult run = testsupport::run(
            QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), QStringLiteral("64"), path, out});
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        const QImage image(out);
        // 400 by 800 fits into 64 as 32 by 64. This is an assertion because the pixel read below
        // must lie inside the image.
        ASSERT_EQ(image.size(), QSize(32, 64));
        const QColor seen = image.pixelColor(16, 32);
        EXPECT_LE(std::abs(seen.red() - green.red()), c.tolerance) << seen.name().toStdString();
        EXPECT_LE(std::abs(seen.green() - green.green()), c.tolerance) << seen.name().toStdString();
        EXPECT_LE(std::abs(seen.blue() - green.blue()), c.tolerance) << seen.name().toStdString();
        EXPECT_EQ(image.text(QStringLiteral("Thumb::URI")), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
}

TEST_F(SmallLibrary, ItemWithoutCoverGetsNoThumbnail)
{
    // The file is valid and its item exists; only the cover is missing, both in the file and in
    // the library. That too ends with exit code 1 and no image, not with an empty one.
    const QString emmaPath = home.filePath(QStringLiteral("meta/%1.quindle2book").arg(uuids.at(1)));
    ASSERT_TRUE(pluginslibrary::writeMetadataFile(emmaPath, uuids.at(1), QStringLiteral("Emma"), {}, {}));
    const QString out = home.filePath(QStringLiteral("thumb.png"));
    const testsupport::ProcessResult run = testsupport::run(
        QStringLiteral(QL_THUMBNAILER_PROGRAM), {QStringLiteral("-s"), QStringLiteral("64"), emmaPath, out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(out));
}

// A metadata file must be a dictionary, and its title, UUID and creators must be strings if they
// are there at all; an empty dictionary will do. A cover of the wrong type does not reject the
// file, unlike a text of the wrong type.
TEST(ItemMetadataFileReading, TextsMustBeTexts)
{
    const struct {
        const char* name;
        QVariant value;
        bool accepted;
    } cases[] = {
        {"dictionary", QVariantMap{{QStringLiteral("QUQuickLookTitleStringKey"), QStringLiteral("Dune")}}, true},
        {"empty dictionary", QVariantMap{}, true},
        {"array", QVariantList{QStringLiteral("Dune")}, false},
        {"title a number", QVariantMap{{QStringLiteral("QUQuickLookTitleStringKey"), 12}}, false},
        {"UUID data", QVariantMap{{QStringLiteral("QUQuickLookUUIDStringKey"), QByteArray("x")}}, false},
        {"creators a list",
         QVariantMap{{QStringLiteral("QUQuickLookCreatorsStringKey"), QVariantList{QStringLiteral("A")}}}, false},
        {"cover not data", QVariantMap{{QStringLiteral("QUQuickLookCoverImageDataKey"), QStringLiteral("x")}}, true},
    };
    for (const auto& c : cases) {
        // Each value goes through a real binary property list, so fromData meets the types as they
        // come out of the format. A value that cannot be written stops the test, as it would say
        // nothing about reading.
        const std::optional<QByteArray> data = PropertyList::writeBinary(c.value);
        ASSERT_TRUE(data) << c.name;
        Error error;
        const std::optional<ItemMetadataFile> file = ItemMetadataFile::fromData(*data, &error);
        EXPECT_EQ(file.has_value(), c.accepted) << c.name;
        // The error is set exactly when the file is rejected, so callers can rely on either sign.
        EXPECT_EQ(error.isNull(), c.accepted) << c.name;
    }
    // Begins with the signature of a binary property list but has no valid content, so recognising
    // the signature is not enough.
    EXPECT_FALSE(ItemMetadataFile::fromData(QByteArray("bplist00garbage")));
    EXPECT_EQ(ItemMetadataFile::mimeTypeForPath(QStringLiteral("/a/b.quindle2electronic")),
              QStringLiteral("application/x-quindle2electronic"));
    EXPECT_TRUE(ItemMetadataFile::mimeTypeForPath(QStringLiteral("/a/b.plist")).isEmpty());
}

}  // namespace
