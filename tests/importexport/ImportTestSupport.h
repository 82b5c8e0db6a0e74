#pragma once

#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "QULibraryManagedObject.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

// What the import tests share: a library file with its document and the
// user's library root shelf, in a private home.
namespace importtest {

class DocumentWithLibrary : public modeltest::FakeDocument {
public:
    ManagedObject* library() const override { return root; }
    ManagedObject* root = nullptr;
};

// The application's model, under a name of the tests' own.
inline std::shared_ptr<ManagedObjectModel> libraryModel()
{
    return LibraryModel::build(QStringLiteral("Import Test Library"), LibraryModel::entityClasses());
}

// One library file, opened with its root shelf; open() again reads what
// the file holds.
struct LibraryFile {
    LibraryFile(QString path, std::shared_ptr<ManagedObjectModel> model)
        : path(std::move(path)), model(std::move(model))
    {
    }
    ~LibraryFile() { close(); }
    void close()
    {
        document.root = nullptr;
        document.context = nullptr;
        context.reset();
        coordinator.reset();
    }
    void open()
    {
        close();
        coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, options, &error))
            << error.toString().toStdString();
        context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
        document.context = context.get();
        document.root = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        ASSERT_TRUE(context->save(&error));
    }
    qint64 itemCount() const { return context->countForFetchRequest(FetchRequest(QUMediumEntityName)); }
    QUMedia* item(const QString& uuid) const { return context->managedObjectWithUUIDString<QUMedia>(uuid); }

    QString path;
    std::shared_ptr<ManagedObjectModel> model;
    PersistentStore::Options options;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;
    DocumentWithLibrary document;
};

// A small picture of one colour, encoded as `format` ("JPEG", "PNG"): a
// cover's bytes.
inline QByteArray pictureBytes(const char* format, Qt::GlobalColor colour)
{
    QImage image(4, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A test with one library file, open from the start.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { library.open(); }
    void TearDown() override { library.close(); }

    testsupport::IsolatedHome home;
    std::shared_ptr<ManagedObjectModel> model = libraryModel();
    LibraryFile library{home.filePath(QStringLiteral("Library.quindleLibrary2")), model};
};

}  // namespace importtest
