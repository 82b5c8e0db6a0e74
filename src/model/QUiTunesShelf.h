/*
 * Gives the music player's medium types a built-in shelf that the user can neither edit nor add
 * items to, reusing the single-entity-type shelf for everything else.
 */
#pragma once

#include "QUAllMediaOfASingleEntityTypeShelf.h"

inline const QString QUiTunesShelfEntityName = QStringLiteral("iTunesShelf");

// The built-in shelf of one music-player medium type under the iTUNES
// header.
class QUiTunesShelf : public QUAllMediaOfASingleEntityTypeShelf {
public:
    static QString classEntityName() { return QUiTunesShelfEntityName; }
    static QString superentityName() { return QUAllMediaOfASingleEntityTypeShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUiTunesShelf>(); }

    static QUiTunesShelf* loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf, const QString& mediaType)
    {
        // Passing this class's entity name makes the base work with that entity; the cast gives
        // null for a shelf of another class.
        return dynamic_cast<QUiTunesShelf*>(
            QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(rootShelf, mediaType, classEntityName()));
    }

    bool isEditable() const override { return false; }
    bool canInsertNewMedia() const override { return false; }
};
