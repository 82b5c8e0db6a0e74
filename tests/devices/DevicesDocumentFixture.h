/*
 * Builds a folder that passes for a mounted player, a mount table naming it and an open library
 * document, then adds a devices helper wired to the fakes. Tests fill the library through medium
 * and userShelf, save the context themselves, and read the exported notes back from the player's
 * folder. The backend, keychain and user interface are members, so a test can steer them while the
 * document runs. TearDown closes the document before those members go.
 */
#pragma once

#include "FakeNetServiceBackend.h"
#include "GatedKeychain.h"
#include "LibraryDocument.h"
#include "LibraryDocumentDevicesHelper.h"
#include "PhoneSyncProtocol.h"
#include "PlayerNotesExporter.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

// A real library document with the devices helper on the stand-in DNS-SD
// and a mount table of its own that holds one player, "IPOD"; the passcodes
// go to a keyring in memory.
class DevicesDocumentFixture : public ::testing::Test
{
protected:
    // The order matters: the player and the table must be on disk before the helper looks for
    // them, and the helper gets its backend, table path and keychain before addHelper hands it to
    // the open document.
    void SetUp() override
    {
        UserDefaults::resetStandard();
        volume = home.filePath(QStringLiteral("IPOD"));
        QDir().mkpath(volume + QStringLiteral("/iPod_Control/iTunes"));
        ASSERT_TRUE(testsupport::writeFile(volume + QStringLiteral("/iPod_Control/iPodPrefs"),
                                           QByteArray("dopi\0\0\0\0\0\1", 10)));
        table = home.filePath(QStringLiteral("mountinfo"));
        // The kernel writes a mount point's spaces and the like as octal
        // escapes (a test's temporary folder may hold spaces).
        QByteArray mountPoint;
        // A space is 32, octal 40, padded to three digits: "My Player" becomes "My\040Player". A
        // backslash is escaped too, as \134, or it would read as the start of an escape.
        for (const char c : volume.toUtf8())
            mountPoint += QByteArrayLiteral(" \t\n\\").contains(c) ? '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0')
                                                               : QByteArray(1, c);
        ASSERT_TRUE(testsupport::writeFile(table, "46 22 8:17 / " + mountPoint + " rw,relatime - vfat /dev/sdb1 rw\n"));
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
        document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
        ASSERT_TRUE(document->open());
        helper = new LibraryDocumentDevicesHelper;
        helper->setBackend(&backend);
        helper->setMountInfoPath(table);
        helper->setKeychain(keychain);
        document->addHelper(helper);
    }
    void TearDown() override
    {
        // A test may have closed the document already, so close can run a second time here, or
        // have reset it, which leaves nothing to close.
        if (document)
            document->close();
        document.reset();
        UserDefaults::resetStandard();
    }

    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }
    // The new item sits in the root shelf but isn't saved: a test calls
    // processPendingChangesAndSave before it expects the helper to act on it. Note that
    // setValueForKey takes the value first and the key second.
    QUMedia* medium(const QString& title, const QString& creators)
    {
        auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setValueForKey(creators, QStringLiteral("creatorsCompositeString"));
        item->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
        return item;
    }
    // The path is relative to the library's folder in the player's Notes, shelf first:
    // "Classics/Dune".
    QString note(const QString& path) const
    {
        return QString::fromUtf8(testsupport::readFile(volume + QStringLiteral("/Notes/Quindle Library/") + path));
    }
    QUYourShelf* userShelf(const QString& name, const QList<QUMedia*>& items)
    {
        auto* shelf =
            QUShelf::newShelfInRootShelf<QUYourShelf>(dynamic_cast<QULibraryManagedObject*>(document->library()));
        shelf->setName(name);
        for (QUMedia* item : items)
            shelf->addToMany(item, QUShelfMediaRelationshipKey);
        return shelf;
    }
    // A phone waiting to pair appears on the network.
    FakeNetServiceBackend::Service phoneWaitingToPair()
    {
        FakeNetServiceBackend::Service phone;
        // The service name joins the phone's identifier and its shown name with a bar; the list
        // shows the part after it.
        phone.instance.name = QStringLiteral("0E3B7A2C-2F7E-4B7A-9D0C-6F1D2E3A4B5C|Pocket");
        phone.instance.type = PhoneSyncProtocol::PairingPhoneServiceType;
        phone.port = 4242;
        backend.announce(phone);
        return phone;
    }
    // The player's notes, once its export is done.
    bool exported()
    {
        // There is no exporter until the player is linked, and then this is false at once, without
        // waiting.
        PlayerNotesExporter* exporter = helper->playerExporter(volume);
        return exporter && testsupport::eventually([&] { return exporter->isIdle(); });
    }

    // Members are destroyed in reverse order, so the document, declared after the user interface
    // and the backend it points to, goes before them.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui{1};
    FakeNetServiceBackend backend;
    // Shared with the helper, so a test can open or close the door while calls are under way.
    std::shared_ptr<GatedKeychain> keychain = std::make_shared<GatedKeychain>();
    QString volume;
    QString table;
    std::unique_ptr<LibraryDocument> document;
    // Not owned here: the document lets go of it on closing, so a test that closes early sets this
    // to null.
    LibraryDocumentDevicesHelper* helper = nullptr;
};
