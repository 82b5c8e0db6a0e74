#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The library's note folder on a player's volume, brought to a set of files
// (PlayerNotes::noteFiles): only files whose contents changed are written,
// files no longer wanted are removed, and every write and removal is
// checked. It remembers what it wrote, so that after an edit only that
// item's notes touch the volume; the first time it reads what is there.
// Blocking file I/O: run it on a worker, one call at a time.
class PlayerNotesFolder
{
public:
    explicit PlayerNotesFolder(const QString& path) : m_path(path) {}

    struct Report
    {
        int written = 0;
        int removed = 0;
        int failed = 0;
        // The first failure, for a single message per export.
        QString firstFailure;
        bool succeeded() const { return failed == 0; }
    };

    QString path() const { return m_path; }
    Report apply(const QMap<QString, QByteArray>& files);
    // Removes the whole folder (the library is no longer linked).
    Report removeAll();

private:
    void scan();
    void noteFailure(Report& report, const QString& what);

    QString m_path;
    bool m_scanned = false;
    // Path relative to the folder to the contents it holds.
    QMap<QString, QByteArray> m_known;
};
