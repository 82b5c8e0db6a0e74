#pragma once

#include "QUiWebPublishRun.h"
#include "TestSupport.h"
#include "WebEditorXml.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Failures show strings as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Every test of the web-editor publisher. makeDomain() gives the test a
// home of its own with a fixture domain written by make_domain.py (the
// given options) in "<home>/sites", the preferences pointing at it and at
// the fixture's stand-in editor program, and the kept index forgotten.
class WebEditorPublishing : public ::testing::Test {
protected:
    void TearDown() override;

    // Writes the domain; false (with a failure recorded) when the script
    // failed.
    bool makeDomain(const QStringList& options = {});
    QString sitesFolder() const;
    QString domainPath() const;
    QString editorPath() const;
    QString indexPath() const;
    QString zippedIndexPath() const;

    // The fixture's namespace URIs, as make_domain.py writes them.
    static QString namespaceDeclarations();

    // An item numbered `n` with a title, creators, a cover and a size.
    static QUiWebPublishRun::Item item(int n, QSizeF inches = QSizeF(6, 9));
    static QUiWebPublishRun::Shelf shelf(const QString& name, int first, int count);
    // Two pages of "Books", an empty shelf, one page of "Movies" and a
    // second shelf named "Books".
    static QList<QUiWebPublishRun::Shelf> library();
    // A run into `site` of the fixture domain with the shipped template,
    // on a copy of the kept index.
    QUiWebPublishRun::Request request(const QString& site, const QList<QUiWebPublishRun::Shelf>& shelves);
    // Runs it; on success the index it wrote becomes the kept one.
    std::optional<QUiWebPublishRun::Result> publish(const QString& site, const QList<QUiWebPublishRun::Shelf>& shelves,
                                                    Progress* progress = nullptr, Error* error = nullptr);
    // What webeditor_judge.py finds in the domain for `site`.
    QJsonObject judge(const QString& site);

    std::unique_ptr<testsupport::IsolatedHome> home_;
};

// Writes the fixture domain (make_domain.py with `options`) into `folder`;
// false, with a failure recorded, when the script failed.
bool writeFixtureDomain(const QString& folder, const QStringList& options = {});

// What webeditor_judge.py finds in `domainPath` for `site`.
QJsonObject judgeDomain(const QString& domainPath, const QString& site);

// Every file below `folder` with its contents, by path relative to it.
QMap<QString, QByteArray> folderContents(const QString& folder);

// The text of a basex query's answer (standard output, trimmed), run with
// `document` as its context; a failure is recorded when basex fails.
QString basexAnswer(const QString& document, const QString& query, const QStringList& bindings = {});
