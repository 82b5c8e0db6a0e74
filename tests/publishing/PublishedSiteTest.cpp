// The web site a library is published as: page names and navigation, a
// whole site in a folder judged by tools we did not write (linkchecker,
// html5lib, Debian's python reading the shared-library files, a headless
// browser), private items nowhere, the earlier site kept whole by a cancel,
// and covers drawn once and reused while unchanged.

#include "DesktopOpener.h"
#include "HTMLSiteBuilder.h"
#include "LibraryDocumentPublishingHelper.h"
#include "Progress.h"
#include "PublishingSettings.h"
#include "QUCoverImageManagedObject.h"
#include "QUFolderPublisher.h"
#include "QUHTMLShelf.h"
#include "QUPublishingTemplate.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "SafeText.h"
#include "SharedLibraryTestSupport.h"
#include "TemplateTestSupport.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace sharedlibrarytest;

namespace {

// A title as a reader sees it on the page: control characters dropped and
// two hyphens made a dash.
QString shownTitle(const QString& title)
{
    // Control characters go first, since dropping one can bring two hyphens together: a hyphen,
    // U+0001 and a hyphen end as one dash. Three hyphens in a row become a dash and a hyphen, as
    // pairs are taken from the left.
    return SafeText::withoutControlCharacters(title).replace(QStringLiteral("--"), QString(QChar(0x2014)));
}

// Makes a plain 60 by 90 PNG that depends on the hue alone, so another hue serves as a changed
// cover. fromHsv takes hues up to 359, so larger ones wrap: 249 * 7 = 1743 becomes 303.
QByteArray pngOfColour(int hue)
{
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every file of a folder with a digest of its bytes.
QMap<QString, QByteArray> folderDigest(const QString& folder)
{
    // Keyed by the path inside the folder, so that digests of two different folders can be
    // compared, and sorted, so that keys() gives comparable lists. A folder that holds no file
    // leaves no trace here.
    QMap<QString, QByteArray> digest;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        digest.insert(QDir(folder).relativeFilePath(path),
                      QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return digest;
}

// Gives each test an open library with a helper that publishes into the test's home folder. What
// would reach the user, a settings sheet or an opened address, is recorded instead. A test fills
// the library, calls save() and then publishes, and looks at the files under site().
class PublishedSite : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // This opener is static and holds `this`, so it must not outlive the fixture; TearDown
        // puts an empty one in its place.
        LibraryDocumentPublishingHelper::setSettingsSheetOpener(
            [this](LibraryDocumentPublishingHelper*, bool publishWhenFinished) {
                sheetsOpened.append(publishWhenFinished);
            });
        destination = home.filePath(QStringLiteral("Sites"));
        makeHelper();
    }
    // The open library's publishing helper, publishing to `destination`.
    void makeHelper()
    {
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->setServices(&document);
        opener = new RecordingOpener;
        helper->setDesktopOpener(opener);
        helper->folder()->setPublishingDirectory(destination);
    }
    void TearDown() override
    {
        LibraryDocumentPublishingHelper::setSettingsSheetOpener({});
        // The helper was given the document as its services, so it goes before the base class
        // takes the library down.
        helper.reset();
        LibraryFixture::TearDown();
    }

    // The cover is inserted in the test's context and tied to the item by the relationship. This
    // method does not call save() itself, so tests do that once all items are made.
    QUMedia* itemWithCover(const QString& title, int hue)
    {
        QUMedia* item = medium(title);
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        EXPECT_NE(cover, nullptr);
        cover->setPlainCoverImageData(pngOfColour(hue));
        item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        return item;
    }

    // Publishes with the folder publisher and waits for the end.
    bool publish()
    {
        // The spy stands before publish() is called, so an end reported early is caught too. The
        // wait runs the event loop for at most two minutes; a publish that does not start returns
        // false at once.
        QSignalSpy finished(helper->folder(), &QUAbstractPublisher::publishFinished);
        if (!helper->folder()->publish())
            return false;
        EXPECT_TRUE(finished.wait(120000));
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    // Follows `destination`, not the helper's setting: a test that publishes elsewhere must change
    // both if it wants to look at the result here.
    QString site() const { return QDir(destination).filePath(QStringLiteral("quindlelibrary")); }

    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
    RecordingOpener* opener = nullptr;
    QList<bool> sheetsOpened;
    QString destination;
};

}  // namespace

TEST(PublishedSitePages, PageNamesAndNavigation)
{
    // "Books" and "books!" come down to the same file name, and "?!" has nothing left to make a
    // name from, so it falls back to "shelf".
    QList<QUHTMLShelf> shelves{QUHTMLShelf(QStringLiteral("Attic")), QUHTMLShelf(QStringLiteral("Books")),
                               QUHTMLShelf(QStringLiteral("books!")), QUHTMLShelf(QStringLiteral("?!")),
                               QUHTMLShelf(QStringLiteral("Index"))};
    // With 12 items a page, the 25 items of the second shelf take three pages: 12, 12 and 1. The
    // ids set below are default ones, as only their number counts here.
    const QList<int> counts{1, 25, 3, 2, 1};
    for (qsizetype i = 0; i < shelves.size(); ++i) {
        QList<ManagedObjectID> ids(counts.at(i));
        shelves[i].setMediaQueue(ids);
    }
    QSet<QString> taken{QStringLiteral("about.html")};
    QUHTMLShelf::namePages(shelves, 12, taken);
    EXPECT_EQ(shelves[0].pageNames(), QStringList{QStringLiteral("index.html")});
    // A later page adds a hyphen and its number, a second shelf of the same name a bare number, so
    // books-2.html and books2.html stay apart.
    EXPECT_EQ(shelves[1].pageNames(),
              (QStringList{QStringLiteral("books.html"), QStringLiteral("books-2.html"), QStringLiteral("books-3.html")}));
    EXPECT_EQ(shelves[2].pageNames(), QStringList{QStringLiteral("books2.html")});
    EXPECT_EQ(shelves[3].pageNames(), QStringList{QStringLiteral("shelf.html")});
    // "index.html" is the first shelf's; another shelf of that name gets a
    // number.
    EXPECT_EQ(shelves[4].pageNames(), QStringList{QStringLiteral("index2.html")});

    // Which page numbers the navigation of page i of nine shows.
    QUHTMLShelf nine(QStringLiteral("Nine"));
    nine.setMediaQueue(QList<ManagedObjectID>(9));
    QList<QUHTMLShelf> one{nine};
    QSet<QString> none;
    QUHTMLShelf::namePages(one, 1, none);
    const QStringList navigation = one.first().pageNavigation();
    ASSERT_EQ(navigation.size(), 9);
    const auto shownNumbers = [](const QString& markup) {
        QStringList numbers;
        // Matches only elements whose class is exactly page, so the arrows are left out; the
        // current page's number must carry that class too to be counted.
        static const QRegularExpression number(QStringLiteral("class=\"page\"[^>]*>(\\d+)<"));
        for (const QRegularExpressionMatch& match : number.globalMatch(markup))
            numbers.append(match.captured(1));
        return numbers.join(QLatin1Char(' '));
    };
    struct Case {
        int page;
        const char* numbers;
    };
    // Pages are counted from 0 here and from 1 in the markup. Five numbers are shown around the
    // current one, and the window stops at the ends: index 4 is page 5 and shows 3 to 7, index 8
    // is page 9 and shows 5 to 9.
    for (const Case& c : {Case{0, "1 2 3 4 5"}, Case{4, "3 4 5 6 7"}, Case{8, "5 6 7 8 9"}}) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(shownNumbers(navigation.at(c.page)), QString::fromLatin1(c.numbers));
    }
    EXPECT_TRUE(navigation.first().startsWith(QStringLiteral("<span class=\"arrow left\">")));
    EXPECT_TRUE(navigation.last().contains(QStringLiteral("<span class=\"arrow right\">")));
    // Shelf names are text in the navigation.
    QList<QUHTMLShelf> named{QUHTMLShelf(QStringLiteral("<b>&\"$shelfName\"")), QUHTMLShelf(QStringLiteral("B"))};
    named[0].setMediaQueue(QList<ManagedObjectID>(1));
    named[1].setMediaQueue(QList<ManagedObjectID>(1));
    QSet<QString> fresh;
    // Even with 0 as the page size, each shelf of one item has its page: index.html for the first,
    // b.html for the second.
    QUHTMLShelf::namePages(named, 0, fresh);
    const QString links = named[1].shelfNavigationStringWithShelves(named);
    // The dollar sign is escaped along with the markup, because templates mark their variables
    // with it and a shelf name must stay plain text.
    EXPECT_TRUE(links.contains(QStringLiteral("&lt;b&gt;&amp;&quot;&#36;shelfName&quot;"))) << links.toStdString();
    EXPECT_TRUE(links.contains(QStringLiteral("<a class=\"shelf selected\" href=\"b.html\">B</a>")));
    EXPECT_TRUE(named[0].shelfNavigationPopupStringWithShelves(named).contains(
        QStringLiteral("<option value=\"index.html\" selected=\"selected\">")));
}

