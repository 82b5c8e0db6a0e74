#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Libraries and metadata files for the programs that read the library
// beside the application: written through the application's own model
// classes, as the application writes them.
namespace pluginslibrary {

struct Item {
    // Stored attributes by key ("title", "type", "rating", ...).
    QVariantMap values;
    // Image-file bytes of the cover; none when empty.
    QByteArray cover;
    // The user's own description.
    QString synopsis;
    // Lent to a friend of these names, due on the date, when set.
    QString borrowerFirstName;
    QString borrowerLastName;
    QDate dueDate;
    // The user shelves that hold it, by name; each is made on first use.
    QStringList shelves;
};

// Writes a new library file at `path` holding `items`; the items' UUIDs in
// order, or an empty list with the problem.
QStringList writeLibrary(const QString& path, const QList<Item>& items, QString* problem);

// Writes an item's metadata file as the application does.
bool writeMetadataFile(const QString& path, const QString& uuidString, const QString& title,
                       const QString& creators, const QString& description, const QByteArray& cover = {});

// A small picture as PNG bytes, of one colour.
QByteArray pngCover(int width, int height, unsigned rgb);

}  // namespace pluginslibrary
