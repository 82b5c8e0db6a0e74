// The publish run on fixture domains, judged by xmllint, gzip and
// python3-lxml running the documented XPath on what was written.

#include "BKGzip.h"
#include "Progress.h"
#include "QUiWebDomain.h"
#include "QUiWebEditor.h"
#include "QUiWebPublishRun.h"
#include "WebEditorTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

QStringList jsonStrings(const QJsonValue& value)
{
    QStringList result;
    for (const QJsonValue& each : value.toArray())
        result << each.toString();
    return result;
}

TEST_F(WebEditorPublishing, PublishAddsPagesNavigationCoversAndSharingThatOutsideToolsRead)
{
    ASSERT_TRUE(makeDomain());
    Error error;
    std::optional<QUiWebPublishRun::Result> result = publish(QStringLiteral("Family"), library(), nullptr, &error);
    ASSERT_TRUE(result) << error.toString().toStdString();
    EXPECT_EQ(result->pagesWritten, 4);

    // Every file written is well-formed; the old compressed index stays
    // whole beside the new plain one, under its time-stamped name.
    QStringList written;
    for (const QString& path : folderContents(domainPath()).keys()) {
        if (path.endsWith(QStringLiteral(".xml")))
            written << QDir(domainPath()).filePath(path);
    }
    ASSERT_FALSE(written.isEmpty());
    const testsupport::ProcessResult lint =
        testsupport::run(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + written);
    EXPECT_EQ(lint.exitCode, 0) << lint.standardError.constData();
    EXPECT_EQ(result->movedAsideIndexPath, zippedIndexPath() + QStringLiteral(".787500000.250000"));
    EXPECT_FALSE(QFileInfo::exists(zippedIndexPath()));
    EXPECT_EQ(testsupport::run(QStringLiteral("gzip"), {QStringLiteral("-t"), result->movedAsideIndexPath}).exitCode,
              0);

    const QJsonObject found = judge(QStringLiteral("Family"));
    EXPECT_EQ(jsonStrings(found[QStringLiteral("sites")]),
              (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));
    EXPECT_EQ(jsonStrings(found[QStringLiteral("activePages")]), QStringList{QStringLiteral("Library")});
    EXPECT_EQ(jsonStrings(found[QStringLiteral("siteNodes")]),
              (QStringList{QStringLiteral("Welcome"), QStringLiteral("Photos"), QStringLiteral("Library"),
                           QStringLiteral("Books 2"), QStringLiteral("Movies"), QStringLiteral("Books-1")}));
    const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
    ASSERT_EQ(pages.size(), 4);
    QStringList identifiers, published;
    for (const QJsonValue& value : pages) {
        const QJsonObject page = value.toObject();
        const QString id = page[QStringLiteral("id")].toString();
        SCOPED_TRACE(page[QStringLiteral("name")].toString().toStdString());
        EXPECT_EQ(id.size(), 36);
        EXPECT_TRUE(id.startsWith(QStringLiteral("514C6232-")));
        EXPECT_EQ(page[QStringLiteral("entryId")].toString(), id);
        EXPECT_EQ(page[QStringLiteral("root")].toString(), QStringLiteral("child-document"));
        EXPECT_EQ(page[QStringLiteral("leftoverTemplateElements")].toInt(), 0);
        EXPECT_TRUE(jsonStrings(page[QStringLiteral("missingCovers")]).isEmpty());
        identifiers << id;
        published << page[QStringLiteral("published")].toString();
    }
    EXPECT_EQ(QSet<QString>(identifiers.begin(), identifiers.end()).size(), 4);
    EXPECT_EQ(published,
              (QStringList{QStringLiteral("Library.html"), QStringLiteral("Books-2.html"),
                           QStringLiteral("Movies.html"), QStringLiteral("Books-1.html")}));

    // The index page: ten items with covers, the shelves' links to each
    // shelf's first page, its own two pages, and the sharing block.
    const QJsonObject first = pages[0].toObject();
    const QStringList texts = jsonStrings(first[QStringLiteral("texts")]);
    EXPECT_TRUE(texts.contains(QStringLiteral("Title 1 <&>")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Title 10 <&>")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Title 11 <&>")));
    EXPECT_EQ(jsonStrings(first[QStringLiteral("covers")]).size(), 10);
    const QString link = QStringLiteral("perma://BLPageReference/");
    EXPECT_EQ(jsonStrings(first[QStringLiteral("links")]),
              (QStringList{link + identifiers[0], link + identifiers[2], link + identifiers[3], link + identifiers[0],
                           link + identifiers[1], QStringLiteral("Sharing/library.control"),
                           QStringLiteral("Sharing/library.dump")}));
    EXPECT_TRUE(first[QStringLiteral("footer")].toString().contains(QStringLiteral("quindle-library-phrase-1234")));
    EXPECT_EQ(testsupport::readFile(QDir(domainPath()).filePath(QStringLiteral("Sharing/library.dump"))), "dump");
    // The shelf's name and its page numbers.
    EXPECT_TRUE(texts.contains(QStringLiteral("Books")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2")));

    // A shelf of one page lists the shelves but no pages of its own.
    const QStringList movieLinks = jsonStrings(pages[2].toObject()[QStringLiteral("links")]);
    EXPECT_EQ(movieLinks, (QStringList{link + identifiers[0], link + identifiers[2], link + identifiers[3]}));
    // The theme's picture is beside the index.
    EXPECT_TRUE(QFileInfo::exists(QDir(domainPath()).filePath(QStringLiteral("paper.png"))));
}

TEST_F(WebEditorPublishing, PublishingAgainChangesNothingButTimeStamps)
{
    ASSERT_TRUE(makeDomain());
    ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
    const QMap<QString, QByteArray> once = folderContents(domainPath());
    ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
    const QMap<QString, QByteArray> twice = folderContents(domainPath());
    EXPECT_EQ(once.keys(), twice.keys());
    for (auto file = once.cbegin(); file != once.cend(); ++file)
        EXPECT_EQ(twice.value(file.key()), file.value()) << file.key().toStdString();
}

TEST_F(WebEditorPublishing, EarlierLibraryPagesAreReplacedInTheirPlace)
{
    ASSERT_TRUE(makeDomain({QStringLiteral("--library-pages")}));
    ASSERT_TRUE(publish(QStringLiteral("Travel"), {shelf(QStringLiteral("Games"), 1, 3)}));
    const QJsonObject found = judge(QStringLiteral("Travel"));
    EXPECT_EQ(jsonStrings(found[QStringLiteral("siteNodes")]),
              (QStringList{QStringLiteral("Journeys"), QStringLiteral("Library")}));
    // The page kept the identifier of the first old page.
    const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].toObject()[QStringLiteral("id")].toString(),
              QStringLiteral("514C6232-0000-4000-8000-00000000AAA1"));
}

