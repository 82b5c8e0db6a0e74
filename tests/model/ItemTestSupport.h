#pragma once

#include "CoverTestSupport.h"
#include "ModelTestSupport.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"

#include <QLocale>

// Library items in the library's own model, with covers made from real
// pictures, in a document that may have a library root shelf.
namespace itemtest {

// A document whose library root is whatever the test says.
class DocumentWithLibrary : public modeltest::FakeDocument {
public:
    ManagedObject* library() const override { return root; }
    ManagedObject* root = nullptr;
};

class ItemFixture : public modeltest::LibraryFixture {
protected:
    ItemFixture() { model = LibraryModel::build(QStringLiteral("Item Test Library 1"), LibraryModel::entityClasses()); }

    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        path = home.filePath(QStringLiteral("Library.quindleLibrary2"));
        reopenWithLibrary();
    }
    void TearDown() override
    {
        libraryDocument.context = nullptr;
        libraryDocument.root = nullptr;
        close();
        QLocale::setDefault(QLocale::system());
    }

    // Opens the file again in a context of the document with a library.
    void reopenWithLibrary()
    {
        libraryDocument.root = nullptr;
        libraryDocument.context = nullptr;
        close();
        coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            << error.toString().toStdString();
        context = std::make_unique<modeltest::CountingContext>(&libraryDocument, coordinator.get());
        context->setExitAction([this](int status) { exitStatuses.append(status); });
        libraryDocument.context = context.get();
        libraryDocument.undo->removeAllActions();
    }

    QUMedia* medium(const QVariantMap& values = {})
    {
        auto* object = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        EXPECT_NE(object, nullptr);
        if (object)
            object->setValuesForKeys(values);
        return object;
    }
    // A new cover holding `bytes` (when given), shown by `holder`.
    QUCoverImageManagedObject* coverOf(ManagedObject* holder, const QByteArray& bytes = {})
    {
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        EXPECT_NE(cover, nullptr);
        if (!cover)
            return nullptr;
        if (!bytes.isEmpty())
            cover->setPlainCoverImageData(bytes);
        holder->setToOne(cover, QStringLiteral("coverImage"));
        return cover;
    }
    // A picture ImageMagick draws: `convert ARGS... file.png`.
    QByteArray picture(const QStringList& arguments, const QString& name = QStringLiteral("picture.png"))
    {
        return covertest::makeImage(home.filePath(QString()), arguments, name);
    }

    DocumentWithLibrary libraryDocument;
};

}  // namespace itemtest
