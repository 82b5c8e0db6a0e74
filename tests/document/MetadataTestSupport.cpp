/*
 * Gives each test a library of its own in SQLite, plus two outside views of the files written to
 * disk. SetUp stacks coordinator, context and document in that order, medium() and save() then
 * work through the context, and TearDown takes the stack apart in reverse. judgedDictionary() has
 * separate programs parse a property list, and fileIdentities() lets two snapshots of a folder be
 * compared.
 */
#include "MetadataTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <sys/stat.h>

namespace metadatatest {

void MetadataLibrary::SetUp()
{
    // Static, so the model is built once per process and shared by the coordinators of later
    // tests.
    static const std::shared_ptr<ManagedObjectModel> model =
        LibraryModel::build(QStringLiteral("Metadata Test Library 1"), LibraryModel::entityClasses());
    coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
    Error error;
    ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite,
                                                home.filePath(QStringLiteral("Library.quindleLibrary2")), {}, &error))
        << error.toString().toStdString();
    context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
    context->setExitAction([](int status) { ADD_FAILURE() << "the failed-save alert quit with " << status; });
    document.context = context.get();
}

void MetadataLibrary::TearDown()
{
    // The document holds a plain pointer to the context, and the context was given one to the
    // coordinator, so each user goes before what it points to.
    document.context = nullptr;
    context.reset();
    coordinator.reset();
}

QUMedia* MetadataLibrary::medium(const QVariantMap& values)
{
    auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    EXPECT_NE(object, nullptr);
    // EXPECT_NE does not stop the test, so a failed cast gets here and null is returned.
    if (object)
        object->setValuesForKeys(values);
    return object;
}

void MetadataLibrary::save()
{
    ASSERT_TRUE(context->processPendingChangesAndSave());
    QCoreApplication::processEvents();
}

QJsonObject judgedDictionary(const QString& path, QString* problem)
{
    const testsupport::ProcessResult xml = testsupport::run(
        QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    if (xml.crashedOrFailedToStart || xml.exitCode != 0 || !xml.standardOutput.contains("<plist")) {
        *problem = QStringLiteral("plistutil could not read %1: %2").arg(path, QString::fromUtf8(xml.standardError));
        return {};
    }
    // JSON has no byte type, so a top-level value of three bytes becomes {"data": 3}. Bytes nested
    // deeper make json.dumps raise, which ends in the exit code check below.
    static const QString script =
        QStringLiteral("import json, plistlib, sys\n"
                       "d = plistlib.loads(sys.stdin.buffer.read())\n"
                       "out = {k: ({'data': len(v)} if isinstance(v, bytes) else v) for k, v in d.items()}\n"
                       "print(json.dumps(out))\n");
    const testsupport::ProcessResult json =
        testsupport::run(testsupport::debianPython(), {QStringLiteral("-c"), script}, xml.standardOutput);
    if (json.exitCode != 0) {
        *problem =
            QStringLiteral("python could not read plistutil's XML: %1").arg(QString::fromUtf8(json.standardError));
        return {};
    }
    return QJsonDocument::fromJson(json.standardOutput).object();
}

QHash<QString, QString> fileIdentities(const QString& folder)
{
    // Inode 42 changed at 7 s and 5 ns gives "42:7.5"; rewriting a file in place moves the change
    // time. Files that stat cannot read are left out.
    QHash<QString, QString> identities;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        struct stat info { };
        if (::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &info) == 0)
            identities.insert(
                name, QStringLiteral("%1:%2.%3").arg(info.st_ino).arg(info.st_ctim.tv_sec).arg(info.st_ctim.tv_nsec));
    }
    return identities;
}

}  // namespace metadatatest
