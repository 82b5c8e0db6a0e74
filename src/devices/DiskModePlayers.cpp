/*
 * Finds the players among the mounted volumes and handles the export choice stored on each. A scan
 * passes the mount table through parseMountInfo and isUsablePlayer, compares the result with the
 * previous list and emits the differences. start() makes the first scan; later ones follow a
 * change of the table or of the checking preference. The control file functions keep no state and
 * work from a mount point or a dictionary alone.
 */
#include "DiskModePlayers.h"

#include "PropertyList.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace DiskModePlayers {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString unescapedField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte: \040 gives 0 * 64 + 4 * 8 +
        // 0 = 32, a space. A backslash without three such digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

}  // namespace

QList<Mount> parseMountInfo(const QByteArray& text)
{
    QList<Mount> mounts;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"));
        // The number of optional fields varies, so the separator has to be searched for. Fields 0
        // to 5 are fixed, hence it cannot come before 6; a missing one (-1) fails the same test,
        // as does the empty text after the last newline.
        if (fields.size() < 6 || separator < 6 || separator + 2 >= fields.size())
            continue;
        Mount mount;
        mount.mountPoint = unescapedField(fields.at(4));
        if (!mount.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        // Only a whole "ro" among the mount's own options counts; the super options after the
        // separator are not looked at.
        mount.readOnly = fields.at(5).split(',').contains(QByteArrayLiteral("ro"));
        mount.fileSystemType = unescapedField(fields.at(separator + 1));
        mount.source = unescapedField(fields.at(separator + 2));
        mounts.append(mount);
    }
    return mounts;
}

bool isUsablePlayer(const Mount& mount)
{
    if (mount.readOnly)
        return false;
    const QDir root(mount.mountPoint);
    if (!QFileInfo(root.filePath(QStringLiteral("iPod_Control"))).isDir())
        return false;
    if (QFileInfo::exists(root.filePath(QStringLiteral("iPod_Control/iTunes/iTunesShuffle"))))
        return false;
    QFile prefs(root.filePath(QStringLiteral("iPod_Control/iPodPrefs")));
    if (!prefs.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = prefs.read(10);
    // The size is tested first because at(9) needs ten bytes; a shorter file is refused.
    return head.size() == 10 && head.startsWith("dopi") && head.at(9) != 0;
}

Choice choiceOf(const QVariantMap& control, const QString& libraryUuid)
{
    const QVariant entry = control.value(libraryUuid);
    // Both types are accepted since withChoice builds both. A missing entry is an invalid variant
    // and so comes out as NotLinked.
    if (entry.metaType().id() != QMetaType::QVariantList && entry.metaType().id() != QMetaType::QStringList)
        return {};
    const QStringList list = entry.toStringList();
    if (list.isEmpty())
        return {SyncType::Nothing, {}};
    // The marker counts in last place only, whatever precedes it.
    if (list.last() == ExportAllMarker)
        return {SyncType::Everything, {}};
    return {SyncType::ChosenShelves, list};
}

QVariantMap withChoice(const QVariantMap& control, const QString& libraryUuid, const Choice& choice)
{
    switch (choice.type) {
    case SyncType::NotLinked: {
        QVariantMap without = control;
        without.remove(libraryUuid);
        return without;
    }
    case SyncType::Nothing:
        // An empty list is not the same as no entry: choiceOf reads it as Nothing, so the library
        // stays linked to the player.
        return {{libraryUuid, QVariantList()}};
    case SyncType::ChosenShelves:
        return {{libraryUuid, choice.shelfIds}};
    case SyncType::Everything:
        return {{libraryUuid, QStringList{ExportAllMarker}}};
    }
    return control;
}

QVariantMap readControlFile(const QString& mountPoint)
{
    const std::optional<QVariant> read = PropertyList::readFile(QDir(mountPoint).filePath(ControlFileName));
    return read ? read->toMap() : QVariantMap();
}

bool writeControlFile(const QString& mountPoint, const QVariantMap& control, QString* why)
{
    Error error;
    const bool written =
        PropertyList::writeFile(QDir(mountPoint).filePath(ControlFileName), control, PropertyList::Format::Xml, &error);
    if (!written && why)
        *why = error.localizedDescription();
    return written;
}

// The defaults are held by reference, so an object passed in must outlive the monitor.
Monitor::Monitor(UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    m_defaults.registerDefaults({{CheckPreference, true}});
}

Monitor::~Monitor()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void Monitor::start()
{
    // The path is used only while no descriptor is open, so setMountInfoPath has to come before
    // start(). Once the table is open, another start() just rescans.
    if (m_descriptor < 0) {
        m_descriptor = ::open(QFile::encodeName(m_mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
        if (m_descriptor >= 0) {
            // The table always counts as readable, so a Read notifier would fire without end; a
            // change is what raises Exception.
            m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Exception, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &Monitor::rescan);
        }
        m_defaults.observe(CheckPreference, this, [this] { rescan(); });
    }
    rescan();
}

void Monitor::rescan()
{
    QList<Mount> usable;
    // With the preference off the list stays empty, so the players known so far are reported as
    // unmounted; switching it on again reports them as mounted.
    if (m_defaults.boolForKey(CheckPreference)) {
        // Read through the watched descriptor: that is what clears the
        // kernel's change mark, which would otherwise wake us again at once.
        QByteArray table;
        // Without going back to the start, a second scan would read on from the end and find no
        // mounts.
        if (m_descriptor >= 0 && ::lseek(m_descriptor, 0, SEEK_SET) == 0) {
            char buffer[16384];
            ssize_t count;
            while ((count = ::read(m_descriptor, buffer, sizeof buffer)) > 0 && table.size() < 16 * 1024 * 1024)
                table.append(buffer, qsizetype(count));
        }
        for (const Mount& mount : parseMountInfo(table))
            if (isUsablePlayer(mount))
                usable.append(mount);
    }
    const QList<Mount> before = m_players;
    // Replaced before the signals go out, so that a slot calling players() sees the new list.
    // Mounts are matched by mount point alone, and departures are reported before arrivals.
    m_players = usable;
    const auto contains = [](const QList<Mount>& mounts, const QString& point) {
        return std::any_of(mounts.begin(), mounts.end(), [&point](const Mount& m) { return m.mountPoint == point; });
    };
    for (const Mount& gone : before)
        if (!contains(usable, gone.mountPoint))
            emit playerUnmounted(gone.mountPoint);
    for (const Mount& added : usable)
        if (!contains(before, added.mountPoint))
            emit playerMounted(added);
}

}  // namespace DiskModePlayers
