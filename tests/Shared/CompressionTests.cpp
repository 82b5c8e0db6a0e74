/*
 * Checks bzip2 and gzip compression in memory and bzip2 compression of files against independent
 * programs: what the code packs must be readable by the command-line tools and Python, and the
 * other way round. Test data comes from a seeded generator, so a failure repeats with the same
 * bytes. Damaged input, unusable paths and output above a size limit must end in an ordinary
 * failure result. The error domain tells the bzip2 failures apart: Cocoa for data in memory and
 * for the limit, POSIX for paths, and a bzip2 domain for bad compressed files.
 */
#include "BKGzip.h"
#include "BKbzip2.h"
#include "FileManagerBzip2.h"

#include "TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using testsupport::debianPython;
using testsupport::run;

namespace {

// Text with variation and a share of random bytes, like the files we pack.
QByteArray mixedData(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    static const char* const words[] = {"library ", "Tolkien ", "ISBN 978",   "shelf\n",
                                        "<title>",  "é ü ",     "loaned to ", "2009-07-01 "};
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        // About one round in ten adds 16 random bytes, which hardly compress; the others add a
        // word and a number from 0 to 999.
        if (random.bounded(10) == 0) {
            for (int i = 0; i < 16; ++i)
                data.append(char(random.bounded(256)));
        } else {
            data.append(words[random.bounded(8)]);
            data.append(QByteArray::number(random.bounded(1000)));
        }
    }
    // The last round can run past the size, so the excess is cut, even inside a UTF-8 character.
    data.truncate(size);
    return data;
}

QByteArray pythonFilter(const char* expression, const QByteArray& input)
{
    // The expression is pasted into the program as it stands, so it must be a single Python
    // expression that turns the bytes in data into bytes. Going through .buffer keeps standard
    // input and output binary.
    const auto result = run(debianPython(),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys, gzip, bz2; data = sys.stdin.buffer.read(); "
                                            "sys.stdout.buffer.write(%1)")
                                 .arg(QLatin1String(expression))},
                            input);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return result.standardOutput;
}

QByteArray tool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    const auto result = run(program, arguments, input);
    EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.standardError.constData();
    return result.standardOutput;
}

// Sizes go from one byte to 300000, with a pair on either side of 10 KiB and a long run of zeros
// as the easy extreme. Empty data is left out because bzip2 and gzip treat it differently; each
// has its own test.
const QByteArray kSamples[] = {
    QByteArray("x"),      QByteArray("The Hobbit, or There and Back Again\n"),
    mixedData(10240, 1),  mixedData(10241, 2),
    mixedData(300000, 3), QByteArray(200000, '\0'),
};

// Shared by the in-memory calls and the file call that hits its output limit, since both report
// through this domain and code. Only the start of the reason is compared, as it can end in a
// status number.
void expectDecompressionError(const Error& error, const QString& reasonStart)
{
    EXPECT_EQ(error.domain(), Error::CocoaErrorDomain);
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.userInfo().value(Error::LocalizedDescriptionKey).toString(),
              QStringLiteral("Decompression failed"));
    EXPECT_TRUE(error.localizedFailureReason().startsWith(reasonStart)) << error.localizedFailureReason().toStdString();
}

// Stops just before the status number, which may differ with the kind of damage.
const QString kBzDecompressReason =
    QStringLiteral("-dataDecompressedWithBzip2 -- BZ2_bzDecompress() != BZ_OK, BZ_STREAM_END (== ");

}  // namespace

TEST(Bzip2InMemory, ToolsReadOursAndWeReadTheirs)
{
    for (const QByteArray& sample : kSamples) {
        const QByteArray ours = BKbzip2::dataCompressedWithBzip2(sample);
        // BZh is the bzip2 signature and 9 the block size in units of 100 kB. ASSERT stops here so
        // that the tools are not started on something that is not bzip2.
        ASSERT_TRUE(ours.startsWith("BZh9")) << "size " << sample.size();
        EXPECT_EQ(tool(QStringLiteral("bzip2"), {QStringLiteral("-dc")}, ours), sample) << "size " << sample.size();
        EXPECT_EQ(pythonFilter("bz2.decompress(data)", ours), sample) << "size " << sample.size();

        // Covers the largest and the smallest block size, so the decoder cannot count on the 9
        // that our own streams carry.
        const QByteArray theirs[] = {tool(QStringLiteral("bzip2"), {QStringLiteral("-9c")}, sample),
                                     tool(QStringLiteral("bzip2"), {QStringLiteral("-1c")}, sample),
                                     pythonFilter("bz2.compress(data)", sample)};
        for (const QByteArray& compressed : theirs) {
            // Success must leave the error null, hence a fresh one for every input.
            Error error;
            EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(compressed, &error), sample) << "size " << sample.size();
            EXPECT_TRUE(error.isNull());
        }
    }
}

