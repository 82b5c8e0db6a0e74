/*
 * Checks the service name helpers and the TXT record codec as plain functions, with no network
 * involved. The name tests run a table of inputs through the shortening, then try the split at the
 * bar and the comparison that rests on the two portions. The record tests write bytes and read
 * them back, then give both directions input they must refuse by returning no value.
 */
#include "NetServiceExtras.h"
#include "TxtRecord.h"

#include <gtest/gtest.h>

using namespace NetServiceExtras;

namespace {

struct NameCase
{
    const char* label;
    QString given;
    QString expected;
};

TEST(NetServiceName, ShortensByTheServiceNameRule)
{
    const QString fiftyFive(55, QLatin1Char('a'));
    const QString ellipsis(QChar(0x2026));
    // 😀 is four UTF-8 bytes and two UTF-16 units.
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The text itself may take 55 UTF-8 bytes, and a cut adds an ellipsis of three more. 53
    // letters and the smiley make 57 bytes, so the whole smiley goes and 53 letters stay; 51
    // letters and the smiley make exactly 55 and pass untouched. Where nothing is left, a dash
    // stands in.
    const NameCase cases[] = {
        {"plain, mixed case kept", QStringLiteral("001122aabbcc@MaRiE"), QStringLiteral("001122aabbcc@MaRiE")},
        {"possessive cut", QStringLiteral("Bob's Library"), QStringLiteral("Bob")},
        {"curly possessive cut", QStringLiteral("Bob\u2019s Library"), QStringLiteral("Bob")},
        {"possessive needs its space", QStringLiteral("Bob'sLibrary"), QStringLiteral("Bob'sLibrary")},
        {"bar kept", QStringLiteral("UUID|Anne"), QStringLiteral("UUID|Anne")},
        {"55 bytes fit", fiftyFive, fiftyFive},
        {"56 bytes cut to 55", fiftyFive + QLatin1Char('b'), fiftyFive + ellipsis},
        {"long cut", QString(100, QLatin1Char('x')), QString(55, QLatin1Char('x')) + ellipsis},
        {"emoji dropped whole", QString(53, QLatin1Char('a')) + smiley, QString(53, QLatin1Char('a')) + ellipsis},
        {"emoji kept when it fits", QString(51, QLatin1Char('a')) + smiley, QString(51, QLatin1Char('a')) + smiley},
        {"empty", QString(), QStringLiteral("-")},
        {"only a possessive", QStringLiteral("'s everything"), QStringLiteral("-")},
    };
    for (const NameCase& c : cases) {
        const QString shortened = stringPossiblyTruncatedTo63OctetsForNetServiceName(c.given);
        EXPECT_EQ(shortened, c.expected) << c.label;
        EXPECT_LE(shortened.toUtf8().size(), 63) << c.label;
        // EF BF BD is U+FFFD, which toUtf8 writes for half a surrogate pair.
        EXPECT_FALSE(shortened.toUtf8().contains("\xEF\xBF\xBD")) << c.label << ": a character was split";
    }
}

TEST(NetServiceName, SplitsAndComparesUuidAndHumanPortions)
{
    // Only the first bar separates, so a second one stays in the human portion.
    EXPECT_EQ(netServiceNameLibraryUUIDPortion(QStringLiteral("AB-12|Anne|x")), QStringLiteral("AB-12"));
    EXPECT_EQ(netServiceNameHumanReadablePortion(QStringLiteral("AB-12|Anne|x")), QStringLiteral("Anne|x"));
    EXPECT_EQ(netServiceNameLibraryUUIDPortion(QStringLiteral("Anne")), QString());
    EXPECT_EQ(netServiceNameHumanReadablePortion(QStringLiteral("Anne")), QString());
    // Ignoring case, anne sorts before Bob although Z sorts after A: the human portion decides,
    // and the UUID portion only breaks ties.
    EXPECT_LT(netServiceNameCompareHumanReadablePortionFirst(QStringLiteral("Z|anne"), QStringLiteral("A|Bob")), 0);
    EXPECT_LT(netServiceNameCompareHumanReadablePortionFirst(QStringLiteral("a|Anne"), QStringLiteral("B|anne")), 0);
    EXPECT_EQ(netServiceNameCompareHumanReadablePortionFirst(QStringLiteral("a|Anne"), QStringLiteral("A|anne")), 0);
}

TEST(TxtRecord, RoundTripsBinaryValues)
{
    TxtRecord record;
    // The length is given because a literal read as a C string would end at its first zero byte.
    record.setValue("version", QByteArray("\x00\x01", 2));
    record.setValue("stamp", QByteArray("\x41\xC3\x00\x00\x00\x00\x00\x3D", 8));
    record.setValue("eq", "a=b");
    const std::optional<QByteArray> data = record.toData();
    ASSERT_TRUE(data.has_value());
    const std::optional<TxtRecord> read = TxtRecord::fromData(*data);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, record);
    EXPECT_EQ(read->value("version"), QByteArray("\x00\x01", 2));
    EXPECT_EQ(read->value("eq"), QByteArray("a=b"));
    EXPECT_FALSE(read->value("missing").has_value());
}

TEST(TxtRecord, RejectsWhatCannotBeSentOrRead)
{
    TxtRecord tooLong;
    // One length byte covers key, equals sign and value: 1 + 1 + 254 is 256, one more than it can
    // hold.
    tooLong.setValue("k", QByteArray(254, 'v'));
    EXPECT_FALSE(tooLong.toData().has_value());
    TxtRecord badKey;
    // Written out as a=b=v, this key would read back as a.
    badKey.setValue("a=b", "v");
    EXPECT_FALSE(badKey.toData().has_value());
    // A record without entries is still one zero length byte, not empty data.
    EXPECT_EQ(TxtRecord().toData(), QByteArray(1, '\0'));

    struct ReadCase
    {
        const char* label;
        QByteArray data;
        bool valid;
    };
    // The literals are split after the length byte because \x05ab would be read as a single hex
    // escape.
    const ReadCase cases[] = {
        {"empty", QByteArray(), true},
        {"one empty string", QByteArray(1, '\0'), true},
        {"runs past the end", QByteArray("\x05" "ab", 3), false},
        {"empty key", QByteArray("\x02" "=x", 3), false},
        {"key without value", QByteArray("\x04" "flag", 5), true},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(TxtRecord::fromData(c.data).has_value(), c.valid) << c.label;
    const std::optional<TxtRecord> twice = TxtRecord::fromData(QByteArray("\x03" "k=1" "\x03" "k=2", 8));
    ASSERT_TRUE(twice.has_value());
    // Of a repeated key the first value counts.
    EXPECT_EQ(twice->value("k"), QByteArray("1"));
}

}  // namespace
