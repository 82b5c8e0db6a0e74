// How the catalogue stores are shown: their flags, the flag marked while a
// store is being asked, and country names in the user's language.

#include "QUAmazonMediaServerFetchOperation.h"
#include "QUImageHolder.h"
#include "QUMediaDataFetcherOperation.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Op = QUAmazonMediaServerFetchOperation;

bool near(QColor actual, QColor expected)
{
    return qAbs(actual.red() - expected.red()) < 40 && qAbs(actual.green() - expected.green()) < 40
        && qAbs(actual.blue() - expected.blue()) < 40 && actual.alpha() > 200;
}

// Sets the default locale for one test and puts the previous one back.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_ = QLocale();
};

}  // namespace

TEST(StoreFlagTest, EveryStoreHasItsFlag)
{
    // A point of each flag whose colour tells it from the others.
    const struct {
        const char* code;
        QPointF point;  // as a fraction of width and height
        QColor colour;
    } cases[] = {
        {"ca", {0.1, 0.5}, QColor(216, 6, 33)},     {"ca", {0.3, 0.1}, QColor(255, 255, 255)},
        {"gb", {0.5, 0.5}, QColor(200, 16, 46)},    {"jp", {0.5, 0.5}, QColor(188, 0, 45)},
        {"jp", {0.15, 0.5}, QColor(255, 255, 255)}, {"de", {0.5, 0.2}, QColor(0, 0, 0)},
        {"de", {0.5, 0.5}, QColor(221, 0, 0)},      {"de", {0.5, 0.8}, QColor(255, 206, 0)},
        {"fr", {0.15, 0.5}, QColor(0, 35, 149)},    {"fr", {0.85, 0.5}, QColor(237, 41, 57)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const QImage flag = Op::flagImageForCountryCode(QString::fromLatin1(c.code));
        ASSERT_FALSE(flag.isNull());
        EXPECT_EQ(flag.size(), QSize(32, 20));
        const QPoint pixel(int(c.point.x() * flag.width()), int(c.point.y() * flag.height()));
        EXPECT_TRUE(near(flag.pixelColor(pixel), c.colour)) << flag.pixelColor(pixel).name().toStdString();
    }
    // At this size the stripes and stars blend: a blue union at the top
    // left, red and white to its right.
    const QImage us = Op::flagImageForCountryCode(QStringLiteral("us"));
    ASSERT_FALSE(us.isNull());
    auto average = [&us](QRect area) {
        int red = 0, blue = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                red += us.pixelColor(x, y).red();
                blue += us.pixelColor(x, y).blue();
            }
        }
        return std::pair{red / (area.width() * area.height()), blue / (area.width() * area.height())};
    };
    const auto [unionRed, unionBlue] = average(QRect(1, 1, 11, 9));
    const auto [stripesRed, stripesBlue] = average(QRect(16, 1, 14, 18));
    EXPECT_GT(unionBlue, unionRed + 20);
    EXPECT_GT(stripesRed, stripesBlue + 20);
    for (const QString& code : Op::availableAmazonISOCountryCodes())
        EXPECT_FALSE(Op::flagImageForCountryCode(code).isNull()) << code.toStdString();
    EXPECT_TRUE(Op::flagImageForCountryCode(QStringLiteral("xx")).isNull());
    EXPECT_TRUE(Op::flagImageForCountryCode(QString()).isNull());
}

TEST(StoreFlagTest, LoadingFlagIsTheFlagWithTheMarkCentredAndIsDrawnOnce)
{
    const QUImageHolder* markHolder = QUImageHolder::imageHolderForImageName(QStringLiteral("flag_loading"));
    ASSERT_NE(markHolder, nullptr);
    const QImage mark = markHolder->image();
    for (const QString& code : Op::availableAmazonISOCountryCodes()) {
        SCOPED_TRACE(code.toStdString());
        const QImage flag = Op::flagImageForCountryCode(code).convertToFormat(QImage::Format_ARGB32);
        const QImage loading = Op::loadingFlagImageForCountryCode(code);
        ASSERT_FALSE(loading.isNull());
        EXPECT_EQ(loading.size(), flag.size());
        const QImage drawn = loading.convertToFormat(QImage::Format_ARGB32);
        // Outside the mark the flag shows unchanged, at full opacity.
        const QRect markArea(QPoint((flag.width() - mark.width()) / 2, (flag.height() - mark.height()) / 2),
                             mark.size());
        for (const QPoint corner : {QPoint(0, 0), QPoint(flag.width() - 1, flag.height() - 1),
                                    QPoint(markArea.left() - 1, markArea.center().y())})
            EXPECT_EQ(drawn.pixel(corner), flag.pixel(corner));
        // The mark's dark disc darkens the middle of the flag.
        const QColor middle = drawn.pixelColor(markArea.center());
        const QColor under = flag.pixelColor(markArea.center());
        EXPECT_LT(middle.lightness(), under.lightness() + 1);
        EXPECT_NE(drawn.pixel(markArea.left() + 2, markArea.center().y()),
                  flag.pixel(markArea.left() + 2, markArea.center().y()));
        // The next request finds the image drawn before.
        EXPECT_EQ(Op::loadingFlagImageForCountryCode(code).cacheKey(), loading.cacheKey());
    }
    EXPECT_TRUE(Op::loadingFlagImageForCountryCode(QStringLiteral("xx")).isNull());
}