TEST(Bzip2InMemory, EmptyDataIsHandedBackItself)
{
    const QByteArray empty("");
    // EXPECT_EQ on char pointers compares addresses, not text: the result has to point at the same
    // data as the input. No bzip2 stream is made for empty input, and decompressing it counts as
    // success, not as a stream cut short.
    EXPECT_EQ(BKbzip2::dataCompressedWithBzip2(empty).constData(), empty.constData());
    Error error;
    const auto back = BKbzip2::dataDecompressedWithBzip2Error(empty, &error);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->constData(), empty.constData());
    EXPECT_TRUE(error.isNull());
}

TEST(Bzip2InMemory, BadDataGivesAnErrorNeverACrash)
{
    const QByteArray good = BKbzip2::dataCompressedWithBzip2(mixedData(50000, 4));
    QByteArray flipped = good;
    // XOR with a value other than zero always changes the byte, here four of its bits, in the
    // middle of the stream.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x55);

    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case cases[] = {
        {"cut in half", good.left(good.size() / 2)},
        {"last byte missing", good.left(good.size() - 1)},
        {"header only", QByteArray("BZh9")},
        {"first ten bytes", good.left(10)},
        {"not bzip2", QByteArray("plain text, not compressed")},
        {"bad block size", QByteArray("BZh0") + good.mid(4)},
        {"corrupt block", flipped},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(c.data, &error), std::nullopt) << c.what;
        expectDecompressionError(error, kBzDecompressReason);
        // The error argument may be left out, and the failure must still be reported.
        EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(c.data), std::nullopt) << c.what;
    }
}

TEST(Bzip2InMemory, OnlyTheFirstStreamIsRead)
{
    const QByteArray first = mixedData(30000, 5);
    const QByteArray second = mixedData(20000, 6);
    // The bzip2 tool would unpack joined streams one after the other; this function stops at the
    // end of the first and ignores what follows, whether that is another stream or junk.
    const QByteArray both = BKbzip2::dataCompressedWithBzip2(first) + BKbzip2::dataCompressedWithBzip2(second);
    EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(both), first);
    EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(BKbzip2::dataCompressedWithBzip2(first) + "trailing junk"),
              first);
}

TEST(DecompressionLimit, OutputPastTheCapIsRefused)
{
    const QByteArray large(8 * 1024 * 1024, 'a');
    const QByteArray bz = BKbzip2::dataCompressedWithBzip2(large);
    const QByteArray gz = BKGzip::gzippedData(large);
    // Makes sure the input expands enormously: 8388608 bytes from under 1024 is a factor of more
    // than 8192. The limit therefore has to apply to the output, as the input size gives no hint.
    ASSERT_LT(bz.size(), 1024);
    ASSERT_LT(gz.size(), 64 * 1024);

    struct Case {
        qint64 limit;
        bool fits;
    };
    // The limit is inclusive: 8388608 bytes pass with a limit of 8388608 and fail with 8388607.
    // Zero is a real limit of no bytes, not a sign for unlimited.
    const Case cases[] = {{large.size(), true}, {large.size() - 1, false}, {1024 * 1024, false}, {0, false}};
    for (const Case& c : cases) {
        Error error;
        const auto bzOut = BKbzip2::dataDecompressedWithBzip2Error(bz, &error, c.limit);
        EXPECT_EQ(bzOut.has_value(), c.fits) << c.limit;
        if (c.fits) {
            EXPECT_EQ(*bzOut, large);
        } else {
            expectDecompressionError(error, QStringLiteral("The decompressed data is larger than the limit"));
        }
        const auto gzOut = BKGzip::ungzippedData(gz, c.limit);
        EXPECT_EQ(gzOut.has_value(), c.fits) << c.limit;
        if (c.fits) {
            EXPECT_EQ(*gzOut, large);
        }
    }
    // This is 1073741824 bytes, or 1 GiB; the cast comes first so that the shift is done in 64
    // bits.
    EXPECT_EQ(kDefaultDecompressionLimit, qint64(1) << 30);
    EXPECT_EQ(BKGzip::ungzippedData(gz), large);
}

