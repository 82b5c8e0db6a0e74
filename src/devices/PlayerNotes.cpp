/*
 * Turns shelves of items into a map from relative path to file contents, touching no disk.
 * noteFiles() walks the shelves, gets folder and file names from storableName(), and fills each
 * file through noteText() or, for a title already written, linkText(). Names depend on the
 * FileSystem value that fileSystemOfType() derives from the mount type, both in the characters
 * replaced and in how two names are compared. The maps and sets that remember titles and names
 * live for one call only, so the result depends on the arguments alone.
 */
#include "PlayerNotes.h"

#include <QHash>
#include <QSet>

namespace PlayerNotes {

namespace {

// Works on single UTF-16 units. The slash is in the list because a name must never add a level to
// the path.
bool fatForbids(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u":\\*?\"<>|/").contains(c);
}

// Cuts `name` to at most `bytes` UTF-8 bytes without splitting a character.
QString cutToBytes(QString name, qsizetype bytes)
{
    // The UTF-8 size is measured again after each cut, since characters differ in length: "aéé" is
    // 5 bytes, so a limit of 3 drops one "é" and keeps "aé".
    while (!name.isEmpty() && name.toUtf8().size() > bytes) {
        qsizetype drop = 1;
        // A character beyond the basic plane, such as an emoji, takes two UTF-16 units; dropping
        // only the second would leave half a character.
        if (name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() && name.at(name.size() - 2).isHighSurrogate())
            drop = 2;
        name.chop(drop);
    }
    return name;
}

const QByteArray XmlHead = QByteArrayLiteral("<?xml encoding=\"UTF-8\"?>\n");

}  // namespace

// An unknown or empty type counts as Permissive. "fuseblk" does not tell the format behind it, so
// it gets the stricter rules.
FileSystem fileSystemOfType(const QString& type)
{
    static const QStringList fat = {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                    QStringLiteral("exfat"), QStringLiteral("fuse.fusefat"),
                                    QStringLiteral("fuseblk"), QStringLiteral("fuse.exfat")};
    return fat.contains(type, Qt::CaseInsensitive) ? FileSystem::Fat : FileSystem::Permissive;
}