TEST_F(WebEditorPublishing, CancelFailureAndEmptyLibraryLeaveTheDomainAsItWas)
{
    struct Case {
        const char* name;
        bool cancel;
        bool coversFolderIsAFile;
        bool empty;
        // Published once before; the second publish, of other items, meets
        // a folder where a shared-library file goes, after it has written
        // the pages and covers the first one made.
        bool republishMeetsAFolder;
        const char* description;  // part of the error's description; empty for a cancel
    };
    const Case cases[] = {
        {"cancelled", true, false, false, false, ""},
        {"a folder cannot be made", false, true, false, false, "creating cover directory"},
        {"no pages", false, false, true, false, "paginating: There are no pages!"},
        {"a republish fails at its last files", false, false, false, true, "writing shared library files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeDomain());
        if (c.coversFolderIsAFile) {
            ASSERT_TRUE(testsupport::writeFile(QDir(domainPath()).filePath(QStringLiteral("Covers")), "in the way"));
        }
        if (c.republishMeetsAFolder) {
            ASSERT_TRUE(publish(QStringLiteral("Family"), library()));
            const QString dump = QDir(domainPath()).filePath(QStringLiteral("Sharing/library.dump"));
            ASSERT_TRUE(QFile::remove(dump));
            ASSERT_TRUE(testsupport::writeFile(dump + QStringLiteral("/in the way"), "a folder"));
        }
        const QMap<QString, QByteArray> before = folderContents(domainPath());
        const std::shared_ptr<Progress> progress = Progress::create();
        if (c.cancel)
            progress->cancel();
        Error error;
        const auto shelves = c.empty  ? QList<QUiWebPublishRun::Shelf>{shelf(QStringLiteral("Empty"), 0, 0)}
            : c.republishMeetsAFolder ? QList<QUiWebPublishRun::Shelf>{shelf(QStringLiteral("Games"), 1, 3)}
                                      : library();
        EXPECT_FALSE(publish(QStringLiteral("Family"), shelves, progress.get(), &error));
        if (c.cancel) {
            EXPECT_EQ(error.code(), Error::UserCancelledError);
        } else {
            EXPECT_EQ(error.domain(), QUiWebDomain::ErrorDomain);
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.description)))
                << error.toString().toStdString();
        }
        // Named, the files that differ: the contents are too long to show.
        const QMap<QString, QByteArray> after = folderContents(domainPath());
        QStringList differing;
        for (const QString& name :
             QSet<QString>(before.keyBegin(), before.keyEnd()) + QSet<QString>(after.keyBegin(), after.keyEnd())) {
            if (before.value(name, "(none)") != after.value(name, "(none)"))
                differing.append(name);
        }
        differing.sort();
        EXPECT_EQ(differing.join(u'\n').toStdString(), "");
        QDir(sitesFolder()).removeRecursively();
    }
}

