// Sharing a library with a friend nearby, as two people on two computers
// of one network see it: the owner turns sharing on and keeps working, the
// friend's window lists the library under SHARED, shows its items, follows
// a renamed one, and drops the library when the owner stops sharing it and
// when the owner leaves.

#include "AccessibleDesktop.h"
#include "InProcessApplication.h"
#include "LibraryDocumentSharingHelper.h"
#include "MainRoad.h"
#include "MdnsNetwork.h"
#include "NearbyLibraries.h"
#include "PrivateBus.h"
#include "UserDefaults.h"
#include "WindowDriving.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace e2e;

constexpr int Books = 200;
const QString OwnerName = QStringLiteral("Anne");
const QString SharedRow = QStringLiteral("SHARED");
const QString LibraryRow = QStringLiteral("Anne's Library");
const QString ObjectInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Object");

QString titleOf(int book)
{
    return QStringLiteral("Shared book %1").arg(book, 3, 10, QLatin1Char('0'));
}

void setPreferences(const MainRoad& road, const QVariantMap& values)
{
    UserDefaults preferences(road.preferencesPath());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        preferences.setValue(it.key(), it.value());
    preferences.synchronize();
}

// The owner's card in the owner's address book, named as the owner's own.
void giveOwnerCard(const MainRoad& road)
{
    const QString contacts = road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/contacts");
    ASSERT_TRUE(QDir().mkpath(contacts));
    ASSERT_TRUE(testsupport::writeFile(contacts + QStringLiteral("/owner.vcf"),
                                       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:owner\r\nN:Example;" + OwnerName.toUtf8()
                                           + ";;;\r\nFN:" + OwnerName.toUtf8() + " Example\r\nEND:VCARD\r\n"));
    setPreferences(road, {{QStringLiteral("AddressBookMeUniqueID"), QStringLiteral("owner")}});
}

// Makes a book in the owner's running application and answers its path.
QString makeBook(MainRoad& owner, const QString& title)
{
    const testsupport::ProcessResult made =
        owner.call(DocumentPath, DocumentInterface + QStringLiteral(".Make"),
                   {QStringLiteral("book"), QStringLiteral("/"), QStringLiteral("/"),
                    QStringLiteral("{'title': <'%1'>}").arg(title)});
    const QRegularExpressionMatch path =
        QRegularExpression(QStringLiteral("objectpath '([^']+)'")).match(QString::fromUtf8(made.standardOutput));
    EXPECT_TRUE(path.hasMatch()) << made.standardError.toStdString();
    return path.captured(1);
}

bool rowUnder(LibraryWindow& window, const QString& header, const QString& name)
{
    QAbstractItemModel* model = window.shelfOutlineView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        if (top.data().toString() != header)
            continue;
        for (int child = 0; child < model->rowCount(top); ++child) {
            if (model->index(child, 0, top).data().toString() == name)
                return true;
        }
    }
    return false;
}

