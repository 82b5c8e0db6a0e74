#pragma once

#include "AddressBook.h"
#include "DesktopOpener.h"
#include "ModelTestSupport.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "UserDefaults.h"

#include <QDir>

// A library of the application's own model in a private home, with an
// address book the test may give a card of the user's own.
namespace sharedlibrarytest {

class Document : public modeltest::FakeDocument {
public:
    AddressBook* addressBook() override { return book.get(); }
    ManagedObject* library() const override { return root; }
    std::unique_ptr<AddressBook> book;
    ManagedObject* root = nullptr;
};

// Opens nothing on the desktop, for a publish that ends by showing the
// site.
class SilentOpener : public DesktopOpener {
public:
    bool openURL(const QUrl&) override { return true; }
    void revealInFileManager(const QString&) override { }
};

// Notes what would have been opened or shown on the desktop.
class RecordingOpener : public DesktopOpener {
public:
    bool openURL(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    void revealInFileManager(const QString& path) override { revealed.append(path); }
    QList<QUrl> opened;
    QStringList revealed;
};

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        contacts = home.filePath(QStringLiteral("contacts"));
        QDir().mkpath(contacts);
        document.book = std::make_unique<AddressBook>(contacts, UserDefaults::standard());
        path = home.filePath(QStringLiteral("Library.quindleLibrary2"));
        openLibrary();
    }
    void TearDown() override
    {
        closeLibrary();
        document.book.reset();
        UserDefaults::resetStandard();
    }

    // The library file at `path`, opened (made the first time).
    void openLibrary()
    {
        coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            << error.toString().toStdString();
        context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
        context->setExitAction([](int) {});
        document.context = context.get();
        library = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        document.root = library;
        ASSERT_NE(library, nullptr);
    }
    // Lets go of the library as a closing document does, the store last.
    void closeLibrary()
    {
        document.root = nullptr;
        document.context = nullptr;
        library = nullptr;
        context.reset();
        coordinator.reset();
    }

    QUMedia* medium(const QString& title, const QString& type = QUBookMediumType, const QVariantMap& values = {})
    {
        auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        EXPECT_NE(item, nullptr);
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(type, QStringLiteral("type"));
        item->setValuesForKeys(values);
        item->setToOne(library, QUShelfRootShelfRelationshipKey);
        return item;
    }
    QUYourShelf* userShelf(const QString& name, const QList<QUMedia*>& items)
    {
        auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library);
        shelf->setName(name);
        for (QUMedia* item : items)
            shelf->addToMany(item, QUShelfMediaRelationshipKey);
        return shelf;
    }
    // A smart shelf of the items whose title holds `word`.
    QUSmartShelf* smartShelf(const QString& name, const QString& word)
    {
        auto* shelf = QUShelf::newShelfInRootShelf<QUSmartShelf>(library);
        shelf->setName(name);
        EXPECT_TRUE(shelf->setMediaPredicate(
            Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, word)));
        return shelf;
    }
    // The user's own card in the address book.
    void setMeCard(const QByteArray& fields)
    {
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:me\r\n" + fields + "END:VCARD\r\n";
        ASSERT_TRUE(testsupport::writeFile(QDir(contacts).filePath(QStringLiteral("me.vcf")), card));
        document.book->checkForChanges();
        document.book->setMeUniqueId(QStringLiteral("me"));
    }
    void save() { ASSERT_TRUE(context->processPendingChangesAndSave()); }

    testsupport::IsolatedHome home;
    QString contacts;
    QString path;
    std::shared_ptr<ManagedObjectModel> model =
        LibraryModel::build(QStringLiteral("Shared Library Test 1"), LibraryModel::entityClasses());
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;
    QULibraryManagedObject* library = nullptr;
    Document document;
};

}  // namespace sharedlibrarytest