// The order of steps matters: characters are replaced, then the name is cut, then trimmed, then
// checked for being empty, because each step can create what the next one handles. "AC/DC: Live"
// becomes "AC-DC- Live" on Fat and "AC:DC- Live" on Permissive.
QString storableName(const QString& name, FileSystem fileSystem, const QString& extension)
{
    QString stored;
    if (fileSystem == FileSystem::Fat) {
        // A title's colon reads naturally as a dash; every other forbidden
        // character too.
        stored.reserve(name.size());
        for (QChar c : name)
            stored.append(fatForbids(c) ? QChar(u'-') : c);
    } else {
        stored = name;
        // Colons go first; the other way round, the colons that stand for slashes would become
        // dashes too.
        stored.replace(QLatin1Char(':'), QLatin1Char('-'));
        stored.replace(QLatin1Char('/'), QLatin1Char(':'));
    }
    // The extension is kept whole and the name pays for it: with ".link" 250 of the 255 bytes are
    // left.
    stored = cutToBytes(stored, MaximumNameBytes - extension.toUtf8().size());
    // Comes after the cut, which may itself leave a space or dot at the end.
    if (fileSystem == FileSystem::Fat) {
        while (stored.endsWith(QLatin1Char('.')) || stored.endsWith(QLatin1Char(' ')))
            stored.chop(1);
    }
    // "." and ".." mean the folder itself and its parent, so they cannot name a file. On Fat "..."
    // was trimmed to nothing and also ends up as "_".
    if (stored.isEmpty() || stored == QStringLiteral(".") || stored == QStringLiteral(".."))
        stored = QStringLiteral("_");
    return stored + extension;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QByteArray noteText(const Item& item, bool nameDiffersFromTitle)
{
    QByteArray text = XmlHead;
    if (nameDiffersFromTitle)
        text += "<TITLE>" + escaped(item.title).toUtf8() + "</TITLE>\n";
    // Keeps groups without any written field from leaving doubled blank lines. For A, blank, empty
    // field, blank, B the second blank is skipped and the note reads A, one blank line, B.
    bool writtenSinceMarker = false;
    if (item.title.size() > 11) {
        text += item.title.toUtf8() + '\n';
        writtenSinceMarker = true;
    }
    for (const Field& field : item.fields) {
        if (field.blankLine) {
            if (writtenSinceMarker)
                text += '\n';
            writtenSinceMarker = false;
            continue;
        }
        // A value of "0" is left out just like an empty one.
        if (field.value.isEmpty() || field.value == QStringLiteral("0"))
            continue;
        if (!field.label.isEmpty())
            text += field.label.toUtf8() + ": ";
        text += field.value.toUtf8() + '\n';
        writtenSinceMarker = true;
    }
    return text;
}

// The path is escaped as well because it sits inside a quoted attribute, which a quotation mark
// would end early.
QByteArray linkText(const QString& title, const QString& notePath)
{
    return XmlHead + "<TITLE>" + escaped(title).toUtf8() + "</TITLE>\n<a href=\"" + escaped(notePath).toUtf8()
           + "\">" + escaped(title).toUtf8() + "</a>\n";
}

QMap<QString, QByteArray> noteFiles(const QList<Shelf>& shelves, FileSystem fileSystem)
{
    QMap<QString, QByteArray> files;
    QHash<QString, QString> notePathOfTitle;
    QSet<QString> takenFolders;
    int counted = 0;
    // Names are compared in the form the volume compares them: on Fat "Dune" and "DUNE" are the
    // same key. Titles in notePathOfTitle are still matched exactly.
    const auto key = [fileSystem](const QString& path) {
        return fileSystem == FileSystem::Fat ? path.toCaseFolded() : path;
    };
    for (const Shelf& shelf : shelves) {
        if (counted >= MaximumItems)
            break;
        if (shelf.items.isEmpty())
            continue;
        QString folder = storableName(shelf.builtIn ? QLatin1Char(' ') + shelf.folderName : shelf.folderName, fileSystem);
        for (int n = 2; takenFolders.contains(key(folder)); ++n)
            folder = storableName(shelf.folderName + QStringLiteral(" %1").arg(n), fileSystem);
        takenFolders.insert(key(folder));
        if (shelf.builtIn)
            files.insert(QStringLiteral("-"), QByteArray());
        QSet<QString> takenNames;
        for (const Item& item : shelf.items) {
            if (counted >= MaximumItems)
                break;
            // Counted before the title is looked at, so untitled items and links use up the limit
            // too.
            ++counted;
            if (item.title.isEmpty())
                continue;
            // Matched by title alone and across shelves: a later item with the same title gets a
            // link, and its own fields are not written.
            const auto earlier = notePathOfTitle.constFind(item.title);
            const QString extension = earlier == notePathOfTitle.constEnd() ? QString() : QStringLiteral(".link");
            QString name = storableName(item.title, fileSystem, extension);
            for (int n = 2; takenNames.contains(key(name)); ++n)
                name = storableName(item.title + QStringLiteral(" %1").arg(n), fileSystem, extension);
            takenNames.insert(key(name));
            const QString path = folder + QLatin1Char('/') + name;
            if (earlier != notePathOfTitle.constEnd()) {
                files.insert(path, linkText(item.title, *earlier));
                continue;
            }
            // Links start from the Notes folder, hence a path such as "/Quindle
            // Library/Classics/Dune". `earlier` must not be used after this insert, which may
            // rehash.
            notePathOfTitle.insert(item.title, QLatin1Char('/') + LibraryFolderName + QLatin1Char('/') + path);
            files.insert(path, noteText(item, name != item.title));
        }
    }
    return files;
}

}  // namespace PlayerNotes
