/*
 * Runs curl and xmllint as child processes and turns their output into plain values for tests, and
 * sets up the replayed sources and fixture products those tests work on. A reply's body fetched by
 * curl goes as bytes into the schema check or the XPath helpers, which feed it to xmllint on
 * standard input. The fixture class keeps one replay server in a static pointer for a whole suite
 * and wipes its overrides and noted requests before each test.
 */
#include "CatalogueTestSupport.h"

#include "ProductDatabase.h"
#include "SourceReplay.h"
#include "SourceSettings.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace cataloguetest {

CurlResult curl(const QString& url, const QStringList& extra)
{
    QTemporaryDir dir;
    const QString bodyPath = dir.filePath(QStringLiteral("body"));
    const QString headerPath = dir.filePath(QStringLiteral("headers"));
    // Body and headers go to files so that standard output holds only the status code from
    // --write-out. --globoff lets brackets and braces in a URL through unexpanded, and --noproxy *
    // keeps proxy settings in the environment from diverting loopback requests.
    QStringList arguments = {QStringLiteral("--silent"),      QStringLiteral("--globoff"),
                             QStringLiteral("--noproxy"),     QStringLiteral("*"),
                             QStringLiteral("--output"),      bodyPath,
                             QStringLiteral("--dump-header"), headerPath,
                             QStringLiteral("--write-out"),   QStringLiteral("%{http_code}")};
    arguments += extra;
    arguments.append(url);
    const auto result = testsupport::run(QStringLiteral("curl"), arguments, {}, 60000);
    CurlResult out;
    out.exitCode = result.crashedOrFailedToStart ? -1 : result.exitCode;
    out.status = result.standardOutput.trimmed().toInt();
    out.body = testsupport::readFile(bodyPath);
    out.headers = testsupport::readFile(headerPath);
    return out;
}

QString schemaProblems(const QByteArray& xml)
{
    const auto result = testsupport::run(
        QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--relaxng"),
         testsupport::sourcePath(QStringLiteral("src/catalogue-service/catalogue-reply.rng")), QStringLiteral("-")},
        xml);
    if (result.exitCode == 0)
        return {};
    // The exit code is appended so that a failure without any message still gives a non-empty
    // result, since empty means valid.
    return QString::fromUtf8(result.standardError) + QStringLiteral(" (exit %1)").arg(result.exitCode);
}

QString xpath(const QByteArray& xml, const QString& expression)
{
    const auto result =
        testsupport::run(QStringLiteral("xmllint"),
                         {QStringLiteral("--nonet"), QStringLiteral("--xpath"), expression, QStringLiteral("-")}, xml);
    QString text = QString::fromUtf8(result.standardOutput);
    if (text.endsWith(u'\n'))
        text.chop(1);  // xmllint ends what it prints with a line feed
    return text;
}

QString firstText(const QByteArray& xml, const QString& name)
{
    // The parentheses make [1] pick the first match in the whole document; without them it would
    // pick the first within each parent. The name is pasted between apostrophes, so it must not
    // contain one.
    return xpath(xml, QStringLiteral("string((//*[local-name()='%1'])[1])").arg(name));
}

QStringList allTexts(const QByteArray& xml, const QString& name)
{
    // One text per line: join with a separator no reply holds.
    const QString joined = xpath(xml, QStringLiteral("//*[local-name()='%1']/text()").arg(name));
    // Skipping empty parts makes no match an empty list instead of a list with one empty string.
    return joined.split(u'\n', Qt::SkipEmptyParts);
}

testsupport::SourceReplay* ReplayedSources::replay_ = nullptr;

void ReplayedSources::SetUpTestSuite()
{
    replay_ = new testsupport::SourceReplay;
    ASSERT_TRUE(replay_->isListening()) << replay_->problem().toStdString();
}

void ReplayedSources::TearDownTestSuite()
{
    delete replay_;
    // The pointer is shared by every suite built on this class, so it must not dangle between
    // suites.
    replay_ = nullptr;
}

void ReplayedSources::SetUp()
{
    ASSERT_TRUE(replay_ && replay_->isListening());
    replay_->clearOverrides();
    replay_->clearRequests();
}

catalogue::SourceSettings replaySources(const testsupport::SourceReplay& replay)
{
    catalogue::SourceSettings settings;
    // Walking names() covers a source added there without a change here.
    for (const QString& name : catalogue::SourceSettings::names())
        settings.setBase(name, replay.baseFor(name));
    return settings;
}

QString fixturePath(const QString& name)
{
    return testsupport::dataPath(QStringLiteral("catalogue-service/") + name);
}

bool importFixtureProducts(const QString& path, QString* error)
{
    catalogue::ProductDatabase db;
    catalogue::ImportReport report;
    // The import runs only on a database that opened, so error comes from the first step that
    // failed.
    return db.open(path, error) && db.importFile(fixturePath(QStringLiteral("products.jsonl")), &report, error);
}

}  // namespace cataloguetest
