// Template bundles: reading one, finding those of a kind in the folders in
// their order, keeping the list, and noticing bundles that come later.

#include "QUAbstractTemplate.h"
#include "QUPrintTemplate.h"
#include "QUPublishingTemplate.h"
#include "QUTemplatesChangeNotifier.h"
#include "QUiWebTemplate.h"
#include "TemplateTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>

using templatetest::BundleSpec;
using templatetest::bundleNames;
using templatetest::makeBundle;

namespace {

// Watched folders report changes after a latency of their own.
constexpr int ChangeTimeoutMs = 20000;

// A home of its own for each test, with two system data folders, so that
// every test's folders (and so its list of templates) are its own.
class TemplateBundlesTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so it is saved here before it is changed and put
    // back in TearDown; otherwise later tests in the same run would search this test's folders.
    void SetUp() override
    {
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so the
        // flag on the next line is what tells the two apart.
        savedDataDirs_ = qgetenv("XDG_DATA_DIRS");
        hadDataDirs_ = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
        // makeBundle creates these folders when a test puts a bundle in them; a test that makes
        // none there works with the bare paths.
        systemA_ = home_.filePath(QStringLiteral("system-a"));
        systemB_ = home_.filePath(QStringLiteral("system-b"));
        // The colon is the separator of XDG_DATA_DIRS and the order counts: system-a is searched
        // before system-b, which the tests on folder order rely on.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(systemA_ + QLatin1Char(':') + systemB_));
    }
    void TearDown() override
    {
        // A variable that was unset must be removed again, since putting back the saved empty
        // array would leave it set.
        if (hadDataDirs_)
            qputenv("XDG_DATA_DIRS", savedDataDirs_);
        else
            qunsetenv("XDG_DATA_DIRS");
    }

    // The literal ends with a slash, so the kind's directory is simply appended: "/x/system-a" and
    // "HTML Templates" give "/x/system-a/Quindle Library 2/Templates/HTML Templates".
    static QString kindFolder(const QString& dataFolder, const QString& kindDirectory)
    {
        return dataFolder + QStringLiteral("/Quindle Library 2/Templates/") + kindDirectory;
    }
    // The location is asked for at each call and not stored, so that a test which sets up a second
    // IsolatedHome gets the folder of that one from then on.
    QString userFolder(const QString& kindDirectory = QUPublishingTemplate::templateDirectory()) const
    {
        return kindFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), kindDirectory);
    }

    // Built before SetUp runs and destroyed after TearDown, so the paths derived from it hold for
    // the whole test body.
    testsupport::IsolatedHome home_;
    QString systemA_;
    QString systemB_;
    QByteArray savedDataDirs_;
    bool hadDataDirs_ = false;
};

// Only the bundles the test made, not the shipped ones.
QStringList userBundleNames(const QList<std::shared_ptr<const QUPublishingTemplate>>& templates, const QString& root)
{
    // Order and repeats are kept as found, so that callers can check both the folder order and a
    // name listed twice.
    QStringList names;
    for (const auto& found : templates) {
        if (found->path().startsWith(root))
            names.append(found->bundleName());
    }
    return names;
}

}  // namespace

TEST_F(TemplateBundlesTest, FoldersAreTheApplicationsThenTheUsersThenTheSystems)
{
    const QStringList folders = QUAbstractTemplate::templateFolders(QStringLiteral("HTML Templates"));
    // The size is asserted, not just expected, because the indexed checks below would read past
    // the end of a shorter list. The four are one application folder, one user folder and the two
    // system folders from SetUp.
    ASSERT_EQ(folders.size(), 4) << folders.join(QLatin1Char('\n')).toStdString();
    // Run from the build tree, the application's own folder is the build's copy.
    EXPECT_EQ(folders[0], QDir::cleanPath(testsupport::binaryPath(
                              QStringLiteral("share/quindle-library-2/Templates/HTML Templates"))));
    // userFolder() takes its directory from QUPublishingTemplate::templateDirectory(), so this
    // check also ties that value to the literal "HTML Templates" passed above.
    EXPECT_EQ(folders[1], userFolder());
    // No bundle is made in this test, so the system folders are listed whether or not they hold
    // one.
    EXPECT_EQ(folders[2], kindFolder(systemA_, QStringLiteral("HTML Templates")));
    EXPECT_EQ(folders[3], kindFolder(systemB_, QStringLiteral("HTML Templates")));
}

