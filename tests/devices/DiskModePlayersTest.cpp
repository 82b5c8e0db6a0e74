// Disk-mode players among the mounted volumes: the mount table read as the
// kernel escapes it, a player told from a shuffle or a player without disk
// mode, the export choice kept per library in the control file, and the
// monitor following a table that changes.

#include "DiskModePlayers.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace diskmodeplayerstest {

using namespace DiskModePlayers;

// Lays out a player's folders under the root and returns its path. Null preferences write no file,
// which is not the same as an empty file; a shuffle is marked by an extra file whose content is
// arbitrary.
QString makePlayer(const QTemporaryDir& root, const QString& name, const QByteArray& prefs, bool shuffle = false)
{
    const QString volume = root.filePath(name);
    QDir().mkpath(volume + QStringLiteral("/iPod_Control/iTunes"));
    if (!prefs.isNull())
        testsupport::writeFile(volume + QStringLiteral("/iPod_Control/iPodPrefs"), prefs);
    if (shuffle)
        testsupport::writeFile(volume + QStringLiteral("/iPod_Control/iTunes/iTunesShuffle"), "x");
    return volume;
}

// One line as the kernel writes it: 45 and "/media/My Player" give "45 22 8:17 /
// /media/My\040Player rw,relatime shared:40 - vfat /dev/sdb1 rw". Only spaces are escaped, so
// other special characters must stay out of the paths given here.
QByteArray line(int id, const QString& mountPoint, const char* options = "rw,relatime", const char* type = "vfat")
{
    QByteArray escaped = mountPoint.toUtf8();
    escaped.replace(" ", "\\040");
    return QByteArray::number(id) + " 22 8:17 / " + escaped + ' ' + options + " shared:40 - " + type + " /dev/sdb1 rw\n";
}

TEST(MountTable, ReadAsTheKernelWritesIt)
{
    const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" + line(45, "/media/My Player")
                             + line(46, "/media/ro", "ro,nosuid") + "garbage line\n" + line(47, "/media/fuse", "rw", "fuse.fusefat");
    const QList<Mount> mounts = parseMountInfo(table);
    // Five lines give four mounts: the garbage line is skipped without ending the read, as the
    // mount after it is still found at index 3.
    ASSERT_EQ(mounts.size(), 4);
    EXPECT_EQ(mounts[1].mountPoint, QStringLiteral("/media/My Player"));
    EXPECT_EQ(mounts[1].fileSystemType, QStringLiteral("vfat"));
    EXPECT_EQ(mounts[1].source, QStringLiteral("/dev/sdb1"));
    EXPECT_FALSE(mounts[1].readOnly);
    // The mount's own options decide: this line has "ro,nosuid" before the dash, though the
    // options at its end say rw.
    EXPECT_TRUE(mounts[2].readOnly);
    EXPECT_EQ(mounts[3].fileSystemType, QStringLiteral("fuse.fusefat"));
}

