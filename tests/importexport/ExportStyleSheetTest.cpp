// The XML export through a user's XSLT style sheet: the result is what
// xsltproc makes of the same property list, from a file or a web address,
// and a style sheet may not write files or reach the network.

#include "Error.h"
#include "ExportTestSupport.h"
#include "Progress.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"
#include "XsltTransform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace exporttest;

namespace {

// In a property list a key and its value are neighbours inside dict, so a string is a title when
// the nearest key before it says so. The [1] counts backwards from the string. Without it, any
// string after a title key would match: in title, Dune, type, Book the sheet would then take Book
// as well.
const QByteArray TitlesSheet = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:output method=\"xml\" encoding=\"UTF-8\" indent=\"yes\"/>"
                               "<xsl:template match=\"/\"><titles>"
                               "<xsl:for-each select=\"//dict/string[preceding-sibling::key[1]='title']\">"
                               "<title><xsl:value-of select=\".\"/></title></xsl:for-each>"
                               "</titles></xsl:template></xsl:stylesheet>";

// python3's web server over a folder, on a loopback port of its own.
class FolderWebServer {
public:
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
    // number is read from the line the server prints. The -u option turns off Python's buffering,
    // without which that line could stay in the pipe and the wait would run out.
    explicit FolderWebServer(const QString& folder)
    {
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
        // Collects everything said so far, because the line with the port may arrive in several
        // pieces.
        QByteArray said;
        const QRegularExpression portPattern(QStringLiteral("port (\\d+)"));
        // Ends when the port is known, when ten seconds pass without output or when the process is
        // gone. In the last two cases port_ stays 0, so callers have to check it before using an
        // address.
        while (port_ == 0 && process_.waitForReadyRead(10000)) {
            said += process_.readAllStandardOutput();
            const QRegularExpressionMatch match = portPattern.match(QString::fromUtf8(said));
            if (match.hasMatch())
                port_ = match.captured(1).toInt();
        }
    }
    ~FolderWebServer()
    {
        process_.kill();
        // Waits for the end of the process, so that the QProcess member is not destroyed while its
        // program still runs.
        process_.waitForFinished();
    }
    FolderWebServer(const FolderWebServer&) = delete;
    FolderWebServer& operator=(const FolderWebServer&) = delete;

    int port() const { return port_; }
    // The address of `name` as a user would type it, unescaped.
    QString address(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_) + name; }

private:
    QProcess process_;
    int port_ = 0;
};

class ExportStyleSheet : public ExportFixture {
protected:
    void TearDown() override
    {
        // Taken out before the base class clears up, since the setting is shared by everything
        // that reads the standard defaults and would turn a later plain export into a styled one.
        UserDefaults::standard().removeObjectForKey(QUXMLExporterXSLTPathPreferenceName);
        ExportFixture::TearDown();
    }

    // Exports through the style sheet `sheet` (saved in the home under
    // `name`, chosen with `setting`); false with `error` when refused.
    bool exportWithSheet(const QByteArray& sheet, const QString& setting, const QString& target, Error* error)
    {
        // The sheet is stored as sheet.xsl whatever the setting says. A setting with another name
        // therefore stands for a sheet that does not exist, while a web address ending in
        // sheet.xsl gets this file, as the server serves the home folder.
        testsupport::writeFile(path(QStringLiteral("sheet.xsl")), sheet);
        UserDefaults::standard().setValue(QUXMLExporterXSLTPathPreferenceName, setting);
        QUXMLExporter exporter(&document);
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
        // The error is left to the caller, because some cases expect success and others a refusal.
        return exporter.writeFile(target, exporter.mediaToExport(), coordinator.get(), progress.get(), error);
    }
};

}  // namespace