// Each case writes one bundle to disk and opens it by its path, without going through a list.
// Without a readable name the bundle is called "Untitled", and without a description it gives an
// empty string.
TEST_F(TemplateBundlesTest, ABundleIsReadFromItsStringsAndThumbnail)
{
    struct Case {
        const char* what;
        BundleSpec spec;
        QString bundleName;
        QString name;
        QString description;
        bool thumbnail;
    };
    const QString wideText = QStringLiteral("\"Name\" = \"Étagère\";\n\"Description\" = \"Ünïcode\";\n");
    // The two leading bytes are the little-endian byte order mark, which fits the units of utf16()
    // on a little-endian machine. size() counts 16-bit units, hence the doubling for the byte
    // length.
    const QByteArray utf16Strings = QByteArray("\xFF\xFE", 2)
        + QByteArray(reinterpret_cast<const char*>(wideText.utf16()), wideText.size() * 2);
    // The inner braces fill a BundleSpec in the order file name, strings, plainStrings, thumbnail;
    // the expected bundle name, name, description and thumbnail follow. The broken table holds a
    // good Name before the faulty line, so "Untitled" shows that one parse error discards the
    // whole table.
    const QList<Case> cases = {
        {"strings in the language folder, with a thumbnail",
         {QStringLiteral("Plain.libraryhtmltemplate"), QByteArray("\"Name\" = \"Plain Site\";\n\"Description\" = \"A plain one.\";\n"),
          false, true},
         QStringLiteral("Plain"), QStringLiteral("Plain Site"), QStringLiteral("A plain one."), true},
        {"a name with dots keeps all but the extension",
         {QStringLiteral("My.Site.v2.libraryhtmltemplate"), QByteArray("\"Name\" = \"Dotted\";"), false, false},
         QStringLiteral("My.Site.v2"), QStringLiteral("Dotted"), QString(), false},
        {"strings straight in the resources",
         {QStringLiteral("Flat.libraryhtmltemplate"), QByteArray("/* c */ \"Name\" = \"Flat\";"), true, false},
         QStringLiteral("Flat"), QStringLiteral("Flat"), QString(), false},
        {"UTF-16 strings",
         {QStringLiteral("Wide.libraryhtmltemplate"), utf16Strings, false, false},
         QStringLiteral("Wide"), QStringLiteral("Étagère"), QStringLiteral("Ünïcode"), false},
        {"no strings table",
         {QStringLiteral("Bare.libraryhtmltemplate"), std::nullopt, false, false},
         QStringLiteral("Bare"), QStringLiteral("Untitled"), QString(), false},
        {"a broken strings table is not half read",
         {QStringLiteral("Broken.libraryhtmltemplate"), QByteArray("\"Name\" = \"Half\";\n\"Description\" = oops"), false,
          false},
         QStringLiteral("Broken"), QStringLiteral("Untitled"), QString(), false},
    };
    // The cases share this folder, so their file names must differ or one bundle would be written
    // over another.
    const QString folder = home_.filePath(QStringLiteral("bundles"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QUPublishingTemplate bundle(makeBundle(folder, c.spec));
        ASSERT_TRUE(bundle.isValid());
        EXPECT_EQ(bundle.bundleName(), c.bundleName);
        EXPECT_EQ(bundle.localizedName(), c.name);
        EXPECT_EQ(bundle.description(), c.description);
        // Path and picture are checked apart: the path shows that the file was found, the picture
        // that it could be decoded.
        EXPECT_EQ(!bundle.thumbnailPath().isEmpty(), c.thumbnail);
        EXPECT_EQ(!bundle.thumbnail().isNull(), c.thumbnail);
        EXPECT_EQ(bundle.resourcePath(), bundle.path() + QStringLiteral("/Contents/Resources"));
    }
    // By now the folder exists and only the bundle is missing: a path with the right extension is
    // not enough, and the constructor reports the failure through isValid().
    EXPECT_FALSE(QUPublishingTemplate(folder + QStringLiteral("/Missing.libraryhtmltemplate")).isValid());
}

TEST_F(TemplateBundlesTest, EachKindListsItsOwnBundlesInFolderOrder)
{
    // beta is made before Alpha but expected after it, so the order within a folder comes from the
    // names and not from the time of creation.
    const QString user = userFolder();
    makeBundle(user, {QStringLiteral("beta.libraryhtmltemplate")});
    makeBundle(user, {QStringLiteral("Alpha.libraryhtmltemplate")});
    // Not bundles of the kind: another kind's, no extension, a plain file,
    // a hidden folder, an extension alone.
    makeBundle(user, {QStringLiteral("Other.libraryprinttemplate")});
    // Folder and extension must both fit the kind: Printed satisfies both and is listed by
    // QUPrintTemplate, while Other has the print extension in the HTML folder and belongs to
    // neither list.
    makeBundle(userFolder(QUPrintTemplate::templateDirectory()), {QStringLiteral("Printed.libraryprinttemplate")});
    QDir().mkpath(user + QStringLiteral("/NoExtension"));
    testsupport::writeFile(user + QStringLiteral("/File.libraryhtmltemplate"), "not a folder");
    makeBundle(user, {QStringLiteral(".Hidden.libraryhtmltemplate")});
    // This name begins with a dot and leaves nothing before the extension, so there would be no
    // bundle name to show.
    makeBundle(user, {QStringLiteral(".libraryhtmltemplate")});
    // The same name in a system folder is listed again, after the user's.
    makeBundle(kindFolder(systemB_, QStringLiteral("HTML Templates")), {QStringLiteral("Alpha.libraryhtmltemplate")});
    // Gamma is made after the copy of Alpha in system-b but expected before it, because system-a
    // comes first in XDG_DATA_DIRS.
    makeBundle(kindFolder(systemA_, QStringLiteral("HTML Templates")), {QStringLiteral("Gamma.libraryhtmltemplate")});

    // All bundles are on disk before this first read; as the list is kept, one made afterwards
    // would show only once the change had been noticed.
    const auto html = QUPublishingTemplate::templates();
    EXPECT_EQ(userBundleNames(html, home_.path()),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma"),
                           QStringLiteral("Alpha")}));
    // The shipped print templates are in this list too, so single names are looked up instead of
    // comparing the whole.
    const QStringList printed = bundleNames(QUPrintTemplate::templates());
    EXPECT_TRUE(printed.contains(QStringLiteral("Printed")));
    EXPECT_FALSE(printed.contains(QStringLiteral("Other")));
    // The web-editor kind lists only its own bundles (the shipped ones).
    const QStringList webEditor = bundleNames(QUiWebTemplate::templates());
    for (const char* name : {"Alpha", "beta", "Gamma", "Printed", "Other"})
        EXPECT_FALSE(webEditor.contains(QString::fromLatin1(name))) << name;

    // The kept list is handed out again while nothing changes.
    const auto again = QUPublishingTemplate::templates();
    // Equal sizes keep the index loop inside both lists. Comparing addresses shows that the same
    // objects are handed out, not equal ones read anew; html still owns its objects, so an address
    // cannot have been freed and used again.
    ASSERT_EQ(again.size(), html.size());
    for (qsizetype i = 0; i < html.size(); ++i)
        EXPECT_EQ(again[i].get(), html[i].get());
}