TEST(GzipInMemory, ToolsReadOursAndWeReadTheirs)
{
    for (const QByteArray& sample : kSamples) {
        const QByteArray ours = BKGzip::gzippedData(sample);
        // 1f 8b marks gzip and 08 the deflate method.
        ASSERT_TRUE(ours.startsWith("\x1f\x8b\x08")) << "size " << sample.size();
        EXPECT_EQ(tool(QStringLiteral("gzip"), {QStringLiteral("-dc")}, ours), sample) << "size " << sample.size();
        EXPECT_EQ(pythonFilter("gzip.decompress(data)", ours), sample) << "size " << sample.size();

        const QByteArray theirs[] = {tool(QStringLiteral("gzip"), {QStringLiteral("-9c")}, sample),
                                     tool(QStringLiteral("gzip"), {QStringLiteral("-1cn")}, sample),
                                     pythonFilter("gzip.compress(data)", sample)};
        for (const QByteArray& compressed : theirs)
            EXPECT_EQ(BKGzip::ungzippedData(compressed), sample) << "size " << sample.size();
    }
}

TEST(GzipInMemory, EmptyDataIsACompleteMember)
{
    const QByteArray member = BKGzip::gzippedData(QByteArray());
    // Ten bytes of header, two for an empty deflate block and eight of trailer. Unlike with bzip2
    // above, empty data is not handed back but becomes a valid member, which unpacks to a present
    // but empty value.
    EXPECT_EQ(member.size(), 20);
    EXPECT_EQ(BKGzip::ungzippedData(member), QByteArray());
    EXPECT_EQ(pythonFilter("gzip.decompress(data)", member), QByteArray());
    EXPECT_EQ(tool(QStringLiteral("gzip"), {QStringLiteral("-dc")}, member), QByteArray());
}

TEST(GzipInMemory, PlainDataPassesThroughUnchanged)
{
    // Without the signature the data is taken as not compressed and returned as it is. The two
    // signature bytes alone also count as plain, although signature plus junk is an error in the
    // next test.
    const QByteArray cases[] = {QByteArray("plain text"), QByteArray(), QByteArray("\x1f"), QByteArray("\x1f\x8b"),
                                QByteArray("\x8b\x1f\x08 reversed magic")};
    for (const QByteArray& plain : cases)
        EXPECT_EQ(BKGzip::ungzippedData(plain), plain) << plain.toHex().constData();
}

TEST(GzipInMemory, BadDataGivesNilNeverACrash)
{
    const QByteArray sample = mixedData(40000, 7);
    const QByteArray good = BKGzip::gzippedData(sample);
    QByteArray badChecksum = good;
    // The trailer is a four-byte checksum followed by the four-byte length, so size - 6 falls in
    // the checksum and size - 1 is the highest byte of the length.
    badChecksum[good.size() - 6] = char(badChecksum[good.size() - 6] ^ 0x01);
    QByteArray badLength = good;
    // Flipping this bit adds 16777216 to the stored length, so 40000 becomes 16817216.
    badLength[good.size() - 1] = char(badLength[good.size() - 1] ^ 0x01);
    QByteArray corruptBody = good;
    corruptBody[good.size() / 2] = char(corruptBody[good.size() / 2] ^ 0xFF);

    struct Case {
        const char* what;
        QByteArray data;
    };
    // With the trailer missing the deflate data is complete, yet without checksum and length it
    // must be refused.
    const Case cases[] = {
        {"cut in half", good.left(good.size() / 2)},
        {"trailer missing", good.left(good.size() - 8)},
        {"last byte missing", good.left(good.size() - 1)},
        {"header only", good.left(10)},
        {"magic and junk", QByteArray("\x1f\x8bjunk that is not deflate")},
        {"bad checksum", badChecksum},
        {"bad length", badLength},
        {"corrupt body", corruptBody},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BKGzip::ungzippedData(c.data), std::nullopt) << c.what;
}

