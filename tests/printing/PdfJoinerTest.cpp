// Joining the parts of a long print into one PDF, judged by poppler's tools:
// every page of every part, in order, and no file at all when a part is
// unreadable or the join is cancelled.

#include "PdfJoiner.h"
#include "PdfJudge.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <atomic>

namespace {

// A PDF of `pages` pages, each saying which part and page it is.
QString writePart(const QTemporaryDir& dir, const QString& name, int pages)
{
    const QString path = dir.filePath(name);
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("Title of ") + name);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            writer.newPage();
        painter.setFont(QFont(QStringLiteral("sans"), 24));
        painter.drawText(QPointF(200, 600), QStringLiteral("%1 PAGE %2").arg(name).arg(page));
    }
    painter.end();
    return path;
}

struct JoinCase {
    const char* name;
    // Parts by name: a number of pages, or "missing" / "garbage" parts.
    QList<std::pair<QString, int>> parts;
    bool cancelled = false;
    bool joins = true;
};

class JoinParts : public ::testing::TestWithParam<JoinCase> { };

TEST_P(JoinParts, KeepsEveryPageInOrderOrWritesNothing)
{
    const JoinCase& c = GetParam();
    QTemporaryDir dir;
    QStringList parts;
    QStringList expected;
    for (const auto& [name, pages] : c.parts) {
        if (name == QLatin1String("garbage"))
            ASSERT_TRUE(testsupport::writeFile(dir.filePath(name), "%PDF-1.4\nnot really a PDF\n"));
        else if (name != QLatin1String("missing"))
            writePart(dir, name, pages);
        parts.append(dir.filePath(name));
        for (int page = 1; page <= pages; ++page)
            expected.append(QStringLiteral("%1 PAGE %2").arg(name).arg(page));
    }
    // What was at the target before is replaced, or gone when the join fails.
    const QString target = dir.filePath(QStringLiteral("joined.pdf"));
    ASSERT_TRUE(testsupport::writeFile(target, "an older file"));
    const std::atomic_bool cancelled(c.cancelled);

    ASSERT_EQ(PdfJoiner::join(parts, target, cancelled), c.joins);
    if (!c.joins) {
        EXPECT_FALSE(QFile::exists(target));
        return;
    }
    ASSERT_EQ(pdfjudge::pageCount(target), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(pdfjudge::pageText(target, i + 1).simplified(), expected.at(i)) << "page " << i + 1;
    // The document's information is the first part's.
    const auto info = testsupport::run(QStringLiteral("pdfinfo"), {target});
    EXPECT_TRUE(QString::fromUtf8(info.standardOutput).contains(QStringLiteral("Title of ") + c.parts.first().first))
        << info.standardOutput.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    PdfJoiner, JoinParts,
    ::testing::Values(JoinCase{"ThreeParts", {{"a.pdf", 2}, {"b.pdf", 1}, {"c.pdf", 3}}},
                      JoinCase{"OnePart", {{"a.pdf", 2}}},
                      JoinCase{"AMissingPart", {{"a.pdf", 2}, {"missing", 0}}, false, false},
                      JoinCase{"APartThatIsNoPdf", {{"a.pdf", 1}, {"garbage", 0}, {"c.pdf", 1}}, false, false},
                      JoinCase{"Cancelled", {{"a.pdf", 2}, {"b.pdf", 1}}, true, false},
                      JoinCase{"NoParts", {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