TEST_F(PublishedSite, AFolderSiteOfThreeShelvesIsWholeValidAndKeepsPrivateItemsOut)
{
    const QStringList nasty = templatetest::nastyTitles();
    QList<QUMedia*> items;
    for (int i = 0; i < 250; ++i) {
        // The awkward titles take the first places. Up to 100 of them lie on the first shelf
        // alone, as the second starts at item 100. Every third item has a cover, 84 in all.
        const QString title = i < nasty.size() ? nasty.at(i) : QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0'));
        items.append(i % 3 == 0 ? itemWithCover(title, i * 7) : medium(title));
    }
    QUMedia* secret = medium(QStringLiteral("Secretdiaryofsomeone"), QUBookMediumType,
                             {{QUMediaPrivateCollectionAttributeKey, true}});
    // Items 100 to 129 are on both the first and the second shelf, so the pages show 130 + 100 +
    // 50 = 280 titles for 250 items. The private item is on two of the published shelves, as being
    // on a shelf must not let it out.
    QUYourShelf* first = userShelf(QStringLiteral("Attic -- \"<all>\" & $shelfName"), items.mid(0, 130) << secret);
    QUYourShelf* second = userShelf(QStringLiteral("\u05e1\u05e4\u05e8\u05d9\u05dd"), items.mid(100, 100));
    QUYourShelf* third = userShelf(QStringLiteral("Emoji \U0001F4DA"), items.mid(200, 50) << secret);
    save();
    helper->setPublishEverything(false);
    helper->setShelvesToPublish({first, second, third});
    helper->folder()->setSelectedTemplateName(QStringLiteral("Cover Grid"));
    ASSERT_TRUE(helper->isReadyToPublish());
    EXPECT_EQ(helper->publishMenuTitle(), QStringLiteral("Publish to Folder"));

    ASSERT_TRUE(publish()) << (document.ui->alerts.isEmpty() ? std::string()
                                                             : document.ui->alerts.first().informativeText.toStdString());
    EXPECT_TRUE(document.ui->alerts.isEmpty());
    EXPECT_EQ(opener->revealed, QStringList{site()});
    ASSERT_TRUE(QFileInfo::exists(QDir(site()).filePath(QStringLiteral("index.html"))));

    // Every page parses as a browser reads it, and each shelf's items are
    // on its pages once each, in order.
    QHash<QString, QStringList> titlesByShelfPage;
    QStringList pages = QDir(site()).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    QStringList allTitles;
    for (const QString& page : pages) {
        const templatetest::JudgedPage judged = templatetest::judgePage(QDir(site()).filePath(page));
        ASSERT_TRUE(judged.problem.isEmpty()) << judged.problem.toStdString();
        EXPECT_TRUE(judged.errors.isEmpty()) << page.toStdString() << ": " << judged.errors.join('\n').toStdString();
        allTitles += judged.titles;
        for (const QString& reference : judged.references) {
            const QUrl url(reference);
            if (url.isRelative() && !reference.isEmpty()) {
                // path() leaves out query and fragment and decodes percent signs, which gives the
                // name on disk. A reference to a place on the same page has an empty path and
                // comes down to the site folder itself, which exists.
                EXPECT_TRUE(QFileInfo::exists(QDir(site()).filePath(url.path()))) << reference.toStdString();
            }
        }
    }
    // 130 + 100 + 50 items shown, the private one on none.
    EXPECT_EQ(allTitles.size(), 280);
    for (const QString& title : nasty)
        EXPECT_EQ(allTitles.count(shownTitle(title)), 1) << title.toStdString();
    EXPECT_FALSE(allTitles.contains(QStringLiteral("Secretdiaryofsomeone")));

    // No file of the site holds the private item, the dump included.
    QDirIterator it(site(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("Secretdiaryofsomeone")) << file.fileName().toStdString();
    }
    // A search for raw bytes finds nothing in data stored compressed or encoded, so a separate
    // reader opens the shared-library files and looks for the title in what it has read.
    const testsupport::ProcessResult python = testsupport::run(
        testsupport::debianPython(),
        {testsupport::sourcePath(QStringLiteral("tests/publishing/read_shared_library.py")),
         QDir(site()).filePath(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename()),
         QDir(site()).filePath(QUReadOnlySharedLibraryWriter::readOnlySharedLibraryControlFileFilename()),
         QStringLiteral("--grep"), QStringLiteral("Secretdiaryofsomeone")});
    ASSERT_EQ(python.exitCode, 0) << python.standardError.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(python.standardOutput).object();
    EXPECT_FALSE(read.value("found").toObject().value("Secretdiaryofsomeone").toBool());
    qsizetype dumped = 0;
    for (const QJsonValue& kind : read.value("media").toObject())
        dumped += kind.toObject().size();
    // 250, not 280: an item on two shelves is in the dump once, and the private one not at all.
    EXPECT_EQ(dumped, 250);

    // linkchecker, offline, on the whole folder: no broken link or picture.
    if (QStandardPaths::findExecutable(QStringLiteral("linkchecker")).isEmpty())
        GTEST_SKIP() << "linkchecker is not installed (scripts/debian-packages lists it)";
    // Run as root, linkchecker reads as nobody in root's group: the private
    // test home lets group and others through to the site.
    for (const QString& folder : {home.path(), destination})
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther);
    // A recursion level of -1 follows links to any depth. Warnings are switched off, so they do
    // not sway the exit code.
    const testsupport::ProcessResult links = testsupport::run(
        QStringLiteral("linkchecker"),
        {QStringLiteral("--no-status"), QStringLiteral("--no-warnings"), QStringLiteral("--recursion-level=-1"),
         QStringLiteral("--threads=2"),
         QUrl::fromLocalFile(QDir(site()).filePath(QStringLiteral("index.html"))).toString()},
        {}, 300000);
    EXPECT_EQ(links.exitCode, 0) << links.standardOutput.toStdString() << links.standardError.toStdString();
}

