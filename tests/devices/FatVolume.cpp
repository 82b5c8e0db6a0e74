/*
 * Drives command-line tools to make, mount, read and check a FAT image in a temporary folder. The
 * constructor makes the image and mounts it; when a step fails it stops there and keeps the
 * reason, which mounted hands out. Tests write through the mount point, while files, contents and
 * sound go to the image itself, so unmount has to come between the two.
 */
#include "FatVolume.h"

#include "TestSupport.h"

#include <QDir>

FatVolume::FatVolume(const QString& mountName) : m_mountName(mountName)
{
    // All the tools are looked for first, those of the later checks too, so a missing one shows up
    // as a reason here and not as a puzzling failure halfway through a test.
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount", "mdir", "mtype", "fsck.vfat"}) {
        if (!testsupport::haveProgram(QString::fromLatin1(tool))) {
            m_failure = QStringLiteral("%1 is not installed (scripts/debian-packages lists it)").arg(QLatin1String(tool));
            return;
        }
    }
    // The size counts blocks of 1024 bytes, so 8192 makes an image of 8 MiB. The label PLAYER is
    // separate from the mount folder's name.
    const testsupport::ProcessResult made = testsupport::run(
        QStringLiteral("mkfs.vfat"), {QStringLiteral("-C"), imagePath(), QStringLiteral("8192"), QStringLiteral("-n"),
                                      QStringLiteral("PLAYER")});
    if (made.exitCode != 0) {
        m_failure = QStringLiteral("mkfs.vfat failed: ") + QString::fromUtf8(made.standardError);
        return;
    }
    QDir().mkpath(mountPoint());
    mount();
}

FatVolume::~FatVolume()
{
    // Must come before the temporary folder member is destroyed, as that deletes the image and the
    // mount point.
    unmount();
}

bool FatVolume::mount()
{
    if (m_mounted)
        return true;
    const testsupport::ProcessResult result =
        testsupport::run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), imagePath(), mountPoint()});
    // On failure the volume counts as unmounted, so mount can be called again.
    m_mounted = result.exitCode == 0;
    if (!m_mounted)
        m_failure = QStringLiteral("fusefat failed (is /dev/fuse there?): ") + QString::fromUtf8(result.standardError);
    return m_mounted;
}

bool FatVolume::unmount()
{
    if (!m_mounted)
        return true;
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint()});
    // A failed unmount leaves the volume counted as mounted, so a later call or the destructor
    // tries again.
    m_mounted = result.exitCode != 0;
    return !m_mounted;
}

bool FatVolume::mounted(QString* why) const
{
    // The reason is the last one recorded and isn't cleared by a later success, so it means
    // something only when the result is false.
    if (why)
        *why = m_failure;
    return m_mounted;
}

QStringList FatVolume::files(const QString& folder) const
{
    // Long names come out in the locale's character set: UTF-8 here.
    const testsupport::ProcessResult listed =
        testsupport::run(QStringLiteral("env"), {QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("mdir"), QStringLiteral("-i"),
                                                 imagePath(), QStringLiteral("-b"), QStringLiteral("-/"), folder});
    // The added slash keeps a sibling such as "::/Notes2" out of "::/Notes", and cutting the
    // prefix turns "::/Notes/Classics/Dune" into "Classics/Dune". Folders, listed with a slash at
    // the end, are left out.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList files;
    for (const QByteArray& line : listed.standardOutput.split('\n')) {
        const QString path = QString::fromUtf8(line);
        if (path.startsWith(prefix) && !path.endsWith(QLatin1Char('/')))
            files.append(path.mid(prefix.size()));
    }
    // Sorted, so a test can compare the list whatever order the directory entries have.
    files.sort();
    return files;
}

QByteArray FatVolume::contents(const QString& path) const
{
    return testsupport::run(QStringLiteral("env"),
                            {QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("mtype"), QStringLiteral("-i"), imagePath(), path})
        .standardOutput;
}

bool FatVolume::sound(QString* report) const
{
    // With -n the check writes nothing, so it leaves the image as it found it.
    const testsupport::ProcessResult checked = testsupport::run(QStringLiteral("fsck.vfat"), {QStringLiteral("-n"), imagePath()});
    if (report)
        *report = QString::fromUtf8(checked.standardOutput + checked.standardError);
    return checked.exitCode == 0;
}