TEST_F(ExportStyleSheet, TheResultIsWhatXsltprocMakesOfTheSameList)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("xsltproc"))) << "needs xsltproc (scripts/setup installs it)";
    addTitles(nastyTitles());
    save();
    QUXMLExporter plain(&document);
    // Made before any style sheet is set, so this is the bare property list. It serves as the
    // input for xsltproc below.
    const QString list = exportTo(plain, QStringLiteral("list.xml"));

    // The setting as the user may type it: from the home folder.
    Error error;
    const QString target = path(QStringLiteral("titles.xml"));
    ASSERT_TRUE(exportWithSheet(TitlesSheet, QStringLiteral("~/sheet.xsl"), target, &error))
        << error.toString().toStdString();
    // Uses the same sheet file and the same list as the export. With --nonet xsltproc fetches
    // nothing from the network either.
    const testsupport::ProcessResult judge = testsupport::run(
        QStringLiteral("xsltproc"), {QStringLiteral("--nonet"), path(QStringLiteral("sheet.xsl")), list});
    ASSERT_EQ(judge.exitCode, 0) << judge.standardError.toStdString();
    // Compared byte for byte, so the XML declaration, the encoding and the indentation have to
    // agree too.
    EXPECT_EQ(testsupport::readFile(target), judge.standardOutput);
    // Every title is there, as python reads the result.
    QStringList titles = jsonLines(python(QStringLiteral("import json, sys, xml.etree.ElementTree as et\n"
                                                         "for t in et.parse(sys.argv[1]).getroot():\n"
                                                         "    print(json.dumps(t.text or ''))\n"),
                                          {target}));
    // Both lists are sorted because this check is about completeness; the order is already covered
    // by the comparison with xsltproc.
    QStringList expected = nastyTitles();
    titles.sort();
    expected.sort();
    EXPECT_EQ(titles, expected);
}

// A setting holding "://" is fetched, spaces and all, and gives what the
// same sheet gives from a file.
TEST_F(ExportStyleSheet, AStyleSheetAtAWebAddressIsFetched)
{
    addTitles(nastyTitles());
    save();
    // May start before the sheet is written, since the server looks the file up when it is asked
    // for it.
    const FolderWebServer server(home.path());
    ASSERT_NE(server.port(), 0) << "python3's web server did not start";
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("my sheet.xsl")), TitlesSheet));
    // Unlike exportWithSheet this writes no sheet, so both exports use the one file with a space
    // in its name and differ only in how they reach it.
    const auto exportThrough = [this](const QString& setting, const QString& name) {
        UserDefaults::standard().setValue(QUXMLExporterXSLTPathPreferenceName, setting);
        QUXMLExporter exporter(&document);
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
        Error error;
        EXPECT_TRUE(exporter.writeFile(path(name), exporter.mediaToExport(), coordinator.get(), progress.get(), &error))
            << error.toString().toStdString();
        return testsupport::readFile(path(name));
    };
    const QByteArray fromFile = exportThrough(QStringLiteral("~/my sheet.xsl"), QStringLiteral("from file.xml"));
    // Two empty results would be equal as well, so the one from the file has to hold something
    // before it can serve as the measure.
    ASSERT_FALSE(fromFile.isEmpty());
    // The address is passed with its space unescaped, so the export has to escape it before it
    // asks the server.
    EXPECT_EQ(exportThrough(server.address(QStringLiteral("my sheet.xsl")), QStringLiteral("fetched.xml")), fromFile);
}

