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
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << BookTitle.toStdString() << " in " << road.databasePath().toStdString();
    const QString metadata = road.waitForMetadataFile(uuid, QStringLiteral("quindle2book"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>%1</string>").arg(BookTitle.toHtmlEscaped()))) << metadata.toStdString();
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

}  // namespace
