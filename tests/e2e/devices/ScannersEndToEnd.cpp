// A USB barcode scanner plugged into the running application types a
// product's number and Return: the product becomes a saved item.

#include "InputTestbed.h"
#include "MainRoad.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

TEST(ScannersEndToEnd, aUsbScannerTypingANumberAndReturnAddsTheItem)
{
    for (const char* program : {"gdbus", "sqlite3", "plistutil"}) {
        if (!testsupport::haveProgram(QString::fromLatin1(program)))
            GTEST_SKIP() << "needs " << program;
    }
    // The testbed lives in this program; the application reaches it
    // through umockdev's preloaded library and UMOCKDEV_DIR.
    InputTestbed testbed;
    MainRoad road;
    road.captureStandardError();
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
    road.setEnvironmentValue(QStringLiteral("UMOCKDEV_DIR"), qEnvironmentVariable("UMOCKDEV_DIR"));
    road.setEnvironmentValue(QStringLiteral("LD_PRELOAD"), QStringLiteral("libumockdev-preload.so.0"));
    road.setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ql.scanning.input.debug=true"));
    const QString sanitizer = mine.value(QStringLiteral("ASAN_OPTIONS"));
    road.setEnvironmentValue(QStringLiteral("ASAN_OPTIONS"),
                             (sanitizer.isEmpty() ? QString() : sanitizer + u':')
                                 + QStringLiteral("verify_asan_link_order=0"));
    // Sound goes nowhere: probing the sound cards' device nodes inside the
    // testbed would fail, and umockdev gives up after enough failed opens.
    ASSERT_TRUE(testsupport::writeFile(road.environment().value(QStringLiteral("HOME")) + QStringLiteral("/.asoundrc"),
                                       "pcm.!default { type null }\nctl.!default { type null }\n"));
    ASSERT_NO_FATAL_FAILURE(road.launch());

    testbed.plug(QStringLiteral("scanner"), QStringLiteral("event5"), QStringLiteral("scanner.evemu"));
    const QString uuid = road.waitForItemTitled(BookTitle);
    EXPECT_FALSE(uuid.isEmpty()) << "no item titled " << BookTitle.toStdString() << "; the application said:\n"
                                 << road.standardError().toStdString();
    EXPECT_TRUE(road.standardError().contains(QStringLiteral("ADDING: \"Barcode Scanner\"")))
        << road.standardError().toStdString();
    EXPECT_EQ(testsupport::readFile(road.scanLogPath()), (BookISBN13 + u'\n').toUtf8());
}

}  // namespace
