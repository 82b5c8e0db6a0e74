#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

namespace catalogue {
class SourceSettings;
}
namespace testsupport {
class SourceReplay;
}

// Readable QStrings in test failures.
inline void PrintTo(const QString& string, std::ostream* out)
{
    *out << '"' << string.toStdString() << '"';
}

namespace cataloguetest {

struct CurlResult {
    int exitCode = -1;  // curl's own exit code (18: partial body, 28: time-out)
    int status = 0;  // HTTP status, 0 when none came
    QByteArray body;
    QByteArray headers;
};

// GET `url` with curl; `extra` are more curl arguments.
CurlResult curl(const QString& url, const QStringList& extra = {});

// xmllint's verdict on `xml` against the service's RELAX NG schema; empty
// when it validates, else xmllint's messages.
QString schemaProblems(const QByteArray& xml);

// The string value of an XPath 1.0 expression over `xml`, judged by
// xmllint (names are matched with local-name(), so write //*[local-name()='X']).
QString xpath(const QByteArray& xml, const QString& expression);
// Shorthand: the text of the first element named `name` anywhere.
QString firstText(const QByteArray& xml, const QString& name);
// Every text of the elements named `name`, in document order.
QStringList allTexts(const QByteArray& xml, const QString& name);

// Every open catalogue pointed at the replay server.
catalogue::SourceSettings replaySources(const testsupport::SourceReplay& replay);

QString fixturePath(const QString& name);
// Imports the small fixture's products into the database at `path`,
// creating it; false with `error` when that fails.
bool importFixtureProducts(const QString& path, QString* error);

// Tests of a suite that share one replay server of the open catalogues;
// each test starts with no overrides and no requests noted.
class ReplayedSources : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static testsupport::SourceReplay* replay_;
};

}  // namespace cataloguetest
