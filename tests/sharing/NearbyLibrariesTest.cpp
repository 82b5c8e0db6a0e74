// The nearby libraries as the window shows them, against our own server
// answering from a real library through the stand-in DNS-SD backend: a
// friend under SHARED, its library fetched when looked at and again after
// the owner saves, chat, and the friend gone when the owner stops sharing.

#include "ArrayController.h"
#include "DesktopOpener.h"
#include "FakeNetServiceBackend.h"
#include "FetchRequest.h"
#include "LibrarySharingServer.h"
#include "LibrarySharingSource.h"
#include "NearbyLibraries.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBonjourFriend.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QULibraryManagedObjectContext.h"
#include "RecordingUserInterface.h"
#include "SharedLibraryTestSupport.h"

#include <gtest/gtest.h>

using namespace sharedlibrarytest;
using testsupport::eventually;

namespace {

// Both sides run in one process: Anne's server publishes to the backend that Bob's nearby list
// browses. There are two user interfaces to keep apart: document.ui is asked as the owner, ui
// shows what the visitor sees.
class NearbyLibrariesTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        dune = medium(QStringLiteral("Dune"));
        medium(QStringLiteral("Emma"));
        medium(QStringLiteral("Secret Diary"), QUBookMediumType, {{QUMediaPrivateCollectionAttributeKey, true}});
        save();
        source = std::make_unique<LibrarySharingSource>(document, [this] {
            return QList<QUShelf*>{QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, QUBookMediumType)};
        });
        server = std::make_unique<LibrarySharingServer>(*source);
        server->setBackend(&backend);
        ASSERT_TRUE(server->startSharing(QStringLiteral("aabbccddeeff@Anne")));

        // No pause between fetches, so the copy can follow a save within the test's timeout.
        UserDefaults::standard().setInteger(NearbyLibraries::RefreshIntervalPreference, 0);
        nearby = std::make_unique<NearbyLibraries>();
        nearby->setBackend(&backend);
        // Differs from the name the server announces; the list is told its own service so that it
        // can leave that one out.
        nearby->setOwnServiceName(QStringLiteral("001122334455@Me"));
        nearby->setUserInterface(&ui);
        nearby->setDesktopOpener(&opener);
        nearby->setOurFullName(QStringLiteral("Bob"));
        // Started last, when the backend, names and interfaces it works with are in place.
        nearby->start();
    }
    void TearDown() override
    {
        // In reverse order of creation: the browsing side ends while the server is still there,
        // then the server before the source it refers to.
        nearby.reset();
        server.reset();
        source.reset();
        LibraryFixture::TearDown();
    }

    QList<QUShelf*> listed() const { return nearby->header()->childrenShelves().value_or(QList<QUShelf*>()); }
    // Expects a friend's shelf, as the cast result is used directly. Titles are sorted, so their
    // order in the relationship does not matter.
    QStringList friendTitles(QUShelf* shelf) const
    {
        QStringList titles;
        for (ManagedObject* item : dynamic_cast<QUAbstractFriendShelf*>(shelf)->ownedMedia())
            titles.append(item->valueForKey(QStringLiteral("title")).toString());
        titles.sort();
        return titles;
    }

    FakeNetServiceBackend backend;
    QUMedia* dune = nullptr;
    std::unique_ptr<LibrarySharingSource> source;
    std::unique_ptr<LibrarySharingServer> server;
    testsupport::RecordingUserInterface ui;
    RecordingOpener opener;
    std::unique_ptr<NearbyLibraries> nearby;
};