TEST(SharingEndToEnd, AFriendsLibraryIsListedShownFollowedAndDroppedWhenTheOwnerLeaves)
{
    QString reason;
    ASSERT_TRUE(mdnsnetwork::inside(&reason)) << reason.toStdString();

    // The owner: the real application on host b, in a virtual display, on a
    // session bus of its own (the friend's application, in this program,
    // takes the application's name on the program's bus). The desktop's
    // accessibility bus is announced on the owner's bus, so that a screen
    // reader finds the owner there.
    MainRoad owner;
    const QString missing = AccessibleDesktop::missingTools();
    ASSERT_TRUE(missing.isEmpty()) << "missing " << missing.toStdString();
    testsupport::PrivateBus ownerBus;
    ASSERT_TRUE(ownerBus.isRunning()) << ownerBus.problem().toStdString();
    owner.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), ownerBus.address());
    AccessibleDesktop display(owner);
    ASSERT_TRUE(display.problem().isEmpty()) << display.problem().toStdString();
    ASSERT_NO_FATAL_FAILURE(display.furnish(owner));
    ASSERT_NO_FATAL_FAILURE(giveOwnerCard(owner));
    setPreferences(owner, {{LibraryDocumentSharingHelper::SharingEnabledPreference, true}});
    owner.setLaunchPrefix(mdnsnetwork::peerPrefix());
    owner.captureStandardError();
    ASSERT_NO_FATAL_FAILURE(owner.launch());
    QStringList titles;
    QStringList paths;
    for (int book = 1; book <= Books; ++book) {
        titles.append(titleOf(book));
        paths.append(makeBook(owner, titles.last()));
        ASSERT_FALSE(paths.last().isEmpty()) << "book " << book;
    }
    titles.sort();

    // The friend, on host a, fetches again two seconds after the owner's
    // save instead of a minute.
    MainRoad friendRoad;
    setPreferences(friendRoad, {{NearbyLibraries::RefreshIntervalPreference, 2}});
    const QString renamed = QStringLiteral("Renamed by its owner");
    const int status = runApplicationIn(friendRoad, [&](LibraryWindow& window) {
        ASSERT_TRUE(testsupport::eventually([&] { return rowUnder(window, SharedRow, LibraryRow); }, StepTimeoutMs))
            << "not listed; the source list shows "
            << QStringList(sourceListCounts(window).keys()).join(u',').toStdString();

        // Chosen, the library's items show, as they are on the owner's.
        ASSERT_NO_FATAL_FAILURE(clickSourceListRow(window, LibraryRow));
        const auto shown = [&] {
            QStringList now = tableTitles(window);
            now.sort();
            return now;
        };
        ASSERT_TRUE(testsupport::eventually([&] { return shown() == titles; }, StepTimeoutMs))
            << shown().size() << " of " << titles.size() << " titles show";

        // The owner renames a book and saves: the friend's copy follows.
        const testsupport::ProcessResult set =
            owner.call(paths.at(16), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                       {ObjectInterface, QStringLiteral("title"), QStringLiteral("<'%1'>").arg(renamed)});
        ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
        const testsupport::ProcessResult saved =
            owner.call(DocumentPath, DocumentInterface + QStringLiteral(".Save"), {});
        ASSERT_EQ(saved.exitCode, 0) << saved.standardError.toStdString();
        QStringList expected = titles;
        expected.removeOne(titleOf(17));
        expected.append(renamed);
        expected.sort();
        ASSERT_TRUE(testsupport::eventually([&] { return shown() == expected; }, StepTimeoutMs))
            << "still showing " << shown().filter(QStringLiteral("17")).join(u',').toStdString();

        // The owner unticks "Share my library": the library leaves the
        // list, and its items the table; ticked again, it comes back.
        const QStringList toggleSharing{QStringLiteral("menu"), QStringLiteral("Preferences\u2026"),
                                        QStringLiteral("pane"), QStringLiteral("Sharing"),
                                        QStringLiteral("press"), QStringLiteral("Share my library"),
                                        QStringLiteral("press"), QStringLiteral("Done")};
        const auto drive = [&owner](const QStringList& steps) {
            const testsupport::ProcessResult driven = AccessibleDesktop::drive(owner, steps);
            EXPECT_EQ(driven.exitCode, 0) << driven.standardOutput.toStdString() << driven.standardError.toStdString();
            return driven.exitCode == 0;
        };
        ASSERT_TRUE(drive(toggleSharing));
        ASSERT_TRUE(testsupport::eventually([&] { return !rowUnder(window, SharedRow, LibraryRow); }, StepTimeoutMs));
        EXPECT_TRUE(testsupport::eventually([&] { return tableTitles(window).isEmpty(); }, StepTimeoutMs))
            << tableTitles(window).size() << " titles still show";
        ASSERT_TRUE(drive(toggleSharing));
        ASSERT_TRUE(testsupport::eventually([&] { return rowUnder(window, SharedRow, LibraryRow); }, StepTimeoutMs));

        // The owner quits: the library leaves the list again, and the
        // owner's application ends quietly.
        ASSERT_TRUE(owner.signalAndWait(SIGTERM));
        EXPECT_EQ(owner.exitCode(), 0);
        EXPECT_TRUE(testsupport::eventually([&] { return !rowUnder(window, SharedRow, LibraryRow); }, StepTimeoutMs));
        EXPECT_FALSE(owner.standardError().contains(QStringLiteral("can only be used with threads started with QThread"),
                                                    Qt::CaseInsensitive))
            << owner.standardError().toStdString();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unexpectedAlerts(), QStringList());
}

}  // namespace
