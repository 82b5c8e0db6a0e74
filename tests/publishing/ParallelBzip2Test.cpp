#include "BKbzip2.h"
#include "ParallelBzip2.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

TEST(ParallelBzip2, MakesOneStreamThatEveryReaderReadsWhole)
{
    QRandomGenerator random(7);
    QByteArray noise(qsizetype(2.5 * ParallelBzip2::PieceSize), Qt::Uninitialized);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    QByteArray text;
    while (text.size() < 3 * ParallelBzip2::PieceSize)
        text += "<key>title</key>\n\t\t\t<string>Garden night &amp; Stone</string>\n";
    struct Case {
        const char* name;
        QByteArray data;
    };
    const QList<Case> cases = {
        {"one piece", QByteArray("a small dump")},
        {"random bytes", noise},
        // Runs that run-length coding grows: a piece must still be one block.
        {"runs of four", QByteArray(3 * ParallelBzip2::PieceSize / 4, 'x').replace("xxxxx", "xxxxy")},
        {"long runs", QByteArray(3 * ParallelBzip2::PieceSize + 17, 'a')},
        {"text, pieces end to end", text.left(2 * ParallelBzip2::PieceSize)},
        {"text, one byte more", text.left(2 * ParallelBzip2::PieceSize + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray compressed = ParallelBzip2::compressed(c.data, 3);
        Error error;
        // Our own reader stops after the first stream: the pieces must
        // have become one.
        EXPECT_EQ(BKbzip2::dataDecompressedWithBzip2Error(compressed, &error).value_or(QByteArray("failed")), c.data)
            << error.toString().toStdString();
        const testsupport::ProcessResult judged = testsupport::run(QStringLiteral("bzip2"), {"-dc"}, compressed);
        EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
        EXPECT_TRUE(judged.standardOutput == c.data);
    }
}

// A stream made again from the same bytes takes the pieces compressed the
// first time; a piece whose bytes changed, even by one, is compressed anew.
TEST(ParallelBzip2, PiecesMadeAgainFromTheSameBytesAreReusedAndChangedOnesAreNot)
{
    QByteArray text;
    for (int i = 0; text.size() < 3 * ParallelBzip2::PieceSize; ++i)
        text += "<dict><key>title</key><string>Book " + QByteArray::number(i) + "</string></dict>";
    QByteArray changed = text;
    changed[ParallelBzip2::PieceSize + 10] = 'X';
    QByteArray shorter = text;
    shorter.chop(1);
    const QByteArray first = ParallelBzip2::compressed(text, 3);
    for (const QByteArray& data : {text, changed, shorter, text}) {
        const QByteArray stream = ParallelBzip2::compressed(data, 3);
        if (data == text) {
            EXPECT_EQ(stream, first);
        }
        Error error;
        EXPECT_TRUE(BKbzip2::dataDecompressedWithBzip2Error(stream, &error).value_or(QByteArray()) == data)
            << error.toString().toStdString();
        const testsupport::ProcessResult judged = testsupport::run(QStringLiteral("bzip2"), {"-dc"}, stream);
        EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
        EXPECT_TRUE(judged.standardOutput == data);
    }
}

// Bytes written to channels in any order, as a dump writes each kind of
// item, come out as one stream of the channels in the order asked for.
TEST(ParallelBzip2, JoinsChannelsInTheOrderAskedForWhateverOrderTheyWereWrittenIn)
{
    QByteArray books;
    QByteArray movies;
    for (int i = 0; books.size() < 2 * ParallelBzip2::PieceSize; ++i) {
        books += "<string>book " + QByteArray::number(i) + "</string>\n";
        if (i % 3 == 0)
            movies += "<string>movie " + QByteArray::number(i) + "</string>\n";
    }
    ParallelBzip2::Compressor compressor(3);
    compressor.write(9, "tail\n");
    for (qsizetype b = 0, m = 0; b < books.size() || m < movies.size(); b += 50000, m += 17000) {
        compressor.write(2, books.mid(b, 50000));
        compressor.write(3, movies.mid(m, 17000));
    }
    compressor.write(0, "head\n");
    compressor.write(7, "left out\n");
    const QByteArray stream = compressor.finish({0, 3, 2, 5, 9});
    const QByteArray expected = "head\n" + movies + books + "tail\n";
    const testsupport::ProcessResult judged = testsupport::run(QStringLiteral("bzip2"), {"-dc"}, stream);
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    EXPECT_TRUE(judged.standardOutput == expected);
    Error error;
    EXPECT_TRUE(BKbzip2::dataDecompressedWithBzip2Error(stream, &error).value_or(QByteArray()) == expected);

    // A stream given up half way (a cancelled publish) stops its workers.
    {
        ParallelBzip2::Compressor abandoned(2);
        abandoned.write(0, books);
    }
}

}  // namespace
