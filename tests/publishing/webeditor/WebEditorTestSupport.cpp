/*
 * Gives the web-editor tests a throwaway domain, runs publishes into it and reads back what they
 * wrote. Python scripts write the fixture and report on a finished domain as JSON, while basex
 * answers queries on a single document. makeDomain() has to come first, because the path helpers
 * read home_ and a publish needs the folders it sets. request() works on a copy of the index
 * QUiWebEditor keeps, and publish() puts the run's index in its place only on success, so a failed
 * run does not replace the kept one.
 */
#include "WebEditorTestSupport.h"

#include "QUiWebEditor.h"
#include "UserDefaults.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>

// The preferences are reset on both sides of removing the home, so that nothing from it is carried
// into the next test, even if taking it down touches them again. A test that made no home is fine
// too, as resetting an empty pointer does nothing.
void WebEditorPublishing::TearDown()
{
    QUiWebEditor::dropCaches();
    UserDefaults::resetStandard();
    home_.reset();
    UserDefaults::resetStandard();
}

bool writeFixtureDomain(const QString& folder, const QStringList& options)
{
    const testsupport::ProcessResult made = testsupport::run(
        testsupport::debianPython(),
        QStringList{testsupport::dataPath(QStringLiteral("webeditor/make_domain.py")), folder} + options);
    // The script's error output goes into the failure message. The returned flag is still needed,
    // since EXPECT_EQ does not stop the caller.
    EXPECT_EQ(made.exitCode, 0) << made.standardError.constData();
    return made.exitCode == 0;
}

QJsonObject judgeDomain(const QString& domainPath, const QString& site)
{
    const testsupport::ProcessResult judged = testsupport::run(
        testsupport::debianPython(),
        {testsupport::sourcePath(QStringLiteral("tests/publishing/webeditor/webeditor_judge.py")), domainPath, site});
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.constData();
    // Output that is not valid JSON gives an empty object, so lookups in it yield empty values and
    // the caller's own checks fail instead of crashing.
    return QJsonDocument::fromJson(judged.standardOutput).object();
}

bool WebEditorPublishing::makeDomain(const QStringList& options)
{
    // A second call in the same test keeps the home and writes into the same sites folder.
    if (!home_) {
        home_ = std::make_unique<testsupport::IsolatedHome>();
        UserDefaults::resetStandard();
    }
    QUiWebEditor::dropCaches();
    const bool made = writeFixtureDomain(sitesFolder(), options);
    QUiWebEditor::setDomainSearchFolders({sitesFolder()});
    QUiWebEditor::setApplicationPath(editorPath());
    return made;
}

QString WebEditorPublishing::sitesFolder() const
{
    return home_->filePath(QStringLiteral("sites"));
}

QString WebEditorPublishing::domainPath() const
{
    return QDir(sitesFolder()).filePath(QStringLiteral("Domain.sites2"));
}

QString WebEditorPublishing::editorPath() const
{
    return QDir(sitesFolder()).filePath(QStringLiteral("editor/web-editor"));
}

QString WebEditorPublishing::indexPath() const
{
    return QDir(domainPath()).filePath(QStringLiteral("index.xml"));
}

QString WebEditorPublishing::zippedIndexPath() const
{
    return indexPath() + QStringLiteral(".gz");
}

QString WebEditorPublishing::namespaceDeclarations()
{
    return QStringLiteral("declare namespace bl = \"urn:x-test-webeditor:bl\";\n"
                          "declare namespace sf = \"urn:x-test-webeditor:sf\";\n"
                          "declare namespace sfa = \"urn:x-test-webeditor:sfa\";\n");
}

QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    // Hidden files are included, so leftovers with a dot name show up too. Keys are relative to
    // the folder, which lets snapshots of folders in different places be compared directly.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        contents.insert(QDir(folder).relativeFilePath(path), testsupport::readFile(path));
    }
    return contents;
}

QStringList basexAnswers(const QString& document, const QStringList& queries, const QStringList& bindings)
{
    // basex prints the answers one after the other: a query of its own
    // between two marks where one ends.
    static const QString mark = QStringLiteral("(: end of answer :)");
    QStringList arguments{QStringLiteral("-i"), document};
    for (const QString& binding : bindings)
        arguments << QStringLiteral("-b") << binding;
    // The mark goes in as a quoted XQuery string, so basex prints it literally after each answer.
    for (const QString& query : queries)
        arguments << QStringLiteral("-q") << query << QStringLiteral("-q") << QStringLiteral("'%1'").arg(mark);
    const testsupport::ProcessResult answer = testsupport::run(QStringLiteral("basex"), arguments);
    EXPECT_EQ(answer.exitCode, 0) << answer.standardError.constData();
    // Two queries print as A, mark, B, mark, which splits into three parts; the last is what
    // follows the final mark and is dropped. Empty output still splits into one part, so
    // removeLast() has something to remove.
    QStringList answers = QString::fromUtf8(answer.standardOutput).split(mark);
    answers.removeLast();
    for (QString& each : answers)
        each = each.trimmed();
    EXPECT_EQ(answers.size(), queries.size()) << answer.standardOutput.constData();
    return answers;
}

