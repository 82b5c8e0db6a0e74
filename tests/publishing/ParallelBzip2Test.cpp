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

}  // namespace