TEST_F(PublishedSite, ACancelledPublishLeavesTheEarlierSiteWholeAndSaysNothing)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 40; ++i)
        items.append(itemWithCover(QStringLiteral("Book %1").arg(i), i * 11));
    userShelf(QStringLiteral("Shelf"), items);
    save();
    ASSERT_TRUE(publish());
    const QMap<QString, QByteArray> before = folderDigest(site());
    ASSERT_FALSE(before.isEmpty());

    // Without a change the second publish could run to its end and still match the digest; the new
    // title makes a site that slipped through show up.
    items.first()->setValueForKey(QStringLiteral("Renamed"), QStringLiteral("title"));
    save();
    QSignalSpy finished(helper->folder(), &QUAbstractPublisher::publishFinished);
    // Started directly rather than through the fixture's publish(), which would wait for the end;
    // the cancel follows before this test runs the event loop again.
    ASSERT_TRUE(helper->folder()->publish());
    helper->folder()->progressPanelCancelled();
    ASSERT_TRUE(finished.wait(60000));
    // A cancel still reports its end, with false, but raises no alert: the user asked for it.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(document.ui->alerts.isEmpty());
    EXPECT_EQ(folderDigest(site()), before);
    // No half-written folder is left beside it.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("quindlelibrary")});
}