TEST_F(ExportStyleSheet, RefusedStyleSheetsLeaveTheOldFile)
{
    // At least one item is needed. An export of nothing writes no file, so the old one would
    // survive without any sheet having been refused.
    addTitles({QStringLiteral("Dune")});
    save();
    const FolderWebServer server(home.path());
    ASSERT_NE(server.port(), 0) << "python3's web server did not start";
    // A file address, because document() in the sheet below takes a URI and not a plain path.
    const QString localFile = QUrl::fromLocalFile(path(QStringLiteral("private.txt"))).toString();
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("private.txt")), "secret"));
    struct Case {
        const char* name;
        QByteArray sheet;
        QString setting;
    };
    // Each sheet should fail for the one reason its name gives. The oversized one is TitlesSheet
    // with as many spaces behind it as the limit has bytes: it passes the limit by its own length
    // and is still well-formed, so only its size speaks against it. The empty result comes from a
    // valid sheet, yet it may not replace a file that has contents.
    const QList<Case> cases{
        {"not XML", "<xsl:stylesheet", QStringLiteral("~/sheet.xsl")},
        {"not XSLT", "<html/>", QStringLiteral("~/sheet.xsl")},
        {"writes a file",
         "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\"><xsl:document href=\"written.txt\">x</xsl:document><r/></xsl:template>"
         "</xsl:stylesheet>",
         QStringLiteral("~/sheet.xsl")},
        {"reads the network",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\"><r><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/></r>"
         "</xsl:template></xsl:stylesheet>",
         QStringLiteral("~/sheet.xsl")},
        {"empty result",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output method=\"text\"/><xsl:template match=\"/\"/></xsl:stylesheet>",
         QStringLiteral("~/sheet.xsl")},
        {"missing file", TitlesSheet, QStringLiteral("~/no such sheet.xsl")},
        {"a server that does not answer", TitlesSheet, QStringLiteral("http://127.0.0.1:9/sheet.xsl")},
        {"not on the server", TitlesSheet, server.address(QStringLiteral("no such sheet.xsl"))},
        {"a fetched sheet over 16 MiB", TitlesSheet + QByteArray(int(XsltTransform::MaximumStyleSheetBytes), ' '),
         server.address(QStringLiteral("sheet.xsl"))},
        // One from a file may read files; a fetched one may not copy the
        // user's files into the export.
        {"a fetched sheet reading a local file",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\"><r><xsl:value-of select=\"document('"
             + localFile.toUtf8() + "')\"/></r></xsl:template></xsl:stylesheet>",
         server.address(QStringLiteral("sheet.xsl"))},
        {"a scheme nothing fetches", TitlesSheet, QStringLiteral("gopher://127.0.0.1:9/sheet.xsl")},
    };
    const QString target = path(QStringLiteral("kept.xml"));
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Written anew for every case, so a file lost in one does not make the following ones
        // fail.
        ASSERT_TRUE(testsupport::writeFile(target, "old"));
        Error error;
        EXPECT_FALSE(exportWithSheet(each.sheet, each.setting, target, &error));
        // A refusal has to come with a reason: false without an error would leave the user with
        // nothing to read.
        EXPECT_TRUE(bool(error));
        EXPECT_EQ(testsupport::readFile(target), QByteArray("old"));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("written.txt"))));
    }
}

TEST(ExportStyleSheetSetting, PathsAreResolvedFromTheHomeFolderAndAddressesEscaped)
{
    // There is no fixture here, so the expected paths are built from the same home folder that the
    // resolving is expected to use.
    const QString home = QDir::homePath();
    // A relative path starts at the home folder and its ".." is folded, so a/../b.xsl becomes
    // b.xsl there. In addresses a space turns into %20 and é into its UTF-8 bytes, %C3%A9, while
    // an escape already present stays as it is: %25 does not become %2525. The scheme ends up in
    // lower case. A setting of blanks alone gives an empty address.
    const struct {
        const char* setting;
        QString location;
    } cases[] = {
        {"~/a/b.xsl", QUrl::fromLocalFile(home + QStringLiteral("/a/b.xsl")).toString()},
        {"a/../b.xsl", QUrl::fromLocalFile(home + QStringLiteral("/b.xsl")).toString()},
        {"/x/y.xsl", QStringLiteral("file:///x/y.xsl")},
        {"file:///x/my%20sheet.xsl", QStringLiteral("file:///x/my%20sheet.xsl")},
        {"https://example.org/s.xsl", QStringLiteral("https://example.org/s.xsl")},
        {"HTTP://example.org/my sheet.xsl", QStringLiteral("http://example.org/my%20sheet.xsl")},
        {"https://example.org/caf\u00e9 50%25.xsl", QStringLiteral("https://example.org/caf%C3%A9%2050%25.xsl")},
        {"  ", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Fully encoded, because the default form of toString shows %20 as a space and would hide
        // whether the address was escaped.
        EXPECT_EQ(
            XsltTransform::styleSheetLocationForSetting(QString::fromUtf8(c.setting)).toString(QUrl::FullyEncoded),
            c.location);
    }
    // Turned back into a path, the escape has to be undone exactly once, or the file with a space
    // in its name would not be found.
    EXPECT_EQ(XsltTransform::styleSheetLocationForSetting(QStringLiteral("file:///x/my%20sheet.xsl")).toLocalFile(),
              QStringLiteral("/x/my sheet.xsl"));
}
