#include "CameraRecording.h"
#include "MainRoad.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// A camera pointed at a printed barcode (a recording played as one), the
// scanner window left open at the last run: the product becomes an item
// with nothing else done.
TEST(CameraScanningEndToEnd, ABookHeldToTheCameraBecomesAnItem)
{
    for (const char* program : {"gdbus", "sqlite3", "zint"})
        if (!testsupport::haveProgram(QString::fromLatin1(program)))
            GTEST_SKIP() << "needs " << program << " (packages libglib2.0-bin, sqlite3, zint)";
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());

    QString error;
    CameraRecording::Look look;
    look.blurPixels = 0.8;
    look.noise = 3.0;
    const QImage book = CameraRecording::symbolFrame(QStringLiteral("EANX"), BookISBN13.left(12), look, &error);
    ASSERT_FALSE(book.isNull()) << error.toStdString();
    const QString recording = road.homeFolder() + QStringLiteral("/Desk camera.yuyv");
    ASSERT_TRUE(CameraRecording::writeYuyv(recording, {CameraRecording::blankFrame(false), book, book, book}));
    road.setEnvironmentValue(QStringLiteral("QL_CAPTURE_RECORDINGS"), recording);

    const QString preferences =
        road.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/brightkettle.com");
    QDir().mkpath(preferences);
    ASSERT_TRUE(testsupport::writeFile(preferences + QStringLiteral("/Quindle Library 2.plist"),
                                       QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                         "<plist version=\"1.0\"><dict>\n"
                                                         "<key>videoBarcodeScannerIsUp</key><true/>\n"
                                                         "</dict></plist>\n")));
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const QString uuid = road.waitForItemTitled(BookTitle);
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << BookTitle.toStdString() << " in "
                                 << road.databasePath().toStdString();
    // The code was read once, not again while the book stayed in view.
    EXPECT_EQ(testsupport::readFile(road.scanLogPath()), (BookISBN13 + u'\n').toUtf8());
    EXPECT_EQ(road.itemCount(), 1);
    EXPECT_TRUE(road.isRunning());
}

}  // namespace
