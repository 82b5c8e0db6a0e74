#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>

// Reads a music player's library file into track dictionaries keyed by the
// player's track keys ("Name", "Album", "Persistent ID"...), a track at a
// time, without holding the document: the player's XML property list, or
// Rhythmbox's rhythmdb.xml (its songs converted to the same keys). The root
// element decides which. Parsed without network access or entity
// expansion; safe on any thread, touches no model object.
namespace MusicLibraryReader {

struct Contents {
    // The whole file was read; a file cut short or not well formed is not,
    // and its tracks must not replace anything.
    bool complete = false;
    QString failure;
    // The file's "Library Persistent ID"; empty without one.
    QString libraryPersistentID;
    // In file order. Only tracks ("Tracks" values that are dictionaries,
    // Rhythmbox entries of type "song").
    QList<QVariantMap> tracks;
};

// Nesting deeper than this inside a track is taken as a damaged file.
inline constexpr int MaximumDepth = 32;

// Takes each track as it is read, in file order.
using TrackTaker = std::function<void(QVariantMap&& track)>;

Contents readFile(const QString& path, const std::atomic<bool>* stop = nullptr);
// Hands each track to `take` as soon as it is read, holding no more than
// the one being read: a reader that keeps only some of them never has the
// others in memory together. The answer holds no tracks; when it is not
// complete, the tracks taken must not replace anything either. Tracks hold
// only the keys in `keptKeys` when it is not empty: the values of others
// are skipped unread.
Contents readFile(const QString& path, const TrackTaker& take, const std::atomic<bool>* stop = nullptr,
                  const QSet<QString>& keptKeys = {});
// `bytes` as if read from a file at `path` (Rhythmbox's persistent IDs are
// made from the path and each song's location).
Contents readBytes(const QByteArray& bytes, const QString& path = {});

// For tests and fuzzing: `bytes` handed to the reader `chunkBytes` at a
// time, as a file read in pieces of that size would be. A player's
// property list is read by the reader's own scanner of the XML players
// write; `generalXmlOnly` reads every file with the general XML parser,
// which the scanner must never be more lenient than.
Contents readBytes(const QByteArray& bytes, const QString& path, qsizetype chunkBytes, bool generalXmlOnly);

// The 16 upper-case hexadecimal digits the mirror uses as the persistent ID
// of a song (its location) or of a library (its path) that has none of its
// own: a 64-bit digest, the same in every run.
QString persistentIDFor(const QString& text);

}  // namespace MusicLibraryReader
