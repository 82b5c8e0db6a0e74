// The sharing server answering from a real library: what a Python client
// reads with bz2 and plistlib, the dump cached until the next save, covers
// and the owner's chat address.

#include "BKbzip2.h"
#include "FakeNetServiceBackend.h"
#include "FriendLibraryDecoder.h"
#include "LibrarySharingServer.h"
#include "LibrarySharingSource.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverImageManagedObject.h"
#include "SharedLibraryTestSupport.h"
#include "TestImages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace sharedlibrarytest;
using testsupport::eventually;

namespace {

// Sorted for comparison; a value that is missing or no array gives an empty list, as QJsonValue's
// toArray does.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list.append(entry.toString());
    list.sort();
    return list;
}

// A real source and server over the test library, with just the service announcement faked:
// requests come from a separate Python process through a local socket.
class LibrarySharing : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The shelves are collected when the source asks, not now, so a test can fill userShelves
        // after set-up and still have them in the dump.
        source = std::make_unique<LibrarySharingSource>(document, [this] {
            QList<QUShelf*> shelves{QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType)};
            for (QUShelf* shelf : std::as_const(userShelves))
                shelves.append(shelf);
            return shelves;
        });
        server = std::make_unique<LibrarySharingServer>(*source);
        server->setBackend(&backend);
        ASSERT_TRUE(server->startSharing(QStringLiteral("001122334455@Owner")));
    }
    // The server goes first because it holds a reference to the source, and the source before the
    // base tear-down because it was given the document.
    void TearDown() override
    {
        server.reset();
        source.reset();
        LibraryFixture::TearDown();
    }

    // What wire_client.py prints for one request, our event loop running.
    QJsonObject ask(const QStringList& request)
    {
        QProcess judge;
        judge.start(testsupport::debianPython(),
                    QStringList{testsupport::sourcePath(QStringLiteral("tests/sharing/wire_client.py")),
                                QStringLiteral("127.0.0.1"), QString::number(server->port())}
                        + request);
        // The server answers from this process's event loop. A blocking wait for the child would
        // stop that loop, and both sides would wait for each other until the timeout.
        EXPECT_TRUE(eventually([&] { return judge.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(judge.exitCode(), 0) << judge.readAllStandardError().toStdString();
        // Output that is not a JSON object turns into an empty object, so the caller sees missing
        // values instead of a parse error.
        return QJsonDocument::fromJson(judge.readAllStandardOutput()).object();
    }

    FakeNetServiceBackend backend;
    QList<QUShelf*> userShelves;
    std::unique_ptr<LibrarySharingSource> source;
    std::unique_ptr<LibrarySharingServer> server;
};

TEST_F(LibrarySharing, PythonReadsTheDumpWithoutPrivateItemsAndEachSaveIsServedFresh)
{
    QUMedia* dune = medium(QStringLiteral("Dune"));
    QUMedia* emma = medium(QStringLiteral("Emma"));
    QUMedia* secret = medium(QStringLiteral("Secret Diary"), QUBookMediumType,
                             {{QUMediaPrivateCollectionAttributeKey, true}});
    // The private book is put on a shared shelf as well, so it has two ways into the dump, by its
    // type and by its shelf.
    userShelves.append(userShelf(QStringLiteral("Attic"), {dune, secret}));
    save();

    const QJsonObject first = ask({QStringLiteral("0"), QStringLiteral("--dump")});
    const QJsonObject dump = first.value(QStringLiteral("dump")).toObject();
    EXPECT_EQ(strings(dump.value(QStringLiteral("titles"))), (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma")}));
    // The title alone would not be enough: a shelf could still give away the private item by
    // listing its UUID.
    EXPECT_FALSE(strings(dump.value(QStringLiteral("uuids"))).contains(secret->uuidString()));
    EXPECT_EQ(strings(dump.value(QStringLiteral("shelves")).toObject().value(QStringLiteral("YourShelf"))),
              QStringList{QStringLiteral("Attic")});

    // Served again from the copy made for this save.
    const QJsonObject again = ask({QStringLiteral("0")});
    // Compares the answers as sent, without decoding the dump.
    EXPECT_EQ(again.value(QStringLiteral("answer")), first.value(QStringLiteral("answer")));
    EXPECT_EQ(source->dumpsMade(), 1);

    emma->setValueForKey(QStringLiteral("Emma, revised"), QStringLiteral("title"));
    save();
    // Tells the source by hand that its stored dump is out of date.
    source->libraryDidSave();
    const QJsonObject fresh = ask({QStringLiteral("0"), QStringLiteral("--dump")});
    EXPECT_EQ(strings(fresh.value(QStringLiteral("dump")).toObject().value(QStringLiteral("titles"))),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma, revised")}));
    // Three requests but two dumps: the count follows the saves, not the clients.
    EXPECT_EQ(source->dumpsMade(), 2);
}

TEST_F(LibrarySharing, CoversOfSharedItemsOnlyAndTheOwnersChatAddressWhenAllowed)
{
    QUMedia* dune = medium(QStringLiteral("Dune"));
    QUMedia* secret = medium(QStringLiteral("Secret Diary"), QUBookMediumType,
                             {{QUMediaPrivateCollectionAttributeKey, true}});
    QUMedia* bare = medium(QStringLiteral("No Cover"));
    QByteArray picture = testsupport::filledPngBytes(8, 8, Qt::darkGreen);
    ASSERT_TRUE(dune->setCustomCoverFromImageURL(QUrl(QStringLiteral("file:///covers/dune.png")), picture));
    ASSERT_TRUE(secret->setCustomCoverFromImageURL(QUrl(QStringLiteral("file:///covers/secret.png")), picture));
    save();
    // Without this an empty cover would make the shared item's expected answer the same as a
    // refusal, and the first case would prove nothing.
    ASSERT_FALSE(dune->plainCoverImageData().isEmpty());
    // The expected bytes are read back from the item, so the test does not assume that a cover is
    // stored exactly as it was given.
    picture = dune->plainCoverImageData();

    struct Case
    {
        const char* label;
        QString uuid;
        QByteArray answer;
    };
    // A private item, one without a cover and an unknown UUID get the same empty answer, so a
    // client cannot tell from it that a private item exists.
    const Case cases[] = {
        {"shared item", dune->uuidString(), picture},
        {"private item", secret->uuidString(), QByteArray()},
        {"item without cover", bare->uuidString(), QByteArray()},
        {"unknown item", QStringLiteral("00000000-0000-0000-0000-000000000000"), QByteArray()},
    };
    for (const Case& c : cases) {
        const QJsonObject answer = ask({QStringLiteral("2"), c.uuid});
        // The client prints the answer as hex, since raw picture bytes have no place in JSON.
        EXPECT_EQ(QByteArray::fromHex(answer.value(QStringLiteral("answer")).toString().toLatin1()), c.answer) << c.label;
    }

    // Allowed, but the owner's card has no chat address: nothing.
    document.ui->answer = 0;
    EXPECT_TRUE(ask({QStringLiteral("1"), QStringLiteral("Bob Smith")}).value(QStringLiteral("answer")).toString().isEmpty());
    ASSERT_EQ(document.ui->alerts.size(), 1);
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("Bob Smith would like to chat."));
    EXPECT_EQ(document.ui->alerts.first().buttons, (QStringList{QStringLiteral("Chat"), QStringLiteral("Deny")}));

    setMeCard("FN:Anne Owner\r\nN:Owner;Anne;;;\r\nX-AIM:anne.owner\r\n");
    EXPECT_EQ(QByteArray::fromHex(ask({QStringLiteral("1"), QStringLiteral("Bob Smith")})
                                      .value(QStringLiteral("answer")).toString().toLatin1()),
              QByteArray("anne.owner"));
    // The card now has an address, so an empty answer can come from the refusal alone.
    document.ui->answer = 1;  // Deny
    EXPECT_TRUE(ask({QStringLiteral("1"), QStringLiteral("Bob Smith")}).value(QStringLiteral("answer")).toString().isEmpty());
}

TEST_F(LibrarySharing, AFriendsDumpIsReadOffTheMainThreadWithinBoundsAndHostileOnesFailCleanly)
{
    medium(QStringLiteral("Dune"));
    medium(QStringLiteral("Secret Diary"), QUBookMediumType, {{QUMediaPrivateCollectionAttributeKey, true}});
    save();
    std::optional<QByteArray> served;
    // If no dump is made, served stays empty and the wait below fails, so the cases never start
    // with a missing dump.
    source->dump([&](std::optional<QByteArray> dump) { served = std::move(dump); });
    ASSERT_TRUE(eventually([&] { return served.has_value(); }));

    // Opened 100000 deep and not closed once, so a reader has to give up by itself; no end tag
    // will bring it back up.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep.append("<array>");
    struct Case
    {
        const char* label;
        QByteArray dump;
        bool readable;
    };
    const Case cases[] = {
        {"our own dump", *served, true},
        {"not bzip2", QByteArray("plain text, not compressed"), false},
        {"a list, not a dictionary",
         BKbzip2::dataCompressedWithBzip2("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"), false},
        {"nested without end", BKbzip2::dataCompressedWithBzip2("<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        bool done = false;
        FriendLibraryDecoder::Result result;
        Error error;
        // The result comes through a callback, so done is needed to tell a decode that has failed
        // from one that has not finished.
        FriendLibraryDecoder::decode(c.dump, source.get(), [&](FriendLibraryDecoder::Result dump, Error failure) {
            result = std::move(dump);
            error = failure;
            done = true;
        });
        ASSERT_TRUE(eventually([&] { return done; }, 30000)) << c.label;
        EXPECT_EQ(result.has_value(), c.readable) << c.label << ": " << error.toString().toStdString();
        if (c.readable) {
            // The library has two books, but the private one was left out when the dump was made.
            EXPECT_EQ(result->itemCount(), 1) << c.label;
        } else {
            EXPECT_FALSE(error.isNull()) << c.label;
        }
    }
    // The user's own library is untouched and still saves.
    medium(QStringLiteral("Emma"));
    save();
}

}  // namespace

namespace {

TEST_F(LibrarySharing, ADumpCancelledWhileBeingMadeAnswersNothingAndTheNextIsMadeAfresh)
{
    // Gives the worker enough to do that the dump is still being made when it is cancelled.
    for (int i = 0; i < 200; ++i)
        medium(QStringLiteral("Book %1").arg(i));
    save();
    int answers = 0;
    // Starts with a value, so that finding it empty later proves the callback ran and was handed
    // nothing.
    std::optional<QByteArray> first = QByteArray("unset");
    source->dump([&](std::optional<QByteArray> dump) {
        first = std::move(dump);
        ++answers;
    });
    ASSERT_TRUE(source->isBuilding());
    bool ended = false;
    // Connected before the cancel, so the end of the worker cannot be missed.
    QObject::connect(source.get(), &LibrarySharingSource::buildingEnded, [&ended] { ended = true; });
    // Turning sharing off cancels and returns at once; the worker ends on
    // its own and whoever waited gets nothing.
    source->cancelBuilding();
    ASSERT_TRUE(eventually([&] { return ended; }, 30000));
    // Whoever asked is answered exactly once, even when there is no dump to give.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(first.has_value());
    EXPECT_FALSE(source->isBuilding());

    std::optional<QByteArray> second;
    source->dump([&](std::optional<QByteArray> dump) { second = std::move(dump); });
    // A cancelled run must not leave the source marked as busy or its empty answer in store; the
    // next request gets a full dump.
    ASSERT_TRUE(eventually([&] { return second.has_value(); }, 30000));
    EXPECT_FALSE(second->isEmpty());
}

}  // namespace