TEST(DiskModePlayer, ToldByItsFolderAndPreferences)
{
    QTemporaryDir root;
    struct Case
    {
        const char* what;
        QByteArray prefs;
        bool shuffle;
        bool readOnly;
        bool usable;
    };
    // The length is given because the bytes hold zeros: taken as a plain C string, the array would
    // stop after the first four.
    const QByteArray diskMode("dopi\0\0\0\0\0\1", 10);
    // Each failing case differs from the usable first one in a single thing. The last of the ten
    // bytes tells disk mode, so cutting it off or making it 0 is enough to rule the player out.
    const Case cases[] = {
        {"disk mode on", diskMode, false, false, true},
        {"a shuffle", diskMode, true, false, false},
        {"preferences of 9 bytes", diskMode.left(9), false, false, false},
        {"disk mode off", QByteArray("dopi\0\0\0\0\0\0", 10), false, false, false},
        {"other preferences", QByteArray("abcd\0\0\0\0\0\1", 10), false, false, false},
        {"no preferences", QByteArray(), false, false, false},
        {"read-only", diskMode, false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mount mount;
        // Every case gets a folder of its own, "0", "1" and so on, so one case's preferences or
        // shuffle file can't leak into the next.
        mount.mountPoint = makePlayer(root, QString::number(n++), c.prefs, c.shuffle);
        // Only the mount record says read-only; the folder on disk stays writable, so the answer
        // has to come from the record.
        mount.readOnly = c.readOnly;
        EXPECT_EQ(isUsablePlayer(mount), c.usable);
    }
    // The root holds the players' folders but has no iPod_Control directly inside, so it is no
    // player itself.
    Mount plain;
    plain.mountPoint = root.path();
    EXPECT_FALSE(isUsablePlayer(plain));
}

TEST(DiskModePlayer, TheExportChoiceIsKeptPerLibrary)
{
    QTemporaryDir volume;
    // A volume without a control file reads as an empty map, and a library with no entry in the
    // map is not linked.
    EXPECT_TRUE(readControlFile(volume.path()).isEmpty());
    EXPECT_EQ(choiceOf({}, QStringLiteral("lib")).type, SyncType::NotLinked);

    const QVariantMap other{{QStringLiteral("other"), QVariantList()}};
    struct Case
    {
        Choice choice;
        QVariantMap control;
    };
    // An empty list under the library's key means linked with nothing to export, while a missing
    // key means not linked. Linking puts this library's entry in place of the other's, and leaving
    // it unlinked keeps the other's entry as it was.
    const Case cases[] = {
        {{SyncType::Nothing, {}}, {{QStringLiteral("lib"), QVariantList()}}},
        {{SyncType::ChosenShelves, {QStringLiteral("s1"), QStringLiteral("s2")}},
         {{QStringLiteral("lib"), QVariantList{QStringLiteral("s1"), QStringLiteral("s2")}}}},
        {{SyncType::Everything, {}}, {{QStringLiteral("lib"), QVariantList{ExportAllMarker}}}},
        {{SyncType::NotLinked, {}}, other},
    };
    // The cases share one volume, so each write must replace the whole file of the case before;
    // the map written starts from the other library's entry each time, not from the file.
    for (const Case& c : cases) {
        QString why;
        ASSERT_TRUE(writeControlFile(volume.path(), withChoice(other, QStringLiteral("lib"), c.choice), &why))
            << qPrintable(why);
        const QVariantMap read = readControlFile(volume.path());
        EXPECT_EQ(read, c.control);
        const Choice back = choiceOf(read, QStringLiteral("lib"));
        EXPECT_EQ(back.type, c.choice.type);
        EXPECT_EQ(back.shelfIds, c.choice.shelfIds);
    }
}

TEST(DiskModePlayer, TheMonitorFollowsTheMountTable)
{
    QTemporaryDir root;
    const QString player = makePlayer(root, QStringLiteral("IPOD"), QByteArray("dopi\0\0\0\0\0\1", 10));
    const QString table = root.filePath(QStringLiteral("mountinfo"));
    // The first table mounts a plain folder, so the monitor starts with a mount to look at but no
    // player to announce.
    testsupport::writeFile(table, line(45, root.path()));
    UserDefaults defaults(root.filePath(QStringLiteral("defaults.plist")));
    Monitor monitor(&defaults);
    monitor.setMountInfoPath(table);
    QSignalSpy mounted(&monitor, &Monitor::playerMounted);
    QSignalSpy unmounted(&monitor, &Monitor::playerUnmounted);
    monitor.start();
    EXPECT_TRUE(mounted.isEmpty());

    testsupport::writeFile(table, line(45, root.path()) + line(46, player));
    // Asking for the scan directly keeps the test from depending on when a change of the file is
    // noticed; the signal has come by the time the call returns.
    monitor.rescan();
    ASSERT_EQ(mounted.size(), 1);
    EXPECT_EQ(mounted.first().at(0).value<Mount>().mountPoint, player);

    // The preference alone takes the player away: the table still lists it, yet the unmount is
    // signalled before setBool returns.
    defaults.setBool(CheckPreference, false);
    ASSERT_EQ(unmounted.size(), 1);
    EXPECT_TRUE(monitor.players().isEmpty());
}

}  // namespace diskmodeplayerstest
