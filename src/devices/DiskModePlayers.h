#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QSocketNotifier;
class UserDefaults;

// Music players mounted as disks: found among the mounted volumes, each
// with the per-library export choice kept in a control file at its root.
namespace DiskModePlayers {

inline const QString ControlFileName = QStringLiteral(".QuindleLibraryExportSettings.plist");
inline const QString ExportAllMarker = QStringLiteral("QuindleLibraryiPodExportAllItemsMarker");
inline const QString CheckPreference = QStringLiteral("QUCheckForiPodsPreference");

struct Mount
{
    QString mountPoint;
    QString fileSystemType;  // "vfat", "fuse.fusefat", ...
    QString source;
    bool readOnly = false;
};

// The mounts of /proc/self/mountinfo text (its octal escapes undone);
// malformed lines are skipped.
QList<Mount> parseMountInfo(const QByteArray& text);

// A usable player: a writable volume with "iPod_Control", which is not a
// shuffle (no "iPod_Control/iTunes/iTunesShuffle") and has disk mode on
// ("iPod_Control/iPodPrefs" of at least 10 bytes, starting "dopi", with a
// non-zero byte at offset 9).
bool isUsablePlayer(const Mount& mount);

// What a library exports to a player, from the control file's entry.
enum class SyncType { NotLinked = -1, Nothing = 0, ChosenShelves = 1, Everything = 2 };
struct Choice
{
    SyncType type = SyncType::NotLinked;
    QStringList shelfIds;  // for ChosenShelves
};
Choice choiceOf(const QVariantMap& control, const QString& libraryUuid);
// The control dictionary after choosing: the library's entry alone (a
// player serves one library), or without it for NotLinked.
QVariantMap withChoice(const QVariantMap& control, const QString& libraryUuid, const Choice& choice);

// The control file of the volume (empty when absent or unreadable), and
// writing it back atomically.
QVariantMap readControlFile(const QString& mountPoint);
bool writeControlFile(const QString& mountPoint, const QVariantMap& control, QString* why = nullptr);

// Follows the mounted volumes (/proc/self/mountinfo, which the kernel marks
// with POLLPRI on every change) and reports players as they come and go,
// while the checking preference is on.
class Monitor : public QObject
{
    Q_OBJECT
public:
    explicit Monitor(UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    ~Monitor() override;

    // Another mount table, for tests.
    void setMountInfoPath(const QString& path) { m_mountInfoPath = path; }
    void start();
    // Scans again now (also done on every change of the table).
    void rescan();
    QList<Mount> players() const { return m_players; }

signals:
    void playerMounted(const DiskModePlayers::Mount& mount);
    void playerUnmounted(const QString& mountPoint);

private:
    UserDefaults& m_defaults;
    QString m_mountInfoPath = QStringLiteral("/proc/self/mountinfo");
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<Mount> m_players;
};

}  // namespace DiskModePlayers

Q_DECLARE_METATYPE(DiskModePlayers::Mount)