TEST_F(NearbyLibrariesTest, AFriendIsListedFetchedWhenLookedAtFollowedAfterSavesAndGoesWhenSharingStops)
{
    ASSERT_TRUE(eventually([&] { return listed().size() == 1; }));
    QUShelf* anne = listed().first();
    // Made from the part of the service name after the @ sign: "aabbccddeeff@Anne" gives "Anne's
    // Library".
    EXPECT_EQ(anne->name(), QStringLiteral("Anne's Library"));
    EXPECT_TRUE(nearby->header()->shelfShouldBeVisibleRightNow());
    EXPECT_FALSE(anne->isEditable());
    EXPECT_FALSE(anne->isDeletableByUser());
    // Nothing is fetched until someone looks.
    EXPECT_EQ(source->dumpsMade(), 0);

    // Asking for the array controller is what counts as looking at the shelf, and it sets off the
    // first fetch.
    ASSERT_NE(anne->mediaArrayController(), nullptr);
    // Two of the owner's three books; the private one does not travel.
    ASSERT_TRUE(eventually([&] { return friendTitles(anne).size() == 2; }, 30000));
    EXPECT_EQ(friendTitles(anne), (QStringList{"Dune", "Emma"}));
    for (ManagedObject* item : dynamic_cast<QUAbstractFriendShelf*>(anne)->ownedMedia())
        EXPECT_FALSE(dynamic_cast<QUMedia*>(item)->isEditableByUser());

    // The owner renames a book and saves: the copy follows.
    dune->setValueForKey(QStringLiteral("Dune Messiah"), QStringLiteral("title"));
    save();
    // The source is told first, so that a fetch prompted by the server's new announcement is not
    // answered with the dump from before the rename.
    source->libraryDidSave();
    server->libraryDidSave();
    ASSERT_TRUE(eventually([&] { return friendTitles(anne).contains("Dune Messiah"); }, 30000));
    // Still two: the renamed book took over its existing copy instead of arriving as a third.
    EXPECT_EQ(friendTitles(anne).size(), 2);

    server->stopSharing();
    ASSERT_TRUE(eventually([&] { return listed().isEmpty(); }));
    EXPECT_FALSE(nearby->header()->shelfShouldBeVisibleRightNow());
    // Looks in the list's own context, to show that the friend's items went with the shelf and
    // were not left behind without one.
    FetchRequest copies(QUMediumEntityName);
    EXPECT_TRUE(nearby->context()->executeFetchRequest(copies).isEmpty());
}

TEST_F(NearbyLibrariesTest, ChatOpensTheOwnersAddressOrSaysThereIsNone)
{
    ASSERT_TRUE(eventually([&] { return listed().size() == 1; }));
    QUShelf* anne = listed().first();

    // The owner allows it but has no chat address on the card.
    document.ui->answer = 0;
    nearby->requestChat(anne);
    ASSERT_TRUE(eventually([&] { return !ui.alerts.isEmpty(); }, 30000));
    // Bob sees this because Anne agreed but her card has no address; the question put to her went
    // to the other interface.
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("No chat address"));
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("Bob would like to chat."));
    EXPECT_TRUE(opener.opened.isEmpty());

    // Browsing off and on again: the friend comes back, asked afresh.
    UserDefaults::standard().setBool(NearbyLibraries::BrowsingEnabledPreference, false);
    // Checked without waiting: switching browsing off empties the list at once.
    EXPECT_TRUE(listed().isEmpty());
    setMeCard("FN:Anne Owner\r\nN:Owner;Anne;;;\r\nX-AIM:anne@example.org\r\n");
    UserDefaults::standard().setBool(NearbyLibraries::BrowsingEnabledPreference, true);
    ASSERT_TRUE(eventually([&] { return listed().size() == 1; }));
    // Takes the shelf from the list again, because the earlier anne pointer belonged to the friend
    // removed when browsing went off.
    nearby->requestChat(listed().first());
    ASSERT_TRUE(eventually([&] { return !opener.opened.isEmpty(); }, 30000));
    // The address read from the owner's card comes back over the wire and is opened as an xmpp
    // link, with no alert needed on the visitor's side.
    EXPECT_EQ(opener.opened.first(), QUrl(QStringLiteral("xmpp:anne@example.org")));
}

}  // namespace