// googletest builds a new fixture for each test, so each gets an empty folder of its own, removed
// with the object. Plain names such as in and out therefore never clash between tests.
class Bzip2Files : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(Bzip2Files, ChunkBoundariesAndToolsBothWays)
{
    const qsizetype chunk = 4 * 1024 * 1024;
    // One byte below, at and above 4 MiB, that is 4194303, 4194304 and 4194305, to catch errors at
    // that boundary. At size 0 an empty file must become a real bzip2 stream, because
    // decompressItemAtPath rejects an empty .bz2, as a later test shows.
    const qsizetype sizes[] = {0, 1, chunk - 1, chunk, chunk + 1};
    for (const qsizetype size : sizes) {
        const QByteArray sample = mixedData(size, quint32(size));
        ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("in")), sample));

        Error error;
        ASSERT_TRUE(
            FileManagerBzip2::compressItemAtPath(path(QStringLiteral("in")), path(QStringLiteral("in.bz2")), &error))
            << error.toString().toStdString();
        const QByteArray ours = testsupport::readFile(path(QStringLiteral("in.bz2")));
        EXPECT_EQ(tool(QStringLiteral("bzip2"), {QStringLiteral("-dc")}, ours), sample) << "size " << size;
        EXPECT_EQ(pythonFilter("bz2.decompress(data)", ours), sample) << "size " << size;

        ASSERT_TRUE(
            FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("in.bz2")), path(QStringLiteral("out")), &error))
            << error.toString().toStdString();
        EXPECT_EQ(testsupport::readFile(path(QStringLiteral("out"))), sample) << "size " << size;

        ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("theirs.bz2")),
                                           tool(QStringLiteral("bzip2"), {QStringLiteral("-9c")}, sample)));
        ASSERT_TRUE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("theirs.bz2")),
                                                           path(QStringLiteral("out2")), &error))
            << error.toString().toStdString();
        EXPECT_EQ(testsupport::readFile(path(QStringLiteral("out2"))), sample) << "size " << size;
    }
}

TEST_F(Bzip2Files, ExistingDestinationIsReplaced)
{
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("in")), "short"));
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("out.bz2")), mixedData(100000, 8)));
    ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(path(QStringLiteral("in")), path(QStringLiteral("out.bz2"))));
    // The old file is far longer than the new contents. If it were overwritten without being
    // shortened, 99995 old bytes would follow the five of short.
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("out")), mixedData(100000, 9)));
    ASSERT_TRUE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("out.bz2")), path(QStringLiteral("out"))));
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("out"))), QByteArray("short"));
}

TEST_F(Bzip2Files, OnlyTheFirstStreamIsRead)
{
    const QByteArray first = mixedData(70000, 10);
    // Same rule as for data in memory: the second stream is passed over without an error.
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("two.bz2")),
                                       BKbzip2::dataCompressedWithBzip2(first)
                                           + BKbzip2::dataCompressedWithBzip2(mixedData(5000, 11))));
    ASSERT_TRUE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("two.bz2")), path(QStringLiteral("out"))));
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("out"))), first);
}

