#include "MainRoad.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

class MainRoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"gdbus", "sqlite3", "plistutil"})
            if (!testsupport::haveProgram(QString::fromLatin1(program)))
                GTEST_SKIP() << "needs " << program << " (packages libglib2.0-bin, sqlite3, libplist-utils)";
    }
};

TEST_F(MainRoadTest, LookUpOverTheBusAddsTheProductAsASavedItem)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const testsupport::ProcessResult lookUp =
        road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {BookISBN13});
    ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();

    const QString uuid = road.waitForItemTitled(BookTitle);
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << BookTitle.toStdString() << " in "
                                 << road.databasePath().toStdString();
    const QString metadata = road.waitForMetadataFile(uuid, QStringLiteral("quindle2book"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>%1</string>").arg(BookTitle.toHtmlEscaped())))
        << metadata.toStdString();
    EXPECT_EQ(road.itemCount(), 1);
    EXPECT_TRUE(road.isRunning());
}

TEST_F(MainRoadTest, ScannedStringIsLoggedAndAddsTheProductAsASavedItem)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const testsupport::ProcessResult scanned =
        road.call(ApplicationPath, ApplicationInterface + QStringLiteral(".ProcessBarcode"), {MovieUPC});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.standardError.toStdString();

    const QString uuid = road.waitForItemTitled(MovieTitle);
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << MovieTitle.toStdString();
    const QString metadata = road.waitForMetadataFile(uuid, QStringLiteral("quindle2movie"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>%1</string>").arg(MovieTitle.toHtmlEscaped())))
        << metadata.toStdString();
    EXPECT_EQ(testsupport::readFile(road.scanLogPath()), (MovieUPC + u'\n').toUtf8());
}

TEST_F(MainRoadTest, LibraryURLOfAnExistingItemLooksNothingUp)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {BookISBN13}).exitCode, 0);
    ASSERT_FALSE(road.waitForItemTitled(BookTitle).isEmpty());

    // The lookup's job is gone from the library once the item is in.
    ASSERT_EQ(road.waitForJobCount(0), 0) << "the lookup's job stayed in the library";

    // A second launch with the item's URL hands it to the running copy and
    // ends; the running copy shows the item it has.
    const testsupport::ProcessResult second =
        road.tool(QStringLiteral(QL_APPLICATION_PROGRAM), {QStringLiteral("quindlelibrary2:") + BookISBN13});
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_FALSE(second.crashedOrFailedToStart);

    // The running copy handles what it is handed in order, so once a later
    // call is answered the URL has been opened.
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".Save"), {}).exitCode, 0);
    EXPECT_EQ(road.jobCount(), 0) << "a lookup job was stored";
    EXPECT_EQ(road.itemCount(), 1);
    EXPECT_TRUE(road.isRunning());
}

// The README's first example: with nothing imported and no source asked,
// the bundled samples answer the number on the back of a real book.
TEST_F(MainRoadTest, TheBundledSamplesAnswerARealBookOffline)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.launch());
    const testsupport::ProcessResult lookUp =
        road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {QStringLiteral("9780141439518")});
    ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();
    EXPECT_FALSE(road.waitForItemTitled(QStringLiteral("Pride and Prejudice")).isEmpty());
    EXPECT_EQ(road.itemCount(), 1);
}

// Real numbers of a book, a CD and a film, found through the open
// catalogues (replayed on loopback) by the running application's catalogue,
// become items with their titles; a number nobody knows keeps its job and
// says why on standard error.
TEST_F(MainRoadTest, LookUpFindsProductsAtTheOpenCatalogues)
{
    testsupport::SourceReplay replay;
    ASSERT_TRUE(replay.isListening()) << replay.problem().toStdString();
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.askSourcesAt(replay));
    road.captureStandardError();
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const struct {
        const char* number;
        const char* title;
    } found[] = {
        {"9780140328721", "Fantastic Mr. Fox"},
        {"0886987654326", "Field Recordings"},
        {"0012345678905", "The Long Way Home (Widescreen Edition)"},
    };
    for (const auto& product : found) {
        const testsupport::ProcessResult lookUp = road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"),
                                                            {QString::fromLatin1(product.number)});
        ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();
    }
    const QString unknown = QStringLiteral("4000000000006");
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {unknown}).exitCode, 0);
    for (const auto& product : found) {
        EXPECT_FALSE(road.waitForItemTitled(QString::fromUtf8(product.title)).isEmpty())
            << "no item titled " << product.title << "; the application said:\n"
            << road.standardError().toStdString();
    }
    EXPECT_EQ(road.itemCount(), 3);
    // The unknown number's job stays, with its reason.
    ASSERT_EQ(road.waitForJobCount(1), 1);
    QDeadlineTimer deadline(StepTimeoutMs);
    while (!road.standardError().contains(QLatin1String("No results found.")) && !deadline.hasExpired())
        QThread::msleep(250);
    const QString said = road.standardError();
    const qsizetype line = said.indexOf(QLatin1String("lookup failed: "));
    ASSERT_GE(line, 0) << said.toStdString();
    const QString failure = said.mid(line, said.indexOf(u'\n', line) - line);
    EXPECT_TRUE(failure.contains(unknown)) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(QLatin1String(": No results found."))) << failure.toStdString();
    // Nothing but the replay server was asked.
    EXPECT_GT(replay.requestCount(QStringLiteral("/openlibrary/")), 0);
    EXPECT_GT(replay.requestCount(QStringLiteral("/musicbrainz/")), 0);
    EXPECT_GT(replay.requestCount(QStringLiteral("/upcitemdb/")), 0);
    EXPECT_TRUE(road.isRunning());
}

}  // namespace