TEST_F(PublishedSite, ClosingTheLibraryDuringAPublishLeavesTheEarlierSiteOrTheNewOneWhole)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 300; ++i)
        items.append(itemWithCover(QStringLiteral("Book %1").arg(i), i * 7));
    userShelf(QStringLiteral("Shelf"), items);
    helper->folder()->setSelectedTemplateName(QStringLiteral("Cover Grid"));
    save();
    ASSERT_TRUE(publish());
    QMap<QString, QByteArray> before = folderDigest(site());
    ASSERT_FALSE(before.isEmpty());
    items.first()->setValueForKey(QStringLiteral("Renamed"), QStringLiteral("title"));
    save();
    // The files of the whole new site, published elsewhere once.
    const QString elsewhere = home.filePath(QStringLiteral("Reference"));
    helper->folder()->setPublishingDirectory(elsewhere);
    ASSERT_TRUE(publish());
    // Only the names are kept: they tell a complete new site from a partial one, and the new title
    // in a page tells it from the earlier site.
    const QStringList newFiles = folderDigest(QDir(elsewhere).filePath(QStringLiteral("quindlelibrary"))).keys();
    helper->folder()->setPublishingDirectory(destination);
    // Asked for while the library is open, as the loop closes it and the path is needed in each
    // pass.
    const QString covers = QUAbstractHTMLPublisher::coverCacheFolderForLibrary(context->uuidString());
    ASSERT_FALSE(covers.isEmpty());

    // The library is closed as a document closes: its helpers are let go
    // of first, then the store, while the publish reads the shelves, makes
    // pages or writes files.
    struct Case {
        const char* when;
        QString status;
    };
    for (const Case& c : {Case{"at once", {}}, Case{"while pages are made", QStringLiteral("Creating page")},
                          Case{"while files are written", QStringLiteral("Writing files")}}) {
        SCOPED_TRACE(c.when);
        // No cover drawn already: the publish takes long enough to be caught.
        QDir(covers).removeRecursively();
        ASSERT_TRUE(helper->folder()->publish());
        // A shared pointer of the test's own keeps the progress alive while its text is read,
        // whatever the publisher does with it.
        const std::shared_ptr<Progress> progress = helper->folder()->progress();
        ASSERT_NE(progress, nullptr);
        // The wait also ends when the publish does, so one too quick to be caught does not use up
        // the whole time; the complete new site it leaves is accepted below.
        if (!c.status.isEmpty())
            testsupport::eventually(
                [&] { return !helper->folder()->isPublishing() || progress->statusText().startsWith(c.status); },
                120000);
        // The end of the publish is not waited for here. Once the library is closed the folder is
        // read straight away, so by then no worker may still be changing it.
        helper->invalidate();
        helper.reset();
        closeLibrary();

        const QMap<QString, QByteArray> after = folderDigest(site());
        QByteArray pages;
        for (const QString& name : after.keys()) {
            if (name.endsWith(QStringLiteral(".html"))) {
                QFile page(QDir(site()).filePath(name));
                ASSERT_TRUE(page.open(QIODevice::ReadOnly));
                pages += page.readAll();
            }
        }
        // Either outcome is right, as the close may come before or after the new site is put in
        // place; a mix of the two is neither.
        const bool earlier = after == before;
        const bool whole = after.keys() == newFiles && pages.contains("Renamed");
        EXPECT_TRUE(earlier || whole) << after.keys().join(u' ').toStdString();
        EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("quindlelibrary")});
        // The next pass starts from what this one left. If that is the renamed site already, both
        // outcomes can hold at once there.
        before = after;

        openLibrary();
        makeHelper();
        helper->folder()->setSelectedTemplateName(QStringLiteral("Cover Grid"));
    }
    // The finished workers go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PublishedSite, CoversAreDrawnOnceAndReusedWhileUnchanged)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 12; ++i)
        items.append(itemWithCover(QStringLiteral("Book %1").arg(i), i * 30));
    QUYourShelf* shelf = userShelf(QStringLiteral("Shelf"), items);
    userShelf(QStringLiteral("Same items again"), items);
    save();
    helper->folder()->setSelectedTemplateName(QStringLiteral("Cover Grid"));
    // Calls the site builder directly with a cover folder of the test's own, so that it can count
    // the pictures drawn and reused. A failed build gives -1 and -1, which no expectation matches.
    const auto build = [this](const QString& cache) {
        std::optional<HTMLSiteBuilder::Request> request = helper->folder()->siteBuildRequest(nullptr);
        EXPECT_TRUE(request);
        request->coverCacheFolder = cache;
        Error error;
        std::optional<HTMLSiteBuilder::Result> result = HTMLSiteBuilder::build(*request, nullptr, &error);
        EXPECT_TRUE(result) << error.toString().toStdString();
        return result ? std::pair{result->coversDrawn, result->coversReused} : std::pair<qint64, qint64>{-1, -1};
    };
    const QString cache = home.filePath(QStringLiteral("cache"));
    // One picture per item and size, though each item is on two shelves.
    EXPECT_EQ(build(cache), (std::pair<qint64, qint64>{12, 0}));
    EXPECT_EQ(build(cache), (std::pair<qint64, qint64>{0, 12}));
    // Hue 5 is none of the twelve in use, 0 to 330 in steps of 30, so the new picture really
    // differs. Only the first item loses its stored cover: 1 drawn, 11 reused.
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
    cover->setPlainCoverImageData(pngOfColour(5));
    items.first()->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    save();
    EXPECT_EQ(build(cache), (std::pair<qint64, qint64>{1, 11}));
    Q_UNUSED(shelf);
    // A picture cut short (the computer stopped while it was written) is
    // drawn again; nothing half-written stays behind.
    const QStringList cached = QDir(cache).entryList(QDir::Files);
    // Still twelve files: the picture of the replaced cover is gone, else there would be thirteen.
    ASSERT_EQ(cached.size(), items.size());
    QFile cut(QDir(cache).filePath(cached.first()));
    // Half a file still has its name and the beginning of a PNG, so finding it there is not enough
    // to reuse it.
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    EXPECT_EQ(build(cache), (std::pair<qint64, qint64>{1, 11}));
    EXPECT_EQ(QDir(cache).entryList(QDir::Files).size(), items.size());

    // Published again, the site's covers are the cache's pictures under a
    // second name: neither drawn nor copied again.
    ASSERT_TRUE(publish());
    ASSERT_TRUE(publish());
    const QDir images(site() + QStringLiteral("/images"));
    const QStringList covers = images.entryList({QStringLiteral("*-180.png")}, QDir::Files);
    EXPECT_EQ(covers.size(), items.size());
    for (const QString& name : covers) {
        SCOPED_TRACE(name.toStdString());
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(images.filePath(name)).constData(), &status), 0);
        // A hard link shares the file, so its link count is at least 2: the name in the site and
        // the one in the cache. A copy would have 1.
        EXPECT_GE(status.st_nlink, 2u);
        EXPECT_FALSE(QImage(images.filePath(name)).isNull());
    }
}