TEST_F(Bzip2Files, FileErrorsArePosixErrors)
{
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("in")), "data"));
    ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(path(QStringLiteral("in")), path(QStringLiteral("in.bz2"))));

    struct Case {
        const char* what;
        bool compressing;
        QString source;
        QString destination;
        int code;
    };
    // The path ./in names the same file as in, so comparing the spelling of the paths is not
    // enough to get EINVAL. /dev/full is a Linux device on which writes fail with ENOSPC.
    const Case cases[] = {
        {"missing source", true, path(QStringLiteral("missing")), path(QStringLiteral("x.bz2")), ENOENT},
        {"missing source", false, path(QStringLiteral("missing.bz2")), path(QStringLiteral("x")), ENOENT},
        {"destination in a missing folder", true, path(QStringLiteral("in")), path(QStringLiteral("no/x.bz2")), ENOENT},
        {"destination in a missing folder", false, path(QStringLiteral("in.bz2")), path(QStringLiteral("no/x")),
         ENOENT},
        {"source is a folder", true, dir_.path(), path(QStringLiteral("x.bz2")), EISDIR},
        {"destination is a folder", false, path(QStringLiteral("in.bz2")), dir_.path(), EISDIR},
        {"destination is the source", true, path(QStringLiteral("in")), path(QStringLiteral("./in")), EINVAL},
        {"destination is the source", false, path(QStringLiteral("in.bz2")), path(QStringLiteral("in.bz2")), EINVAL},
        {"disk full", false, path(QStringLiteral("in.bz2")), QStringLiteral("/dev/full"), ENOSPC},
    };
    for (const Case& c : cases) {
        Error error;
        const bool ok = c.compressing ? FileManagerBzip2::compressItemAtPath(c.source, c.destination, &error)
                                      : FileManagerBzip2::decompressItemAtPath(c.source, c.destination, &error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error.domain(), Error::POSIXErrorDomain) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
        EXPECT_EQ(error.userInfo().value(Error::LocalizedDescriptionKey).toString(),
                  c.compressing ? QStringLiteral("Compression failed") : QStringLiteral("Decompression failed"))
            << c.what;
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << c.what;
        // Without a place for the error the call still fails cleanly.
        EXPECT_FALSE(c.compressing ? FileManagerBzip2::compressItemAtPath(c.source, c.destination)
                                   : FileManagerBzip2::decompressItemAtPath(c.source, c.destination))
            << c.what;
    }
    // The refused self-compression left the source alone.
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("in"))), QByteArray("data"));
    // Had the destination been emptied before the check, nothing would be left to unpack here.
    EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(testsupport::readFile(path(QStringLiteral("in.bz2")))),
              QByteArray("data"));

    // Compressed output that cannot be written is a failure, whichever layer sees it.
    EXPECT_FALSE(FileManagerBzip2::compressItemAtPath(path(QStringLiteral("in")), QStringLiteral("/dev/full")));
}

TEST_F(Bzip2Files, BadCompressedFilesAreBzip2Errors)
{
    const QByteArray good = BKbzip2::dataCompressedWithBzip2(mixedData(60000, 12));
    struct Case {
        const char* what;
        QByteArray contents;
        int code;
        const char* reason;
    };
    // In bzlib -7 is BZ_UNEXPECTED_EOF and -5 is BZ_DATA_ERROR_MAGIC. An empty file ends before
    // any signature and so counts as cut off, whereas empty data in memory is handed back as a
    // success.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2), -7, "BZ2_bzRead() returns -7"},
        {"empty", QByteArray(), -7, "BZ2_bzRead() returns -7"},
        {"not bzip2", QByteArray("plain text, not compressed at all"), -5, "BZ2_bzRead() returns -5"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("bad.bz2")), c.contents));
        Error error;
        EXPECT_FALSE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("bad.bz2")),
                                                            path(QStringLiteral("out")), &error))
            << c.what;
        EXPECT_EQ(error.domain(), QStringLiteral("bzip2ErrorDomain")) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
        EXPECT_EQ(error.localizedFailureReason(), QLatin1String(c.reason)) << c.what;
        EXPECT_EQ(error.userInfo().value(Error::LocalizedDescriptionKey).toString(),
                  QStringLiteral("Decompression failed"));
    }
}

TEST_F(Bzip2Files, OptionalOutputCap)
{
    const QByteArray large(6 * 1024 * 1024, 'q');
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("large.bz2")), BKbzip2::dataCompressedWithBzip2(large)));
    Error error;
    EXPECT_FALSE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("large.bz2")), path(QStringLiteral("out")),
                                                        &error, large.size() - 1));
    expectDecompressionError(error, QStringLiteral("The decompressed data is larger than the limit"));
    // A limit equal to the 6291456 bytes produced still fits, and the refused attempt must not
    // stand in the way of a new one to the same destination.
    EXPECT_TRUE(FileManagerBzip2::decompressItemAtPath(path(QStringLiteral("large.bz2")), path(QStringLiteral("out")),
                                                       &error, large.size()));
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("out"))), large);
}