QUiWebPublishRun::Item WebEditorPublishing::item(int n, QSizeF inches)
{
    QUiWebPublishRun::Item made;
    // The number fills the last group with twelve decimal digits: item 7 ends in 000000000007.
    // Equal numbers therefore give equal uuids.
    made.uuid = QStringLiteral("4B1C2D3E-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    // The title carries characters that XML must escape, so a title written raw would damage the
    // document.
    made.values.insert(QStringLiteral("title"), QStringLiteral("Title %1 <&>").arg(n));
    made.values.insert(QStringLiteral("creatorsCompositeString"), QStringLiteral("Author %1").arg(n));
    made.realWorldSizeInInches = inches;
    // The outer call only fixes the side; the picture is drawn when the inner function is called.
    // Both capture by value and may outlive this call.
    made.cover = [n](int side) -> std::function<QImage()> {
        return [n, side] {
            QImage image(std::max(side, 1), std::max(side, 1) * 3 / 2, QImage::Format_RGB32);
            // The hue moves by 37 for each item, so 1 gives 37 and 10 gives 370 % 360 = 10. As 37
            // and 360 share no factor, 360 items in a row all differ.
            image.fill(QColor::fromHsv(n * 37 % 360, 160, 200));
            return image;
        };
    };
    return made;
}

QUiWebPublishRun::Shelf WebEditorPublishing::shelf(const QString& name, int first, int count)
{
    QUiWebPublishRun::Shelf made{name, {}};
    for (int n = first; n < first + count; ++n)
        made.items.append(item(n));
    return made;
}

QList<QUiWebPublishRun::Shelf> WebEditorPublishing::library()
{
    // The number ranges 1 to 12, 20 to 22 and 30 do not overlap, so no item is on two shelves, not
    // even on the two named Books.
    return {shelf(QStringLiteral("Books"), 1, 12), shelf(QStringLiteral("Empty"), 0, 0),
            shelf(QStringLiteral("Movies"), 20, 3), shelf(QStringLiteral("Books"), 30, 1)};
}

QUiWebPublishRun::Request WebEditorPublishing::request(const QString& site,
                                                       const QList<QUiWebPublishRun::Shelf>& shelves)
{
    QUiWebPublishRun::Request made;
    made.domainPath = domainPath();
    made.siteName = site;
    made.themeName = QStringLiteral("Plain White");
    made.themePath = QUiWebEditor::themePath(made.themeName);
    made.libraryTemplatePath =
        testsupport::sourcePath(QStringLiteral("resources/templates/iWeb Templates/Covers.libraryiwebtemplate"));
    Error error;
    made.index = WebEditorXml::copy(QUiWebEditor::sharedIndexDocument(&error));
    EXPECT_TRUE(made.index) << error.toString().toStdString();
    made.shelves = shelves;
    // These two names must match controlFileName and sharingFileName below.
    made.sharingFiles = {{QStringLiteral("library.control"), "control"}, {QStringLiteral("library.dump"), "dump"}};
    made.googlePhrase = QStringLiteral("quindle-library-phrase-1234");
    made.controlFileName = QStringLiteral("library.control");
    made.sharingFileName = QStringLiteral("library.dump");
    made.referenceDateSeconds = 787500000.25;
    return made;
}

std::optional<QUiWebPublishRun::Result> WebEditorPublishing::publish(const QString& site,
                                                                     const QList<QUiWebPublishRun::Shelf>& shelves,
                                                                     Progress* progress, Error* error)
{
    Error failure;
    std::optional<QUiWebPublishRun::Result> result = QUiWebPublishRun::run(request(site, shelves), progress, &failure);
    // The caller's error is overwritten on success as well, so it does not keep an older failure.
    if (error)
        *error = failure;
    if (result)
        QUiWebEditor::replaceSharedIndexDocument(std::move(result->index));
    return result;
}

QJsonObject WebEditorPublishing::judge(const QString& site)
{
    return judgeDomain(domainPath(), site);
}
