#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real FAT volume for the players' tests: an image made by mkfs.vfat,
// mounted in user space by fusefat (the kernel here has no vfat module),
// read back by mtools and checked by fsck.vfat. Unmounted when it ends.
class FatVolume
{
public:
    // Mounted on a folder of that name, which a file manager, and the
    // devices list, show as the volume's name.
    explicit FatVolume(const QString& mountName = QStringLiteral("volume"));
    ~FatVolume();

    // Whether it is mounted; otherwise why not.
    bool mounted(QString* why) const;
    QString mountPoint() const { return m_folder.filePath(m_mountName); }
    QString imagePath() const { return m_folder.filePath(QStringLiteral("volume.img")); }

    // Unmounts (flushing everything to the image); the readers below want it.
    bool unmount();
    bool mount();
    // The files under a folder of the image ("::/Notes"), by their paths
    // relative to it, as mdir lists them.
    QStringList files(const QString& folder) const;
    // A file of the image, read by mtype.
    QByteArray contents(const QString& path) const;
    // fsck.vfat -n found nothing wrong.
    bool sound(QString* report) const;

private:
    QTemporaryDir m_folder;
    QString m_mountName;
    bool m_mounted = false;
    QString m_failure;
};
