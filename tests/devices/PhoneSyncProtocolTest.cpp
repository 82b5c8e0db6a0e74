// The phone sync frames and names: frames read back whatever way the bytes
// are split, hostile headers are refused before their payload is held, and
// the library's names fit DNS-SD.

#include "PhoneSyncProtocol.h"
#include "TxtRecord.h"

#include <QtEndian>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phonesyncprotocoltest {

using namespace PhoneSyncProtocol;

namespace {

// Writes a header by hand because frameData() takes the length from the payload it is given,
// whereas these tests need lengths that no payload backs up. header(112, 1025) gives 00000070
// 00000401.
QByteArray header(quint32 tag, quint32 length)
{
    // Leaving the bytes unset is fine because the two writes of four bytes fill all eight.
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian<quint32>(tag, bytes.data());
    qToBigEndian<quint32>(length, bytes.data() + 4);
    return bytes;
}

}  // namespace

TEST(PhoneSyncFrames, WriteTheTagAndLengthBigEndianBeforeThePayload)
{
    // A frame without payload still carries its length: 106 is 0x6a, followed by four zero bytes.
    // Below, 102 is 0x66, the length is 4, and 31 to 34 are the digits as ASCII.
    EXPECT_EQ(frameData(106), QByteArray::fromHex("0000006a00000000"));
    EXPECT_EQ(frameData(102, "1234"), QByteArray::fromHex("000000660000000431323334"));
}

TEST(PhoneSyncFrames, ReadBackHoweverTheBytesAreSplit)
{
    // The frames take 8, 8 + 17 and 8 + 2 bytes, 43 in all, with an empty payload first.
    const QByteArray stream = frameData(103) + frameData(112, "abc|Kitchen phone") + frameData(109, "ok");
    // Single bytes split every field, 3 cuts across headers and payloads, 8 ends exactly on the
    // first header, and the full size brings all frames in one call.
    for (qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(8), stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameReader reader;
        QList<Frame> frames;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(reader.append(stream.mid(at, chunk)));
            // One append can complete several frames and takeFrame() hands out one at a time, so
            // it is called until it has none left.
            while (std::optional<Frame> frame = reader.takeFrame())
                frames.append(*frame);
        }
        ASSERT_EQ(frames.size(), 3);
        EXPECT_EQ(frames[0].tag, 103u);
        EXPECT_TRUE(frames[0].payload.isEmpty());
        EXPECT_EQ(frames[1].tag, 112u);
        EXPECT_EQ(frames[1].payload, "abc|Kitchen phone");
        EXPECT_EQ(frames[2].payload, "ok");
        EXPECT_EQ(reader.bufferedBytes(), 0);
    }
}

TEST(PhoneSyncFrames, AHalfFrameIsHeldUntilTheRestArrives)
{
    FrameReader reader;
    // Ten bytes are the whole header and 2 of the 4 payload bytes, so the length is known and
    // acceptable but the frame is not complete.
    ASSERT_TRUE(reader.append(frameData(113, "uuid").left(10)));
    EXPECT_FALSE(reader.takeFrame());
    EXPECT_EQ(reader.bufferedBytes(), 10);
    ASSERT_TRUE(reader.append(frameData(113, "uuid").mid(10)));
    EXPECT_EQ(reader.takeFrame()->payload, "uuid");
}