TEST_F(WebEditorPublishing, CoverSizesFollowTheItemsRealProportions)
{
    ASSERT_TRUE(makeDomain());
    QUiWebPublishRun::Shelf shelf{QStringLiteral("Odd"), {item(1, QSizeF(4, 8)), item(2, QSizeF(0, 5))}};
    ASSERT_TRUE(publish(QStringLiteral("Family"), {shelf}));
    // The template's covers are 80 wide with no height: 4 x 8 inches gives
    // 160; a zero real width keeps the height zero.
    const QStringList covers = QDir(QDir(domainPath()).filePath(QStringLiteral("Covers"))).entryList(QDir::Files);
    EXPECT_EQ(covers,
              (QStringList{QStringLiteral("4B1C2D3E-0000-4000-8000-000000000001-80x160.png"),
                           QStringLiteral("4B1C2D3E-0000-4000-8000-000000000002-80x0.png")}));
}

TEST_F(WebEditorPublishing, ACoverThatCannotBeDrawnIsWrittenAsAGreySquare)
{
    ASSERT_TRUE(makeDomain());
    // No drawing at all, a drawing that gives nothing, and a real one.
    QUiWebPublishRun::Item none = item(1);
    none.cover = nullptr;
    QUiWebPublishRun::Item nothing = item(2);
    nothing.cover = [](int) -> std::function<QImage()> { return [] { return QImage(); }; };
    QUiWebPublishRun::Shelf shelf{QStringLiteral("Some"), {none, nothing, item(3)}};
    ASSERT_TRUE(publish(QStringLiteral("Family"), {shelf}));
    for (const QJsonValue& page : judge(QStringLiteral("Family"))[QStringLiteral("libraryPages")].toArray())
        EXPECT_TRUE(jsonStrings(page.toObject()[QStringLiteral("missingCovers")]).isEmpty());
    const QDir covers(QDir(domainPath()).filePath(QStringLiteral("Covers")));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const QImage cover(
            covers.filePath(QStringLiteral("4B1C2D3E-0000-4000-8000-%1-80x120.png").arg(n, 12, 10, QLatin1Char('0'))));
        ASSERT_FALSE(cover.isNull());
        const bool drawn = n == 3;
        if (!drawn) {
            EXPECT_EQ(cover.size(), QSize(80, 120));
        }
        EXPECT_EQ(cover.pixelColor(40, 60) == QColor(0xd8, 0xd8, 0xd8), !drawn);
    }
}

}  // namespace
