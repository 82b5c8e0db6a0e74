// The web-editor publisher of a library document: when it is ready and
// why not, the site and template it chooses, and a publish of the
// library's items through its worker, the editor quit before and started
// after through a recording host.

#include "BKImageExtensions.h"
#include "LibraryDocumentPublishingHelper.h"
#include "QUCoverImageManagedObject.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "QUiWebEditor.h"
#include "QUiWebPublisher.h"
#include "SharedLibraryTestSupport.h"
#include "WebEditorTestSupport.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>

namespace {

using namespace sharedlibrarytest;

// Says the editor runs while `running` holds; records what it was told.
class RecordingHost : public EditorProcessHost {
public:
    // One made-up process id stands for a running editor and an empty list for none, so the shared
    // flag alone decides the answer.
    QList<qint64> runningProcesses(const QString&) const override
    {
        return *running ? QList<qint64>{42} : QList<qint64>();
    }
    // Quitting succeeds at once and clears the flag, so a later runningProcesses() finds no
    // editor. The timeout is ignored.
    bool quit(const QString&, std::chrono::milliseconds) override
    {
        ++*quits;
        *running = false;
        return true;
    }
    bool launch(const QString& path) override
    {
        launched->append(path);
        return true;
    }
    // The state sits behind shared pointers because the publisher takes the host over. The fixture
    // keeps copies of the pointers and can still set `running` and read the counts.
    std::shared_ptr<bool> running = std::make_shared<bool>(false);
    std::shared_ptr<int> quits = std::make_shared<int>(0);
    std::shared_ptr<QStringList> launched = std::make_shared<QStringList>();
};

class WebEditorPublisher : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // What QUiWebEditor keeps is shared by the whole process, so it is dropped here and again
        // in TearDown(); otherwise one test could see another's domain.
        QUiWebEditor::dropCaches();
        sites = home.filePath(QStringLiteral("sites"));
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        // The three pointers are copied before std::move() gives the host away, since `host` must
        // not be used after that.
        helper->addPublisherFactory([this](LibraryDocumentPublishingHelper* owner) {
            auto host = std::make_unique<RecordingHost>();
            running = host->running;
            quits = host->quits;
            launched = host->launched;
            return new QUiWebPublisher(owner, std::move(host));
        });
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
    }
    void TearDown() override
    {
        // The helper goes first: it was given the address of the fixture's document, which must
        // still exist while the helper is destroyed.
        helper.reset();
        QUiWebEditor::dropCaches();
        LibraryFixture::TearDown();
    }

    // Looks the publisher up by type on each call, so the tests keep no pointer that could outlive
    // the helper; null when no such publisher is there.
    QUiWebPublisher* iWeb() const
    {
        for (QUAbstractPublisher* each : helper->publishers()) {
            if (auto* found = qobject_cast<QUiWebPublisher*>(each))
                return found;
        }
        return nullptr;
    }
    // WebEditorPublishing::editorPath() and domainPath() spell the same layout below the sites
    // folder, so a change to it has to be made in both places.
    QString editor() const { return sites + QStringLiteral("/editor/web-editor"); }
    QString domain() const { return sites + QStringLiteral("/Domain.sites2"); }
    // ASSERT_TRUE leaves just this function, so after a failed script the calling test still runs
    // on, without the search folder and application path. The caches are not dropped here; a
    // caller that alters the files afterwards does that itself.
    void useFixture(const QStringList& options = {})
    {
        ASSERT_TRUE(writeFixtureDomain(sites, options));
        QUiWebEditor::setDomainSearchFolders({sites});
        QUiWebEditor::setApplicationPath(editor());
    }
    QUMedia* itemWithCover(const QString& title, int hue)
    {
        QUMedia* item = medium(title);
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        EXPECT_NE(cover, nullptr);
        QImage picture(60, 90, QImage::Format_RGB32);
        // Value 200 keeps every colour channel at 200 or less, so such a cover can't equal the
        // grey of 0xd8 (216) that the publish test looks for.
        picture.fill(QColor::fromHsv(hue, 200, 200));
        cover->setPlainCoverImageData(BKImageExtensions::pngData(picture));
        item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        return item;
    }

    QString sites;
    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
    std::shared_ptr<bool> running;
    std::shared_ptr<int> quits;
    std::shared_ptr<QStringList> launched;
};