TEST(StoreFlagTest, ALoadingFlagOfTheApplicationWinsOverDrawing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage own(8, 6, QImage::Format_ARGB32);
    own.fill(QColor(0, 200, 0));
    ASSERT_TRUE(own.save(folder.filePath(QStringLiteral("loading_flag_qz.png"))));
    QUImageHolder::addSearchPath(folder.path());
    const QImage loading = Op::loadingFlagImageForCountryCode(QStringLiteral("qz"));
    QUImageHolder::removeSearchPath(folder.path());
    ASSERT_FALSE(loading.isNull());
    EXPECT_EQ(loading.size(), QSize(8, 6));
    EXPECT_TRUE(near(loading.pixelColor(4, 3), QColor(0, 200, 0)));
}

TEST(CountryNameTest, NamesFollowTheCurrentLocale)
{
    const struct {
        const char* locale;
        const char* code;
        const char* name;  // nullptr: none
    } cases[] = {
        {"en_US", "de", "Germany"},
        {"en_US", "gb", "United Kingdom"},
        {"en_US", "uk", "United Kingdom"},
        {"en_US", "JP", "Japan"},
        {"de_DE", "de", "Deutschland"},
        {"de_DE", "gb", "Vereinigtes K\u00f6nigreich"},
        {"de_DE", "fr", "Frankreich"},
        {"de_DE", "us", "Vereinigte Staaten"},
        {"en_US", "", nullptr},
        {"en_US", "usa", nullptr},
        {"en_US", "q1", nullptr},
        {"de_DE", "xx", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.code);
        DefaultLocale locale{QLocale(QString::fromLatin1(c.locale))};
        const QString name = Op::localizedCountryName(QString::fromLatin1(c.code));
        if (c.name)
            EXPECT_EQ(name, QString::fromUtf8(c.name));
        else
            EXPECT_TRUE(name.isNull()) << name.toStdString();
    }
}

TEST(CountryNameTest, StoreNameAndTryingCountrySpeakTheUsersLanguage)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    const struct {
        const char* locale;
        const char* store;
        const char* trying;
    } cases[] = {
        {"en_US", "Amazon Germany", "Germany"},
        {"de_DE", "Amazon Deutschland", "Deutschland"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        DefaultLocale locale{QLocale(QString::fromLatin1(c.locale))};
        EXPECT_EQ(Op::displayHostnameForCountryCodes({"de", "DE"}), QString::fromUtf8(c.store));

        const QUMediaDataFetcherOperation::Request request{QUAmazonFetchTypeFetchScannedMedium,
                                                           QUAmazonFetchKeyNameASIN,
                                                           QStringLiteral("3000000000"),
                                                           {},
                                                           QStringLiteral("de")};
        auto operation = QUMediaDataFetcherOperation::mediaDataFetcherOperationFromRequest(request, nullptr, {});
        EXPECT_TRUE(operation->localizedTryingCountryName().isNull()) << "nothing is tried yet";
        QUMediaDataFetcherOperation::Environment environment;
        environment.runRequest = [](QUAmazonMediaServerFetchOperation&) {};
        operation->setEnvironment(environment);
        QEventLoop loop;
        QObject::connect(operation.get(), &QUMediaDataFetcherOperation::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QThreadPool pool;
        QUMediaDataFetcherOperation::enqueue(pool, operation);
        loop.exec();
        pool.waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(operation->tryingCountryCode(), QStringLiteral("de"));
        EXPECT_EQ(operation->localizedTryingCountryName(), QString::fromUtf8(c.trying));
    }
    UserDefaults::resetStandard();
}