TEST_F(TemplateBundlesTest, TheShippedTemplatesAreFoundWithNamesAndThumbnails)
{
    struct Shipped {
        QString bundleName;
        QString name;
    };
    // Text List is the telling entry: its bundle name comes from the folder on disk and its shown
    // name, Compact Text List, from the strings table, so mixing up the two would fail here.
    const QList<Shipped> html = {{QStringLiteral("Cover Grid"), QStringLiteral("Cover Grid")},
                                 {QStringLiteral("Detailed List"), QStringLiteral("Detailed List")},
                                 {QStringLiteral("Text List"), QStringLiteral("Compact Text List")}};
    const QList<Shipped> print = {{QStringLiteral("Labels"), QStringLiteral("Labels")},
                                  {QStringLiteral("List"), QStringLiteral("List")}};
    // Generic in its first parameter because the two kinds give lists of different pointer types.
    // The ASSERT inside leaves only the lambda, so after a missing template the test goes on with
    // its other checks.
    const auto check = [](const auto& templates, const QList<Shipped>& shipped) {
        for (const Shipped& expected : shipped) {
            SCOPED_TRACE(expected.bundleName.toStdString());
            const auto found = std::find_if(templates.begin(), templates.end(), [&](const auto& candidate) {
                return candidate->bundleName() == expected.bundleName;
            });
            // Must come before the lines below, which dereference the iterator.
            ASSERT_NE(found, templates.end());
            EXPECT_EQ((*found)->localizedName(), expected.name);
            EXPECT_FALSE((*found)->description().isEmpty());
            EXPECT_EQ((*found)->thumbnail().size(), QSize(240, 180));
        }
    };
    const auto publishing = QUPublishingTemplate::templates();
    check(publishing, html);
    // The cover grid is the first, so a new library publishes with it.
    ASSERT_FALSE(publishing.isEmpty());
    EXPECT_EQ(publishing.first()->bundleName(), QStringLiteral("Cover Grid"));
    const auto printing = QUPrintTemplate::templates();
    check(printing, print);
    // A print template is filled from one HTML file, whereas a publishing template points to a
    // whole folder for the site; hence the file check here and the directory check below.
    for (const auto& style : printing)
        EXPECT_TRUE(QFile::exists(style->templateHTMLPath())) << style->templateHTMLPath().toStdString();
    for (const auto& site : publishing)
        EXPECT_TRUE(QDir(site->siteTemplatePath()).exists()) << site->siteTemplatePath().toStdString();
}