TEST_F(WebEditorPublisher, ReadinessSaysWhyNot)
{
    ASSERT_NE(iWeb(), nullptr);
    EXPECT_EQ(iWeb()->identifier(), QStringLiteral("iWeb"));
    EXPECT_EQ(iWeb()->localizedName(), QStringLiteral("iWeb"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;  // part of the reason; empty when ready
    };
    const Case cases[] = {
        {"no editor", [] {}, "not installed"},
        {"no site document",
         [this] {
             useFixture();
             QDir(domain()).removeRecursively();
         },
         "No iWeb site document"},
        {"only an old one", [this] { useFixture({QStringLiteral("--old-format")}); }, "old format"},
        {"a damaged one",
         [this] {
             useFixture();
             // The document folder and its index exist, but the text is no gzip data. That
             // separates this case from a missing document.
             testsupport::writeFile(domain() + QStringLiteral("/index.xml.gz"), "damaged");
         },
         "cannot be used"},
        {"a usable one", [this] { useFixture(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before would otherwise still be found. The caches are dropped only
        // after arrange(), so that the publisher looks at the finished state.
        QDir(sites).removeRecursively();
        QUiWebEditor::setDomainSearchFolders({sites});
        c.arrange();
        QUiWebEditor::dropCaches();
        EXPECT_TRUE(iWeb()->notReadyReason().contains(QLatin1String(c.reason)))
            << iWeb()->notReadyReason().toStdString();
        EXPECT_EQ(iWeb()->isReadyToPublish(), *c.reason == '\0');
    }
}

// A site document put in place while the application was in the
// background is found when the user comes back to it.
TEST_F(WebEditorPublisher, ComingBackToTheApplicationFindsANewSiteDocument)
{
    ASSERT_NE(iWeb(), nullptr);
    useFixture();
    // Writing the whole fixture and then removing the document leaves the editor installed, so the
    // missing document is all that keeps the publisher from being ready.
    QDir(domain()).removeRecursively();
    QUiWebEditor::dropCaches();
    // This look finds nothing, which makes the document written next a new one. No dropCaches()
    // follows, so finding it is left to the change of application state.
    EXPECT_FALSE(iWeb()->isReadyToPublish());
    ASSERT_TRUE(writeFixtureDomain(sites));
    QSignalSpy readiness(iWeb(), &QUAbstractPublisher::readyToPublishChanged);
    QSignalSpy sitesSeen(iWeb(), &QUiWebPublisher::sitesChanged);
    // The signal is emitted by hand in place of a real change of window focus. Going inactive must
    // announce nothing; becoming active must announce each change once.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(readiness.count(), 0);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(readiness.count(), 1);
    EXPECT_EQ(sitesSeen.count(), 1);
    EXPECT_TRUE(iWeb()->isReadyToPublish()) << iWeb()->notReadyReason().toStdString();
}

TEST_F(WebEditorPublisher, TheSiteWithLibraryPagesAndTheFirstTemplateAreChosen)
{
    useFixture({QStringLiteral("--library-pages")});
    EXPECT_EQ(iWeb()->iWebSiteNames(), (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));
    EXPECT_TRUE(iWeb()->hasMultipleSites());
    // Travel is chosen although Family comes first in the list, so the choice does not simply
    // follow the order of names.
    EXPECT_EQ(iWeb()->selectedSiteName(), QStringLiteral("Travel"));
    EXPECT_EQ(iWeb()->iWebThemeName(), QStringLiteral("Plain White"));
    iWeb()->setSelectedSiteName(QStringLiteral("Family"));
    EXPECT_EQ(iWeb()->selectedSiteName(), QStringLiteral("Family"));
    // A name that is not among the sites is not kept: the selection falls back to the publisher's
    // own choice, Travel, and does not stay at Family.
    iWeb()->setSelectedSiteName(QStringLiteral("Gone"));
    EXPECT_EQ(iWeb()->selectedSiteName(), QStringLiteral("Travel"));

    // Guards first() in the next check, which needs a list that is not empty.
    ASSERT_FALSE(iWeb()->templates().isEmpty());
    EXPECT_EQ(iWeb()->selectedTemplateName(), iWeb()->templates().first()->bundleName());
    EXPECT_TRUE(iWeb()->viewingURLString().isEmpty());
}

TEST_F(WebEditorPublisher, PublishingTheLibraryQuitsTheEditorWritesTheSiteAndStartsTheEditorAgain)
{
    useFixture();
    QList<QUMedia*> items;
    // Twelve items in steps of 30 use the hues 0 to 330, inside Qt's range of 0 to 359, so each
    // cover has its own colour.
    for (int i = 0; i < 12; ++i)
        items.append(itemWithCover(QStringLiteral("Book %1").arg(i), i * 30));
    // Item 3 becomes private and gets a title that can be searched for. It must be missing from
    // the pages, which leaves 12 - 1 = 11 covers.
    items[3]->setValueForKey(true, QUMediaPrivateCollectionAttributeKey);
    items[3]->setValueForKey(QStringLiteral("Hidden from everyone"), QStringLiteral("title"));
    QUYourShelf* shelf = userShelf(QStringLiteral("Reading Room"), items);
    save();
    helper->setPublisherIdentifier(QStringLiteral("iWeb"));
    helper->setPublishEverything(false);
    helper->setShelvesToPublish({shelf});
    ASSERT_TRUE(helper->isReadyToPublish());

    // The editor runs: "Cancel Publish" leaves everything as it was,
    // "Close iWeb" goes on.
    *running = true;
    QSignalSpy finished(iWeb(), &QUAbstractPublisher::publishFinished);
    // The cancelled attempt must return before the host is asked to quit, so the count stays 0 and
    // the editor still runs for the second attempt.
    document.ui->answer = 1;
    EXPECT_FALSE(iWeb()->publish());
    EXPECT_EQ(*quits, 0);
    document.ui->answer = 0;
    ASSERT_TRUE(iWeb()->publish());
    // publish() returns before the worker is done, so the test waits in the event loop for up to
    // 120000 ms, two minutes.
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_TRUE(finished.first().first().toBool());
    // The user was asked to let the editor quit, and it was started again.
    ASSERT_EQ(document.ui->alerts.size(), 2);
    // The two alerts are one for each publish() call, the cancelled one included.
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("You must close iWeb to continue."));
    EXPECT_EQ(*quits, 1);
    EXPECT_EQ(*launched, QStringList{editor()});

    const QJsonObject found = judgeDomain(domain(), QStringLiteral("Family"));
    const QJsonArray pages = found[QStringLiteral("libraryPages")].toArray();
    ASSERT_EQ(pages.size(), 2);
    QString texts;
    for (const QJsonValue& page : pages) {
        EXPECT_TRUE(page.toObject()[QStringLiteral("missingCovers")].toArray().isEmpty());
        for (const QJsonValue& text : page.toObject()[QStringLiteral("texts")].toArray())
            texts += text.toString() + u'\n';
    }
    // The covers are the items' own pictures, none the grey square.
    const QDir covers(domain() + QStringLiteral("/Covers"));
    const QStringList coverFiles = covers.entryList(QDir::Files);
    EXPECT_EQ(coverFiles.size(), 11);
    for (const QString& name : coverFiles) {
        const QImage cover(covers.filePath(name));
        // One pixel in the middle is enough, as each item's picture is a single flat colour.
        EXPECT_NE(cover.pixelColor(cover.width() / 2, cover.height() / 2), QColor(0xd8, 0xd8, 0xd8))
            << name.toStdString();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Book 11")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Hidden from everyone")));
    // QFileInfo::size() is 0 for a file that does not exist, so this one comparison demands both
    // that the file is there and that it holds something.
    EXPECT_TRUE(QFileInfo(domain() + QStringLiteral("/Sharing/")
                          + QUReadOnlySharedLibraryWriter::readOnlySharedLibraryFilename())
                    .size()
                > 0);
    // The written index is the one kept now.
    EXPECT_EQ(iWeb()->selectedSiteName(), QStringLiteral("Family"));
}

}  // namespace
