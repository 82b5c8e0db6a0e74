#include "ExportTestSupport.h"

#include "Error.h"
#include "LibraryModel.h"
#include "PersistentStore.h"
#include "Progress.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace exporttest {

const QStringList& nastyTitles()
{
    static const QStringList titles = {
        QStringLiteral("He said \"hello\" and \"\"left\"\""),
        QStringLiteral("Semi;colons;;everywhere;"),
        QStringLiteral("Commas, and more, commas"),
        QStringLiteral("Tab\tinside"),
        QStringLiteral("{Braces} and }unbalanced{ ones"),
        QStringLiteral("Back\\slash \\textbf{not a command}"),
        QStringLiteral("Specials & $ % # _ ~ ^ @ all"),
        QStringLiteral("Crème brûlée à la façon de Zoë"),
        QStringLiteral("Ελληνικά γράμματα"),
        QStringLiteral("العربية للمبتدئين"),
        QStringLiteral("日本語の本と中文书"),
        QStringLiteral("Emoji 📚🎉 titles"),
        QStringLiteral("Long ") + QString(295, u'x'),
    };
    return titles;
}

QStringList asciiTitles()
{
    QStringList result;
    for (const QString& title : nastyTitles()) {
        bool ascii = true;
        for (const QChar c : title)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            result.append(title);
    }
    return result;
}

void ExportFixture::SetUp()
{
    UserDefaults::resetStandard();
    coordinator = std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
    Error error;
    ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite,
                                                home.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error))
        << error.toString().toStdString();
    context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
    document.context = context.get();
}

void ExportFixture::TearDown()
{
    document.context = nullptr;
    context.reset();
    coordinator.reset();
    UserDefaults::resetStandard();
}

QUMedia* ExportFixture::medium(const QVariantMap& values)
{
    auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    EXPECT_NE(object, nullptr);
    if (object)
        object->setValuesForKeys(values);
    return object;
}

void ExportFixture::addTitles(const QStringList& titles)
{
    QDateTime created(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
    for (const QString& title : titles) {
        medium({{QStringLiteral("type"), QUBookMediumType},
                {QStringLiteral("title"), title},
                {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann Author")},
                {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
                {QUMediaCreationDateAttributeKey, created}});
        // The export's order is the order of creation.
        created = created.addSecs(60);
    }
    save();
}

void ExportFixture::save()
{
    ASSERT_TRUE(context->processPendingChangesAndSave());
}

QString ExportFixture::exportTo(QUExporter& exporter, const QString& fileName)
{
    const QString target = path(fileName);
    exporter.prepareExport();
    Error error;
    const std::shared_ptr<Progress> progress = Progress::create();
    EXPECT_TRUE(exporter.writeFile(target, exporter.mediaToExport(), coordinator.get(), progress.get(), &error))
        << error.toString().toStdString();
    return target;
}

QByteArray python(const QString& script, const QStringList& arguments)
{
    const testsupport::ProcessResult result =
        testsupport::run(testsupport::debianPython(), QStringList{QStringLiteral("-c"), script} + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

QStringList jsonLines(const QByteArray& output)
{
    QStringList values;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson("[" + line + "]");
        values.append(document.array().at(0).toString());
    }
    return values;
}

}  // namespace exporttest