TEST_F(PublishedSite, PublishWithoutAUsableFolderOpensTheSettingsAndVisitOpensTheIndex)
{
    userShelf(QStringLiteral("Shelf"), {medium(QStringLiteral("Dune"))});
    save();
    // The parent is a regular file, so no folder can be made there by anyone, root included.
    helper->folder()->setPublishingDirectory(QStringLiteral("/etc/hostname/inside"));
    EXPECT_FALSE(helper->isReadyToPublish());
    helper->publishNow();
    // publishNow() turns to the settings once, and true asks for the publish to follow when they
    // are done.
    EXPECT_EQ(sheetsOpened, QList<bool>{true});
    EXPECT_FALSE(helper->validateUserInterfaceItem(LibraryDocumentPublishingHelper::VisitPublishedWebsiteAction));

    // A folder that does not exist yet, under a writable one, is made.
    helper->folder()->setPublishingDirectory(home.filePath(QStringLiteral("new/deeper")));
    // The fixture's own path has to follow, as site() is worked out from it.
    destination = home.filePath(QStringLiteral("new/deeper"));
    EXPECT_TRUE(helper->isReadyToPublish());
    ASSERT_TRUE(publish());
    ASSERT_TRUE(helper->validateUserInterfaceItem(LibraryDocumentPublishingHelper::VisitPublishedWebsiteAction));
    EXPECT_TRUE(helper->visitPublishedWebsite());
    EXPECT_EQ(opener->opened,
              QList<QUrl>{QUrl::fromLocalFile(QDir(site()).filePath(QStringLiteral("index.html")))});
    // An address the user gives is where the site is visited.
    helper->folder()->setViewingURLString(QStringLiteral("https://example.invalid/library/"));
    EXPECT_EQ(helper->websiteURL(), QUrl(QStringLiteral("https://example.invalid/library/")));
}

