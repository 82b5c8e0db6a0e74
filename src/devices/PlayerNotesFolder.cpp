/*
 * Brings a folder on disk to a wanted set of files while writing as little as possible. m_known
 * mirrors what the folder holds: scan() fills it once, before the first apply(), and later calls
 * update it along with each write and removal. apply() writes first and removes afterwards,
 * collecting failures in the report instead of stopping at one. Nothing here is locked, so calls
 * must not overlap.
 */
#include "PlayerNotesFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Hidden files are listed too, so a temporary file left by an interrupted export becomes known and
// is removed by the next apply() as unwanted.
void PlayerNotesFolder::scan()
{
    m_known.clear();
    QDirIterator it(m_path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir root(m_path);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile existing(file);
        // A note is small; anything that is not gets rewritten or removed.
        if (existing.size() <= 64 * 1024 && existing.open(QIODevice::ReadOnly))
            m_known.insert(root.relativeFilePath(file), existing.readAll());
        else
            m_known.insert(root.relativeFilePath(file), QByteArray("\0unreadable", 11));
    }
    m_scanned = true;
}

// Counts each failure but keeps only the text of the first.
void PlayerNotesFolder::noteFailure(Report& report, const QString& what)
{
    if (report.failed++ == 0)
        report.firstFailure = what;
}

PlayerNotesFolder::Report PlayerNotesFolder::apply(const QMap<QString, QByteArray>& files)
{
    Report report;
    // Done once per object; from then on m_known is trusted and changes made to the folder by
    // others are not noticed.
    if (!m_scanned)
        scan();
    const QDir root(m_path);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto known = m_known.constFind(it.key());
        if (known != m_known.constEnd() && *known == it.value())
            continue;
        const QString path = root.filePath(it.key());
        // mkpath() also succeeds when the folder is already there, so this serves new and existing
        // shelves alike.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            noteFailure(report, QStringLiteral("The folder of %1 could not be created.").arg(path));
            continue;
        }
        // Written beside the note and renamed over it: a player unplugged
        // mid-export keeps the old note or the new one, never half of one,
        // and FAT drivers that mishandle truncating a file never see one.
        const QString temporary = QFileInfo(path).absolutePath() + QStringLiteral("/.qlnote.tmp");
        // Same folder as the note, hence the same volume, which rename() needs. The fixed name is
        // enough because files are written one after another.
        QFile file(temporary);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                             && file.write(it.value()) == it.value().size() && file.flush();
        // Read before close(), which resets the error text.
        QString why = file.errorString();
        file.close();
        // Closing can fail as well, for instance when buffered data does not reach the volume, so
        // the rename waits for a clean close.
        const bool closed = written && file.error() == QFileDevice::NoError;
        const bool renamed = closed && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
        // Here the file itself was fine and only rename() failed, so the reason is in errno and
        // not in the QFile.
        if (closed && !renamed)
            why = QString::fromLocal8Bit(std::strerror(errno));
        if (!renamed) {
            QFile::remove(temporary);
            noteFailure(report, QStringLiteral("The note %1 could not be written: %2").arg(path, why));
            // Whatever is there now is not known to be the note.
            m_known.remove(it.key());
            continue;
        }
        // Recorded only after the rename, so m_known never claims a note that was not put in
        // place.
        m_known.insert(it.key(), it.value());
        ++report.written;
    }
    QSet<QString> folders;
    // Erasing moves the iterator on by itself; the other branches step it by hand.
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (files.contains(it.key())) {
            ++it;
            continue;
        }
        const QString path = root.filePath(it.key());
        // A file that is already gone counts as removed. One that resists stays in m_known, so the
        // next apply() tries again.
        if (!QFile::remove(path) && QFileInfo::exists(path)) {
            noteFailure(report, QStringLiteral("The old note %1 could not be removed.").arg(path));
            ++it;
            continue;
        }
        folders.insert(QFileInfo(path).absolutePath());
        ++report.removed;
        it = m_known.erase(it);
    }
    // Shelves that lost all their notes lose their folders.
    for (const QString& folder : std::as_const(folders))
        if (folder != root.absolutePath())
            QDir().rmdir(folder);
    return report;
}

// Works without a scan, as the contents do not matter.
PlayerNotesFolder::Report PlayerNotesFolder::removeAll()
{
    Report report;
    QDir folder(m_path);
    if (folder.exists() && !folder.removeRecursively())
        noteFailure(report, QStringLiteral("The notes in %1 could not be removed.").arg(m_path));
    // From here on the folder is taken to be empty: the next apply() writes each wanted file
    // without reading the volume first.
    m_known.clear();
    m_scanned = true;
    return report;
}
