// The XML export through a user's XSLT style sheet: the result is what
// xsltproc makes of the same property list, and a style sheet may not
// write files or reach the network.

#include "Error.h"
#include "ExportTestSupport.h"
#include "Progress.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"
#include "XsltTransform.h"

#include <QDir>
#include <QFile>

using namespace exporttest;

namespace {

const QByteArray TitlesSheet = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:output method=\"xml\" encoding=\"UTF-8\" indent=\"yes\"/>"
                               "<xsl:template match=\"/\"><titles>"
                               "<xsl:for-each select=\"//dict/string[preceding-sibling::key[1]='title']\">"
                               "<title><xsl:value-of select=\".\"/></title></xsl:for-each>"
                               "</titles></xsl:template></xsl:stylesheet>";

class ExportStyleSheet : public ExportFixture {
protected:
    void TearDown() override
    {
        UserDefaults::standard().removeObjectForKey(QUXMLExporterXSLTPathPreferenceName);
        ExportFixture::TearDown();
    }

    // Exports through the style sheet `sheet` (saved in the home under
    // `name`, chosen with `setting`); false with `error` when refused.
    bool exportWithSheet(const QByteArray& sheet, const QString& setting, const QString& target, Error* error)
    {
        testsupport::writeFile(path(QStringLiteral("sheet.xsl")), sheet);
        UserDefaults::standard().setValue(QUXMLExporterXSLTPathPreferenceName, setting);
        QUXMLExporter exporter(&document);
        exporter.prepareExport();
        const std::shared_ptr<Progress> progress = Progress::create();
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
    const QString list = exportTo(plain, QStringLiteral("list.xml"));

    // The setting as the user may type it: from the home folder.
    Error error;
    const QString target = path(QStringLiteral("titles.xml"));
    ASSERT_TRUE(exportWithSheet(TitlesSheet, QStringLiteral("~/sheet.xsl"), target, &error))
        << error.toString().toStdString();
    const testsupport::ProcessResult judge = testsupport::run(
        QStringLiteral("xsltproc"), {QStringLiteral("--nonet"), path(QStringLiteral("sheet.xsl")), list});
    ASSERT_EQ(judge.exitCode, 0) << judge.standardError.toStdString();
    EXPECT_EQ(testsupport::readFile(target), judge.standardOutput);
    // Every title is there, as python reads the result.
    QStringList titles = jsonLines(python(QStringLiteral("import json, sys, xml.etree.ElementTree as et\n"
                                                         "for t in et.parse(sys.argv[1]).getroot():\n"
                                                         "    print(json.dumps(t.text or ''))\n"),
                                          {target}));
    QStringList expected = nastyTitles();
    titles.sort();
    expected.sort();
    EXPECT_EQ(titles, expected);
}

TEST_F(ExportStyleSheet, RefusedStyleSheetsLeaveTheOldFile)
{
    addTitles({QStringLiteral("Dune")});
    save();
    struct Case {
        const char* name;
        QByteArray sheet;
        QString setting;
    };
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
        {"web address", TitlesSheet, QStringLiteral("http://127.0.0.1:9/sheet.xsl")},
    };
    const QString target = path(QStringLiteral("kept.xml"));
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(testsupport::writeFile(target, "old"));
        Error error;
        EXPECT_FALSE(exportWithSheet(each.sheet, each.setting, target, &error));
        EXPECT_TRUE(bool(error));
        EXPECT_EQ(testsupport::readFile(target), QByteArray("old"));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("written.txt"))));
    }
}

TEST(ExportStyleSheetSetting, PathsAreResolvedFromTheHomeFolder)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("~/a/b.xsl")), home + QStringLiteral("/a/b.xsl"));
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("a/../b.xsl")), home + QStringLiteral("/b.xsl"));
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("/x/y.xsl")), QStringLiteral("/x/y.xsl"));
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("file:///x/my%20sheet.xsl")),
              QStringLiteral("/x/my sheet.xsl"));
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("https://example.org/s.xsl")), QString());
    EXPECT_EQ(XsltTransform::styleSheetPathForSetting(QStringLiteral("  ")), QString());
}