// A bundle dropped into the user's folder, which exists, or into one made
// only after the list was first read: both show without a restart, and
// every listener hears of it.
TEST_F(TemplateBundlesTest, BundlesAddedLaterAreListedAndEveryListenerIsTold)
{
    struct Case {
        const char* what;
        bool folderExistsAtFirst;
    };
    // Both rounds run in one process with the same shared notifier, so the second also shows that
    // listing follows a change of home.
    for (const Case& c : {Case{"into the existing folder", true}, Case{"into a folder made later", false}}) {
        SCOPED_TRACE(c.what);
        // Must be declared before userFolder() is called, which asks for the user's location in
        // force at that moment.
        testsupport::IsolatedHome home;  // a fresh user folder each round
        const QString user = userFolder();
        if (c.folderExistsAtFirst)
            QDir().mkpath(user);
        // This read is more than a check for emptiness: it fills the list before the bundle
        // exists, so that the bundle can appear later only if the change is noticed.
        EXPECT_TRUE(userBundleNames(QUPublishingTemplate::templates(), home.path()).isEmpty());

        // The spies are connected before the bundle is made, or a signal could pass unseen. Both
        // listen to the one shared notifier, as two open pickers would.
        QSignalSpy firstPicker(QUTemplatesChangeNotifier::shared(), &QUTemplatesChangeNotifier::templatesDidChange);
        QSignalSpy secondPicker(QUTemplatesChangeNotifier::shared(), &QUTemplatesChangeNotifier::templatesDidChange);
        makeBundle(user, {QStringLiteral("Later.libraryhtmltemplate"), QByteArray("\"Name\" = \"Later\";")});

        // Each try asks for the list again, for up to ChangeTimeoutMs (20 seconds). The names are
        // filtered by this round's home, so the shipped templates do not disturb the comparison.
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                return userBundleNames(QUPublishingTemplate::templates(), home.path())
                    == QStringList{QStringLiteral("Later")};
            },
            ChangeTimeoutMs));
        // A spy may also hold signals about other kinds, so they are searched for one whose first
        // argument names the HTML kind. value(0) gives an invalid variant, and so an empty string,
        // if a signal has no argument.
        const auto toldAboutHTML = [](const QSignalSpy& spy) {
            for (const QList<QVariant>& signal : spy) {
                if (signal.value(0).toString() == QStringLiteral("QUPublishingTemplate"))
                    return true;
            }
            return false;
        };
        // There is no further wait here: by the time the list shows the bundle, both listeners
        // must already have been told.
        EXPECT_TRUE(toldAboutHTML(firstPicker));
        EXPECT_TRUE(toldAboutHTML(secondPicker));
    }
}