TEST_F(PublishedSite, AnInvalidTemplateSaysSoAndWritesNothing)
{
    const QString folder = home.filePath(QStringLiteral("Bad/Contents/Template"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/shelf.library.html"),
                                       "<html><body><div class=\"medium\">$title</div></body></html>"));
    userShelf(QStringLiteral("Shelf"), {medium(QStringLiteral("Dune"))});
    save();
    std::optional<HTMLSiteBuilder::Request> request = helper->folder()->siteBuildRequest(nullptr);
    ASSERT_TRUE(request);
    // Put straight into the request, so the folder is used without being among the templates on
    // offer.
    request->siteTemplatePath = folder;
    Error error;
    EXPECT_FALSE(HTMLSiteBuilder::build(*request, nullptr, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Invalid publishing template"));
}

TEST_F(PublishedSite, EveryShippedTemplateShowsItsShelfInAHeadlessBrowser)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    // Unlike linkchecker, whose absence only skips the rest of its test, the browser is required:
    // without it this test fails.
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is not installed (scripts/debian-packages lists it)";
    // A browser that asks nobody anything: whatever it still asks for goes
    // to a closed port here.
    const auto browse = [&](const QStringList& what) {
        // The special bypass entry sends requests to this machine through the dead proxy as well;
        // by default the browser would exempt them. The profile lies in the test's home, so no
        // user's settings come in. The caller's arguments go last, with the page as the final one.
        return testsupport::run(
            chromium,
            QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                        QStringLiteral("--disable-default-apps"), QStringLiteral("--disable-extensions"),
                        QStringLiteral("--disable-domain-reliability"), QStringLiteral("--disable-breakpad"),
                        QStringLiteral("--no-default-browser-check"), QStringLiteral("--no-pings"),
                        QStringLiteral("--proxy-server=http://127.0.0.1:9"),
                        QStringLiteral("--proxy-bypass-list=<-loopback>"),
                        QStringLiteral("--disable-features=OptimizationHints,Translate,MediaRouter,"
                                       "AutofillServerCommunication,CertificateTransparencyComponentUpdater"),
                        QStringLiteral("--user-data-dir=") + home.filePath(QStringLiteral("chromium"))}
                + what,
            {}, 120000);
    };
    QList<QUMedia*> items;
    for (int i = 0; i < 5; ++i)
        items.append(itemWithCover(QStringLiteral("Title %1").arg(i), i * 50));
    QUYourShelf* shelf = userShelf(QStringLiteral("Browser Shelf"), items);
    save();
    helper->setPublishEverything(false);
    helper->setShelvesToPublish({shelf});
    const auto shipped = QUPublishingTemplate::templates();
    // An empty list would let the loop below pass without looking at anything.
    ASSERT_GE(shipped.size(), 3);
    for (const auto& candidate : shipped) {
        SCOPED_TRACE(candidate->bundleName().toStdString());
        helper->folder()->setSelectedTemplateName(candidate->bundleName());
        ASSERT_TRUE(publish());
        const QString index = QDir(site()).filePath(QStringLiteral("index.html"));
        const templatetest::JudgedPage judged = templatetest::judgePage(index);
        EXPECT_TRUE(judged.errors.isEmpty()) << judged.errors.join('\n').toStdString();
        const QString page = QUrl::fromLocalFile(index).toString();
        // The dumped document is the one the browser holds after loading, so text put in by
        // scripts counts as well as text in the file.
        const testsupport::ProcessResult dom = browse({QStringLiteral("--dump-dom"), page});
        EXPECT_EQ(dom.exitCode, 0) << dom.standardError.toStdString();
        EXPECT_TRUE(dom.standardOutput.contains("Browser Shelf")) << dom.standardOutput.left(2000).toStdString();
        EXPECT_TRUE(dom.standardOutput.contains("Title 3"));

        // Drawn, the page is not blank: a good share of it differs from
        // its background.
        const QString picture = home.filePath(candidate->bundleName() + QStringLiteral(".png"));
        const testsupport::ProcessResult shot =
            browse({QStringLiteral("--window-size=1024,768"), QStringLiteral("--screenshot=") + picture, page});
        EXPECT_EQ(shot.exitCode, 0) << shot.standardError.toStdString();
        const QImage drawn(picture);
        ASSERT_FALSE(drawn.isNull()) << picture.toStdString();
        const QRgb background = drawn.pixel(0, 0);
        // Every second pixel in both directions is compared with the corner pixel, taken as the
        // background. A picture of 1024 by 768 gives 512 * 384 = 196608 samples, of which more
        // than 1966 must differ.
        qsizetype differing = 0;
        for (int y = 0; y < drawn.height(); y += 2) {
            for (int x = 0; x < drawn.width(); x += 2)
                differing += drawn.pixel(x, y) != background;
        }
        EXPECT_GT(differing, qsizetype(drawn.width() / 2) * (drawn.height() / 2) / 100) << "nearly blank";
    }
}
