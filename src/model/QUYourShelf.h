#pragma once

#include "QUShelf.h"

inline const QString QUYourShelfEntityName = QStringLiteral("YourShelf");

// A shelf the user made: its items are the stored membership.
class QUYourShelf : public QUShelf {
public:
    static QString classEntityName() { return QUYourShelfEntityName; }
    static QString superentityName() { return QUShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUYourShelf>(); }

    bool isEditable() const override { return true; }
    bool canInsertNewMedia() const override { return true; }
    bool isDeletableByUser() const override { return true; }
    QString appleScriptClassName() const override { return QStringLiteral("user shelf"); }
    quint32 appleScriptClassCode() const override;

    QSet<ManagedObject*> media() override;

    // The source list's rename: a string only, nothing when the name is the
    // same, otherwise an undoable change named after the old name.
    void setNameAndIconAndCount(const QVariant& value);
    int compareNamesWithYourShelf(const QUYourShelf* other) const;

    // The base record plus "name" and the items' UUIDs.
    QVariantMap attributeDictionary() const override;
    // A new user shelf in the same root shelf with the same name and
    // items, not saved.
    QUYourShelf* copy() const;

    // Scripting: adds an item (anything else is ignored) and saves.
    void insertInMediaForAppleScript(ManagedObject* object);
};
