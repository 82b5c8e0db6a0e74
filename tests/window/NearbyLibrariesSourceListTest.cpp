// Libraries shared nearby in the source list: the SHARED header with each
// friend's library as it appears and leaves, its items shown read-only when
// selected and redrawn as the owner changes them, and "Chat" in the list's
// menu.

#include "WindowTestSupport.h"

#include "ArrayControllerItemModel.h"
#include "BKbzip2.h"
#include "FakeNetServiceBackend.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibrarySharingServer.h"
#include "NearbyLibraries.h"
#include "PropertyList.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUMediaArrayController.h"
#include "SharedLibrarySource.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <algorithm>

using namespace windowtest;

namespace {

// A friend's library of two books, the first one's title the owner's to
// change; chat is allowed with no address to give.
class FixedLibrary : public SharedLibrarySource {
public:
    QString firstTitle = QStringLiteral("Dune");

    void dump(std::function<void(std::optional<QByteArray>)> answer) override
    {
        const QVariantList books{
            QVariantMap{{QStringLiteral("uuidString"), QStringLiteral("b1")}, {QStringLiteral("title"), firstTitle}},
            QVariantMap{{QStringLiteral("uuidString"), QStringLiteral("b2")}, {QStringLiteral("title"), QStringLiteral("Emma")}}};
        const QVariantMap root{{QStringLiteral("media"), QVariantMap{{QUBookMediumType, books}}},
                               {QStringLiteral("shelves"), QVariantMap()}};
        answer(BKbzip2::dataCompressedWithBzip2(PropertyList::writeXml(root).value_or(QByteArray())));
    }
    std::optional<QByteArray> coverImageData(const QString&) override { return std::nullopt; }
    void askToChat(const QString&, const QHostAddress&, std::function<void(std::optional<QString>)> answer) override
    {
        answer(std::nullopt);
    }
};

class NearbySourceList : public ShelvesFixture {
protected:
    void SetUp() override
    {
        ShelvesFixture::SetUp();
        media = new LibraryDocumentMediaHelper;
        document->addHelper(media);
        // As the window does once its table is there: the items shown follow
        // the shelves selected.
        media->showItemsOfSelectedShelves();
        // A friend's saves are fetched at once.
        UserDefaults::standard().setInteger(NearbyLibraries::RefreshIntervalPreference, 0);
        nearby = std::make_unique<NearbyLibraries>();
        nearby->setBackend(&backend);
        nearby->setUserInterface(&ui);
        helper->setBonjourShelvesHeaderShelf(nearby->header());
        helper->setChatRequester([this](QUShelf* shelf) { nearby->requestChat(shelf); });
        nearby->start();
        server = std::make_unique<LibrarySharingServer>(friendLibrary);
        server->setBackend(&backend);
    }
    void TearDown() override
    {
        server.reset();
        helper->setChatRequester({});
        helper->setBonjourShelvesHeaderShelf(nullptr);
        nearby.reset();
        ShelvesFixture::TearDown();
    }
    QStringList shownTitles() const
    {
        QStringList shown;
        for (ManagedObject* item : media->shelfMediaArrayController()->arrangedObjects())
            shown.append(item->valueForKey(QStringLiteral("title")).toString());
        shown.sort();
        return shown;
    }

    FakeNetServiceBackend backend;
    FixedLibrary friendLibrary;
    LibraryDocumentMediaHelper* media = nullptr;
    std::unique_ptr<NearbyLibraries> nearby;
    std::unique_ptr<LibrarySharingServer> server;
};

TEST_F(NearbySourceList, AFriendsLibraryAppearsUnderSharedShowsItsItemsAndLeaves)
{
    QUShelf* header = nearby->header();
    EXPECT_FALSE(rowOf(header).isValid()) << "no header without a friend";

    ASSERT_TRUE(server->startSharing(QStringLiteral("aabbccddeeff@Anne")));
    ASSERT_TRUE(testsupport::eventually([&] { return rowOf(header).isValid(); }));
    EXPECT_EQ(rowOf(header).data(Qt::DisplayRole).toString(), QStringLiteral("SHARED"));
    EXPECT_EQ(titles(rowOf(header)), QStringList{QStringLiteral("Anne's Library")});
    QUShelf* anne = header->childrenShelves()->first();
    // Listed, the library is not fetched before anyone looks at it.
    EXPECT_FALSE(anne->mediaArrayControllerIsMade());

    // Selecting it fetches and shows the friend's items, which are not the
    // user's to change; renaming the row is not offered.
    select({anne});
    ASSERT_TRUE(testsupport::eventually([&] { return shownTitles().size() == 2; }, 30000));
    EXPECT_EQ(shownTitles(), (QStringList{"Dune", "Emma"}));
    EXPECT_FALSE(helper->shouldEditItem(anne, 2));
    for (ManagedObject* item : media->shelfMediaArrayController()->arrangedObjects())
        EXPECT_FALSE(dynamic_cast<QUMedia*>(item)->isEditableByUser());

    // "Chat" asks the owner, who has no address to give.
    std::unique_ptr<QMenu> menu(helper->actionMenu(nullptr));
    QAction* chat = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Chat with this person..."))
            chat = action;
    }
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->isEnabled());
    chat->trigger();
    ASSERT_TRUE(testsupport::eventually([&] { return !ui.alerts.isEmpty(); }, 30000));
    EXPECT_EQ(ui.alerts.last().messageText, QStringLiteral("No chat address"));

    server->stopSharing();
    ASSERT_TRUE(testsupport::eventually([&] { return !rowOf(header).isValid(); }));
    EXPECT_TRUE(shownTitles().isEmpty());
}

TEST_F(NearbySourceList, AnItemItsOwnerRenamesIsRedrawnInTheTable)
{
    QUMediaTableView table;
    media->setMediumTable(&table);
    table.resize(600, 300);
    ASSERT_TRUE(server->startSharing(QStringLiteral("aabbccddeeff@Anne")));
    ASSERT_TRUE(testsupport::eventually([&] { return rowOf(nearby->header()).isValid(); }));
    select({nearby->header()->childrenShelves()->first()});
    ASSERT_TRUE(testsupport::eventually([&] { return shownTitles().size() == 2; }, 30000));
    ArrayControllerItemModel* model = media->itemModel();
    const int titleColumn = model->columnOfKeyPath(QStringLiteral("title"));
    ASSERT_GE(titleColumn, 0);

    // The friend's copy of the book changes in place: the table hears of
    // its row, or it keeps painting the old title.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    friendLibrary.firstTitle = QStringLiteral("Dune Messiah");
    server->libraryDidSave();
    ASSERT_TRUE(testsupport::eventually([&] { return shownTitles().contains(QStringLiteral("Dune Messiah")); }, 30000));
    int row = 0;
    while (row < model->rowCount() && model->index(row, titleColumn).data().toString() != QStringLiteral("Dune Messiah"))
        ++row;
    ASSERT_LT(row, model->rowCount());
    const auto coversRow = [&](const QList<QVariant>& signal) {
        const QModelIndex first = signal.at(0).toModelIndex();
        const QModelIndex last = signal.at(1).toModelIndex();
        return first.row() <= row && row <= last.row() && first.column() <= titleColumn
            && titleColumn <= last.column();
    };
    EXPECT_TRUE(std::any_of(changed.cbegin(), changed.cend(), coversRow))
        << changed.size() << " changes told, none of row " << row;
}

}  // namespace
