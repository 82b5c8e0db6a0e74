/*
 * Gives the publishing tests bundles to read, awkward titles to publish and a verdict on finished
 * pages. makeBundle writes a folder tree from a BundleSpec and returns its path for a template to
 * open. judgePage works from the other end: it runs a Python script on a page and turns the JSON
 * answer into a JudgedPage, whose lists count only if ran is set.
 */
#include "TemplateTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace templatetest {

QString makeBundle(const QString& folder, const BundleSpec& spec)
{
    const QString bundle = QDir(folder).filePath(spec.fileName);
    const QString resources = bundle + QStringLiteral("/Contents/Resources");
    // Creates the missing parents too, so callers need not make the folder first.
    QDir().mkpath(resources + QStringLiteral("/en.lproj"));
    // No value means no file at all, while an empty array would write an empty table. The bytes go
    // out as given, so tests can pass UTF-16 or broken text.
    if (spec.strings) {
        const QString table = spec.plainStrings ? resources + QStringLiteral("/Template.strings")
                                                : resources + QStringLiteral("/en.lproj/Template.strings");
        testsupport::writeFile(table, *spec.strings);
    }
    if (spec.thumbnail) {
        QImage picture(24, 18, QImage::Format_ARGB32);
        // A new QImage has undefined pixels until it is filled.
        picture.fill(Qt::darkCyan);
        picture.save(resources + QStringLiteral("/thumbnail.png"));
    }
    return bundle;
}

QStringList nastyTitles()
{
    // The last title is 5 + 295 = 300 characters long.
    return {
        QStringLiteral("\"Quoted\" & <b>bold</b> 'single'"),
        QStringLiteral("$shelfName and $totalItems"),
        QStringLiteral("Dashes -- and --- more"),
        QStringLiteral("עברית וערבית: العربية"),
        QStringLiteral("Emoji \U0001F4DA\U0001F600 beyond the plane"),
        QStringLiteral("Ends with a dollar $"),
        QStringLiteral("Bell\x07in the middle"),
        QStringLiteral("Long ") + QStringLiteral("x").repeated(295),
    };
}

JudgedPage judgePage(const QString& path)
{
    JudgedPage judged;
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(),
                         {testsupport::sourcePath(QStringLiteral("tests/publishing/html5_judge.py")), path});
    // On failure the script's error output becomes the problem and ran is not set.
    if (result.crashedOrFailedToStart || result.exitCode != 0) {
        judged.problem = QString::fromUtf8(result.standardError);
        return judged;
    }
    const QJsonObject answer = QJsonDocument::fromJson(result.standardOutput).object();
    // A key that is missing or holds no array gives an empty list.
    const auto strings = [&answer](const char* key) {
        QStringList list;
        for (const QJsonValue& value : answer.value(QLatin1String(key)).toArray())
            list.append(value.toString());
        return list;
    };
    judged.errors = strings("errors");
    judged.titles = strings("titles");
    judged.references = strings("references");
    judged.ran = true;
    return judged;
}

}  // namespace templatetest
