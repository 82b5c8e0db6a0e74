#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The notes a disk-mode music player shows for the library: one note per
// item in a folder of the library's own ("Quindle Library" inside the
// volume's "Notes" folder), grouped in sub-folders by shelf. This part is
// pure: it turns the items into the set of files the folder should hold,
// with names that the volume's file system can store. PlayerNotesFolder
// brings a folder to that set.
namespace PlayerNotes {

inline const QString NotesFolderName = QStringLiteral("Notes");
inline const QString LibraryFolderName = QStringLiteral("Quindle Library");
// At most this many items get notes: the players show no more.
inline constexpr int MaximumItems = 1000;
inline constexpr int MaximumNameBytes = 255;

enum class FileSystem {
    // Any character but "/" may be stored.
    Permissive,
    // FAT and its kin: no control characters, none of :\*?"<>| and no
    // trailing dot or space; names compare without regard to case.
    Fat,
};

// The file system of a mount as /proc/self/mountinfo names its type.
FileSystem fileSystemOfType(const QString& type);

// A name `fileSystem` can store for `name` (a title or a shelf's folder):
// the characters it cannot hold replaced, at most MaximumNameBytes UTF-8
// bytes including `extension` (".link", say), never empty.
QString storableName(const QString& name, FileSystem fileSystem, const QString& extension = {});

// XML text: & < > " escaped.
QString escaped(const QString& text);

// One line of a note's body, or a blank line between groups.
struct Field
{
    QString label;  // "Author" (empty: the value alone)
    QString value;  // empty: the field is left out
    bool blankLine = false;
};

struct Item
{
    QString title;
    QList<Field> fields;
};

struct Shelf
{
    QString folderName;
    // A built-in shelf of one medium type: its folder is a space and the
    // type, and the notes folder gets a "-" file that sorts them first.
    bool builtIn = false;
    QList<Item> items;
};

// The files of the library's note folder: path relative to that folder
// ("Classics/Dune") to its contents. An item whose title was already
// written becomes a link note (".link") to the first note. Items without a
// title are skipped; at most MaximumItems items count. Two titles that
// the file system would store under one name get distinct names.
QMap<QString, QByteArray> noteFiles(const QList<Shelf>& shelves, FileSystem fileSystem);

// The note of one item, given the path of the note in the Notes folder
// (for links) and whether its file name lost characters of the title.
QByteArray noteText(const Item& item, bool nameDiffersFromTitle);
QByteArray linkText(const QString& title, const QString& notePath);

}  // namespace PlayerNotes
