// Finding the editor's domain, reading its index and choosing the site.

#include "BKGzip.h"
#include "QUiWebDomain.h"
#include "QUiWebEditor.h"
#include "QUiWebPageTemplate.h"
#include "WebEditorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <span>

namespace {

// Keeps the order in which QUiWebDomain::sites lists them. Callers compare the whole list, so a
// missing, extra or reordered site fails the test.
QStringList siteNames(WebEditorXml::Doc* index)
{
    QStringList names;
    for (const QUiWebDomain::Site& site : QUiWebDomain::sites(index))
        names << site.name;
    return names;
}

// Data that cannot be decompressed comes back as an empty array, not as a failure here. Edits made
// to it with replace would then change nothing, and the first check on the resulting index is what
// fails.
QByteArray plainIndexOf(const QString& zipped)
{
    return BKGzip::ungzippedData(testsupport::readFile(zipped)).value_or(QByteArray());
}

// Lays out real folders for each case and hands the list to findDomain. No index is written: empty
// directories with the right extension are enough for the search to decide.
TEST_F(WebEditorPublishing, DomainSearchPrefersTheCurrentFormatInCandidateOrder)
{
    struct Case {
        const char* name;
        // One entry per candidate: "" an empty preference, else the
        // domains its folder holds ("sites2", "sites", both, or none).
        QStringList candidates;
        QUiWebDomain::State state;
        // -1 stands for an empty path. That is expected for OutOfDate as well as for None: an old
        // domain is reported through the state only, without saying where it lies.
        int foundIn;  // the candidate whose current domain is found
    };
    // The second case is the one that fixes the order of preference. Folder 0 holds Domain.sites
    // and folder 1 holds Domain.sites2, and the answer must be Current with folder 1; a search
    // that stopped at the first domain of either format would answer OutOfDate.
    const Case cases[] = {
        {"both formats in one folder", {QStringLiteral("sites sites2")}, QUiWebDomain::State::Current, 0},
        {"old format first, current later",
         {QStringLiteral("sites"), QStringLiteral("sites2")},
         QUiWebDomain::State::Current,
         1},
        {"empty preferences are skipped",
         {QString(), QStringLiteral("-"), QStringLiteral("sites2")},
         QUiWebDomain::State::Current,
         2},
        {"only old format", {QString(), QStringLiteral("sites")}, QUiWebDomain::State::OutOfDate, -1},
        {"nothing anywhere", {QString(), QStringLiteral("-")}, QUiWebDomain::State::None, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, removed at the end of the round, so that no case finds the
        // domains of the one before.
        QTemporaryDir root;
        QStringList folders;
        for (qsizetype i = 0; i < c.candidates.size(); ++i) {
            // An empty preference still takes its place in the list. foundIn indexes folders, so
            // dropping the entry would shift the later candidates: in the third case the match has
            // to stay at 2.
            if (c.candidates[i].isEmpty()) {
                folders << QString();
                continue;
            }
            const QString folder = root.filePath(QString::number(i));
            // Made before the extensions are looked at, so "-" leaves a folder that exists but
            // holds no domain.
            QDir().mkpath(folder);
            for (const QString& extension : c.candidates[i].split(QLatin1Char(' '))) {
                if (extension != QStringLiteral("-"))
                    QDir().mkpath(QDir(folder).filePath(QStringLiteral("Domain.") + extension));
            }
            folders << folder;
        }
        const QUiWebDomain::Location found = QUiWebDomain::findDomain(folders);
        EXPECT_EQ(found.state, c.state);
        EXPECT_EQ(found.path,
                  c.foundIn < 0 ? QString() : QDir(folders[c.foundIn]).filePath(QStringLiteral("Domain.sites2")));
    }
}

TEST_F(WebEditorPublishing, SitesWithoutPagesAreNotOfferedAndTheCompressedIndexWins)
{
    ASSERT_TRUE(makeDomain());
    // A plain index beside the compressed one names other sites: the
    // compressed one is read.
    QByteArray plain = plainIndexOf(zippedIndexPath());
    // The two files now differ in one name only, so the first name in the list tells which of them
    // was read.
    plain.replace("sf:name=\"Family\"", "sf:name=\"Stale\"");
    ASSERT_TRUE(testsupport::writeFile(indexPath(), plain));

    Error error;
    WebEditorXml::DocPtr index = QUiWebDomain::readIndex(domainPath(), &error);
    ASSERT_TRUE(index) << error.toString().toStdString();
    // The exact list settles both questions: "Stale" would mean the plain file was read, and a
    // further name would mean a site without pages was offered.
    EXPECT_EQ(siteNames(index.get()), (QStringList{QStringLiteral("Family"), QStringLiteral("Travel")}));

    // A later site of the same name takes the earlier one's place.
    QByteArray twice = plainIndexOf(zippedIndexPath());
    // Both remaining sites are now called "Family", and only their contents tell them apart.
    twice.replace("sf:name=\"Travel\"", "sf:name=\"Family\"");
    WebEditorXml::DocPtr doubled = QUiWebDomain::indexFromData(twice, domainPath(), &error);
    ASSERT_TRUE(doubled);
    const QList<QUiWebDomain::Site> sites = QUiWebDomain::sites(doubled.get());
    ASSERT_EQ(sites.size(), 1);
    // The name cannot show which of the two was kept, so the theme and the end of the folder name
    // are checked, both read through the element the list returned.
    EXPECT_EQ(QUiWebDomain::themeNameOfSite(doubled.get(), sites[0].element), QStringLiteral("Plain White"));
    EXPECT_TRUE(
        QUiWebDomain::siteFolderName(doubled.get(), sites[0].element).endsWith(QStringLiteral("-000000000200")));
}

TEST_F(WebEditorPublishing, DamagedOrForeignDomainIsRefusedWithAClearMessage)
{
    ASSERT_TRUE(makeDomain());
    // Taken before the loop, which overwrites the compressed index in every round.
    const QByteArray good = plainIndexOf(zippedIndexPath());
    struct Case {
        const char* name;
        QByteArray zipped;  // written as index.xml.gz
        const char* reason;  // part of the failure reason
    };
    // The elements and attributes keep their sf: prefix but nothing declares it any more, so the
    // names in the document cannot be resolved.
    QByteArray unbound = good;
    unbound.replace(" xmlns:sf=\"urn:x-test-webeditor:sf\"", "");
    // The first two cases fail at different stages. Cutting the compressed bytes to 60 breaks the
    // gzip stream itself, while compressing half of the text gives a sound stream with broken XML
    // inside. An empty file is expected to report "damaged", like the broken XML, and not
    // "compressed data".
    const Case cases[] = {
        {"compressed data damaged", BKGzip::gzippedData(good).left(60), "compressed data"},
        {"not well-formed", BKGzip::gzippedData(good.left(good.size() / 2)), "damaged"},
        {"foreign document", BKGzip::gzippedData("<?xml version=\"1.0\"?><plist><dict/></plist>"), "no domain"},
        {"names not declared", BKGzip::gzippedData(unbound), "\"sf\""},
        {"empty file", QByteArray(), "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writeFile(zippedIndexPath(), c.zipped));
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // checks of this one.
        Error error;
        EXPECT_FALSE(QUiWebDomain::readIndex(domainPath(), &error));
        EXPECT_EQ(error.domain(), QUiWebDomain::ErrorDomain);
        // The description is the same for every kind of damage; the failure reason carries the
        // difference.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("cannot be used")));
        EXPECT_TRUE(error.localizedFailureReason().contains(QLatin1String(c.reason)))
            << error.localizedFailureReason().toStdString();
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    }
}

TEST_F(WebEditorPublishing, TheSiteHoldingLibraryPagesIsChosenAndItsOldPagesFound)
{
    ASSERT_TRUE(makeDomain({QStringLiteral("--library-pages")}));
    // QUiWebEditor keeps this document, so the test holds a plain pointer and does not delete it.
    WebEditorXml::Doc* index = QUiWebEditor::sharedIndexDocument();
    ASSERT_TRUE(index);
    EXPECT_EQ(QUiWebDomain::siteNameHoldingLibraryPages(index), QStringLiteral("Travel"));
    WebEditorXml::Node* travel = QUiWebDomain::siteNamed(index, QStringLiteral("Travel"));
    QStringList old;
    for (WebEditorXml::Node* page : QUiWebDomain::libraryPagesOfSite(index, travel))
        old << WebEditorXml::attributeValue(page, QStringLiteral("sf:name"));
    EXPECT_EQ(old, (QStringList{QStringLiteral("Library"), QStringLiteral("Books")}));
    EXPECT_TRUE(
        QUiWebDomain::libraryPagesOfSite(index, QUiWebDomain::siteNamed(index, QStringLiteral("Family"))).isEmpty());

    // A second domain, this time without library pages. The document is asked for again because
    // the earlier pointer came from the first domain. With no library page in any site the answer
    // is an empty name, not some default site.
    ASSERT_TRUE(makeDomain());
    EXPECT_EQ(QUiWebDomain::siteNameHoldingLibraryPages(QUiWebEditor::sharedIndexDocument()), QString());
}

TEST_F(WebEditorPublishing, SiteFolderNamesThatCouldLeaveTheDomainAreRefused)
{
    ASSERT_TRUE(makeDomain());
    QByteArray text = plainIndexOf(zippedIndexPath());
    // This identifier is one of those the site's folder name is built from, so the replacement
    // would put "../" steps into the path.
    text.replace("6F1E2D3C-0000-4000-8000-00000000D0D0", "../../outside");
    Error error;
    WebEditorXml::DocPtr index = QUiWebDomain::indexFromData(text, domainPath(), &error);
    // The index itself is still accepted. The refusal comes later, from siteFolderName, which
    // answers with an empty string.
    ASSERT_TRUE(index);
    EXPECT_EQ(QUiWebDomain::siteFolderName(index.get(), QUiWebDomain::siteNamed(index.get(), QStringLiteral("Family"))),
              QString());
}

TEST_F(WebEditorPublishing, TheKeptIndexIsReadAgainOnlyWhenItsFilesChange)
{
    ASSERT_TRUE(makeDomain());
    WebEditorXml::Doc* first = QUiWebEditor::sharedIndexDocument();
    ASSERT_TRUE(first);
    // The same pointer twice means the files were not read a second time.
    EXPECT_EQ(QUiWebEditor::sharedIndexDocument(), first);

    QByteArray renamed = plainIndexOf(zippedIndexPath());
    renamed.replace("sf:name=\"Family\"", "sf:name=\"Household\"");
    ASSERT_TRUE(testsupport::writeFile(zippedIndexPath(), BKGzip::gzippedData(renamed)));
    // No call announces the change: asking for the document is enough to notice the rewritten
    // file. The pointer in first must not be used from here on.
    EXPECT_EQ(siteNames(QUiWebEditor::sharedIndexDocument()),
              (QStringList{QStringLiteral("Household"), QStringLiteral("Travel")}));

    // A damaged index: no sites and the reason, until it is mended.
    ASSERT_TRUE(testsupport::writeFile(zippedIndexPath(), "not gzip, not xml"));
    Error error;
    // The previous good document is not handed out in place of the damaged one; the caller gets
    // null and the error.
    EXPECT_FALSE(QUiWebEditor::sharedIndexDocument(&error));
    EXPECT_EQ(error.domain(), QUiWebDomain::ErrorDomain);

    // Another search order finds no domain at all.
    QUiWebEditor::setDomainSearchFolders({home_->filePath(QStringLiteral("elsewhere"))});
    EXPECT_EQ(QUiWebEditor::domain().state, QUiWebDomain::State::None);
    EXPECT_FALSE(QUiWebEditor::sharedIndexDocument());
}

// Every answer is worked out twice, by an XQuery run in basex and by our own reader, and the two
// are compared as text.
TEST_F(WebEditorPublishing, BasexGivesTheSameAnswersAsTheReaderOnTheFixtures)
{
    // A missing basex fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("basex")))
        << "basex, the judge of these answers, is missing (scripts/setup installs it)";
    // basex is given the plain index file, hence the extra option.
    ASSERT_TRUE(makeDomain({QStringLiteral("--library-pages"), QStringLiteral("--plain-index")}));
    WebEditorXml::Doc* index = QUiWebEditor::sharedIndexDocument();
    ASSERT_TRUE(index);
    const QString prefixBinding = QStringLiteral("libraryPrefix=") + QUiWebDomain::QUiWebUUIDPrefix;
    // The variable is external and has no default, so every query that starts with this prolog
    // needs the binding, even one that never uses the prefix.
    const QString prolog = namespaceDeclarations() + QStringLiteral("declare variable $libraryPrefix external;\n");
    // The query is evaluated with the named site as its context. Both arguments go into one arg
    // call, so a percent sign followed by a digit in the query is not replaced in turn. The site
    // name lands in a single-quoted literal and must not contain an apostrophe.
    auto onSite = [&prolog](const QString& site, const QString& query) {
        return prolog
            + QStringLiteral("string-join(for $site in /bl:document/bl:domain/bl:sites/"
                             "bl:site[@sf:name = '%1'] return $site/(%2), '|')")
                  .arg(site, query);
    };
    // Joined with the same separator as string-join in the queries. No pages gives an empty string
    // on both sides.
    auto namesOf = [](const QList<WebEditorXml::Node*>& pages) {
        QStringList names;
        for (WebEditorXml::Node* page : pages)
            names << WebEditorXml::attributeValue(page, QStringLiteral("sf:name"));
        return names.join(QLatin1Char('|'));
    };
    struct Case {
        const char* name;
        QString query;
        QString ours;
    };
    // In the theme query the comma puts library pages ahead of the site's first-level nodes, so
    // [1] takes a library page if there is one and the first node otherwise. The last query picks
    // the last matching site in document order and spells the prefix out, so a change to
    // QUiWebUUIDPrefix does not reach it.
    const Case cases[] = {
        {"existing library pages",
         onSite(
             QStringLiteral("Travel"),
             QStringLiteral(
                 ".//*[starts-with(bl:metadata/bl:MDUUID/bl:string/@sfa:string, $libraryPrefix)]/@sf:name/string()")),
         namesOf(QUiWebDomain::libraryPagesOfSite(index, QUiWebDomain::siteNamed(index, QStringLiteral("Travel"))))},
        {"no library pages in the other site",
         onSite(
             QStringLiteral("Family"),
             QStringLiteral(
                 ".//*[starts-with(bl:metadata/bl:MDUUID/bl:string/@sfa:string, $libraryPrefix)]/@sf:name/string()")),
         namesOf(QUiWebDomain::libraryPagesOfSite(index, QUiWebDomain::siteNamed(index, QStringLiteral("Family"))))},
        {"site folder",
         onSite(QStringLiteral("Travel"),
                QStringLiteral("concat('domain-', ./ancestor::bl:domain/bl:metadata/bl:MDUUID/bl:string/@sfa:string, "
                               "'/site-', ./bl:metadata/bl:MDUUID/bl:string/@sfa:string)")),
         QUiWebDomain::siteFolderName(index, QUiWebDomain::siteNamed(index, QStringLiteral("Travel")))},
        {"theme of the old library page",
         onSite(QStringLiteral("Travel"),
                QStringLiteral("let $page := (.//*[starts-with(bl:metadata/bl:MDUUID/bl:string/@sfa:string, "
                               "$libraryPrefix)], bl:site-nodes/*)[1] return "
                               "string($page/bl:metadata/bl:MDTemplateThemeName/bl:string/@sfa:string)")),
         QUiWebDomain::themeNameOfSite(index, QUiWebDomain::siteNamed(index, QStringLiteral("Travel")))},
        {"sites with pages",
         prolog
             + QStringLiteral("string-join(/bl:document/bl:domain/bl:sites/bl:site[count(bl:site-nodes//bl:site-page) "
                              "> 0]/@sf:name, '|')"),
         siteNames(index).join(QLatin1Char('|'))},
        {"site holding library pages",
         prolog
             + QStringLiteral("string((/bl:document/bl:domain/bl:sites/bl:site/bl:site-nodes/bl:site-page/bl:metadata/"
                              "bl:MDUUID/bl:string[starts-with(@sfa:string, '514C6232-')]/ancestor::bl:site/@sf:name)"
                              "[last()])"),
         QUiWebDomain::siteNameHoldingLibraryPages(index)},
    };
    // basex answers every query of a document in one run.
    auto compare = [](const QString& document, std::span<const Case> table, const QStringList& bindings) {
        QStringList queries;
        for (const Case& c : table)
            queries << c.query;
        const QStringList answers = basexAnswers(document, queries, bindings);
        // Answers are matched to cases by position, so the counts must agree before the loop
        // indexes the table. A failure here leaves only this lambda; the test itself goes on.
        ASSERT_EQ(answers.size(), queries.size());
        for (qsizetype i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE(table[i].name);
            EXPECT_EQ(answers.at(i), table[i].ours);
        }
    };
    compare(indexPath(), cases, {prefixBinding});

    // The theme's blank page, read as a publish reads it. Its titles each
    // stand in one drawable: there the documented page top is a number
    // (where drawables nest it is a type error, and ours takes the
    // nearest drawable).
    const QString blankPath =
        QDir(QUiWebEditor::themePath(QStringLiteral("Plain White"))).filePath(QStringLiteral("Shared/Blank.xml"));
    Error error;
    WebEditorXml::DocPtr blank =
        QUiWebPageTemplate::blankPageFromData(testsupport::readFile(blankPath), QStringLiteral("Plain White"), &error);
    ASSERT_TRUE(blank) << error.toString().toStdString();
    WebEditorXml::XPath xpath(blank.get());
    // Gives null when the path matches nothing. The nodes belong to blank, which has to outlive
    // their use.
    auto last = [&xpath](const QString& path) {
        const QList<WebEditorXml::Node*> found = xpath.nodes(path);
        return found.isEmpty() ? nullptr : found.last();
    };
    // Evaluated from a title, climbing to the drawable around it. A drawable at y 40 with height
    // 60 gives 100, its lower edge.
    const QString pageTop = QStringLiteral("let $geometry := ancestor::sf:drawable-shape/sf:geometry return "
                                           "number($geometry/sf:size/@sfa:h) + number($geometry/sf:position/@sfa:y)");
    // The top of the page below the last title of a layer, as the query
    // and as our reader find it.
    const auto pageTopCase = [&](const char* name, const QString& layer) {
        const QString title =
            QStringLiteral("//bl:site-page/bl:drawables/") + layer + QStringLiteral("//sf:ghost-text");
        // The parentheses around the title path make last() count over the whole document; without
        // them it would count within each parent. That way the query starts from the same title
        // that last(title) returns.
        return Case{name, namespaceDeclarations() + u'(' + title + QStringLiteral(")[last()]/(") + pageTop + u')',
                    QString::number(QUiWebPageTemplate::pageTopBelowTitle(last(title)))};
    };
    const Case blankCases[] = {
        pageTopCase("page top below the main layer's title", QStringLiteral("bl:main-layer")),
        pageTopCase("page top below the header's title", QStringLiteral("bl:header-layer")),
        {"body minimum width",
         namespaceDeclarations()
             + QStringLiteral("(//bl:site-page/bl:drawables)[1]/string(../sf:stylesheet/sf:styles/sf:page-style/"
                              "sf:property-map/sf:body-region-minimum-width/sf:number/@sfa:number)"),
         QUiWebPageTemplate::bodyMinimumWidth(last(QStringLiteral("//bl:site-page/bl:drawables")))},
    };
    // These queries declare no external variable, so there is nothing to bind.
    compare(blankPath, blankCases, {});
}

}  // namespace