TEST(PhoneSyncFrames, HostileHeadersAreRefusedBeforeTheirPayload)
{
    // The limit is the reader's own and applies on top of the tag's; 0xFFFFFFFF leaves only the
    // tag's in force. The refused headers come without their payload, so the announced length
    // alone has to decide.
    struct Case
    {
        const char* what;
        QByteArray bytes;
        quint32 limit;
    };
    const Case cases[] = {
        {"a sync request longer than 1 KiB", header(112, 1025), 0xFFFFFFFFu},
        {"a forget message of 4 GiB", header(113, 0xFFFFFFFFu), 0xFFFFFFFFu},
        {"a junk tag with a large payload", header(0xDEADBEEF, 70000), 0xFFFFFFFFu},
        {"a database beyond the cap", header(108, MaximumDatabasePayload + 1), 0xFFFFFFFFu},
        {"a database where only short replies are read", header(108, 2000), MaximumShortPayload},
        {"a good frame, then an oversized one", frameData(103) + header(109, 5000), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader reader(c.limit);
        EXPECT_FALSE(reader.append(c.bytes));
        EXPECT_TRUE(reader.failed());
        EXPECT_FALSE(reader.failure().isEmpty());
        // A failure drops everything held, including the good frame ahead of the oversized one in
        // the last case; that frame can no longer be taken.
        EXPECT_EQ(reader.bufferedBytes(), 0);
        EXPECT_FALSE(reader.takeFrame());
        EXPECT_FALSE(reader.append(frameData(103)));  // failed for good
    }
}

TEST(PhoneSyncFrames, LimitsFollowTheTag)
{
    EXPECT_EQ(maximumPayloadLength(SyncRequest), 1024u);
    EXPECT_EQ(maximumPayloadLength(PhoneForgotLibrary), 1024u);
    EXPECT_EQ(maximumPayloadLength(LibraryDatabase), MaximumDatabasePayload);
    FrameReader reader;
    // The limit is inclusive: 1024 bytes pass here, while 1025 are refused above.
    EXPECT_TRUE(reader.append(frameData(112, QByteArray(1024, 'x'))));
    EXPECT_EQ(reader.takeFrame()->payload.size(), 1024);
}

TEST(PhoneSyncFrames, APeerPilingUpFramesIsRefused)
{
    QByteArray flood;
    // The loop runs once more than the limit allows. Each frame is a bare 8-byte header and none
    // is taken in between, so it is the number of waiting frames that gets the flood refused, not
    // its size.
    for (int i = 0; i <= FrameReader::MaximumPendingFrames; ++i)
        flood += frameData(200 + quint32(i));
    FrameReader reader;
    EXPECT_FALSE(reader.append(flood));
    EXPECT_TRUE(reader.failed());
}

TEST(PhoneSyncNames, LibraryServiceName)
{
    const QString uuid = QStringLiteral("0F8E9C2A-6B1D-4E27-9A55-3C1D2E4F5A6B");
    // The given name comes first, then the host name, then a fixed text, so the part after the bar
    // is never empty.
    EXPECT_EQ(libraryServiceName(uuid, QStringLiteral("Den"), QStringLiteral("host")), uuid + QStringLiteral("|Den"));
    EXPECT_EQ(libraryServiceName(uuid, {}, QStringLiteral("host")), uuid + QStringLiteral("|host"));
    EXPECT_EQ(libraryServiceName(uuid, {}, {}), uuid + QStringLiteral("|Your Mac"));
    // 37 bytes of UUID and bar leave 18 for a 30-character name, then "…".
    const QString shortened = libraryServiceName(uuid, QString(30, QLatin1Char('n')), {});
    EXPECT_EQ(shortened, uuid + QStringLiteral("|") + QString(18, QLatin1Char('n')) + QChar(0x2026));
    // A DNS label holds at most 63 bytes, so bytes are counted, not characters. The ellipsis takes
    // three in UTF-8, which makes 37 + 18 + 3 = 58.
    EXPECT_LE(shortened.toUtf8().size(), 63);
}

TEST(PhoneSyncNames, PayloadsAndTxtRecord)
{
    EXPECT_EQ(computerNamePayload(QStringLiteral("Kitchen's iMac")), "Kitchen");
    EXPECT_EQ(computerNamePayload(QStringLiteral("Den")), "Den");
    const QString uuid = QStringLiteral("0f8e9c2a-6b1d-4e27-9a55-3c1d2e4f5a6b");
    // The identity is the UUID as 16 raw bytes without the dashes. Text that is no UUID gives an
    // empty payload, which callers can test for.
    EXPECT_EQ(libraryIdentityPayload(uuid), QByteArray::fromHex("0f8e9c2a6b1d4e279a553c1d2e4f5a6b"));
    EXPECT_TRUE(libraryIdentityPayload(QStringLiteral("not a uuid")).isEmpty());
    const std::optional<TxtRecord> txt = TxtRecord::fromData(libraryTxtRecord(uuid));
    ASSERT_TRUE(txt);
    // The TXT record, unlike the identity payload, carries the UUID as text, in the case it was
    // given.
    EXPECT_EQ(txt->value("oid"), uuid.toUtf8());
    EXPECT_EQ(txt->value("version"), "1");
    EXPECT_EQ(textPayload("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // The byte 0xff never occurs in UTF-8, so the payload gives no text at all instead of one with
    // replacement characters.
    EXPECT_FALSE(textPayload("\xff\xfe"));
}

TEST(PhoneSyncNames, FailureTextsNameTheModelAndThePhone)
{
    // The texts are compared whole, so a change of wording or quotation marks in failureText() has
    // to be made here as well.
    EXPECT_EQ(failureText(Failure::LibraryRefused, QStringLiteral("iPhone"), QStringLiteral("Ann")),
              QStringLiteral("Your iPhone \u2018Ann\u2019 reported an communcations error. Please re-sync."));
    EXPECT_EQ(failureText(Failure::InputDidNotOpen, QStringLiteral("iPhone"), QStringLiteral("Ann")),
              QStringLiteral("The iPhone \u2018Ann\u2019 is not responding right now."));
}

}  // namespace phonesyncprotocoltest
