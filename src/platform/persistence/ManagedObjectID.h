#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUrl>

class EntityDescription;

// The permanent identity of a stored object: its store, its entity and the
// primary key allocated when it was inserted. Its URI form,
// "x-quindle-store://<store UUID>/<Entity>/p<key>", stays valid across
// launches; PersistentStoreCoordinator turns it back into an identifier.
class ManagedObjectID {
public:
    static inline const QString UriScheme = QStringLiteral("x-quindle-store");

    ManagedObjectID() = default;
    ManagedObjectID(QString storeIdentifier, const EntityDescription* entity, qint64 primaryKey);

    bool isNull() const { return entity_ == nullptr; }
    const QString& storeIdentifier() const { return store_; }
    const EntityDescription* entity() const { return entity_; }
    qint64 primaryKey() const { return primaryKey_; }

    QString uriString() const;
    QUrl uriRepresentation() const;

    friend bool operator==(const ManagedObjectID& a, const ManagedObjectID& b);
    friend bool operator!=(const ManagedObjectID& a, const ManagedObjectID& b) { return !(a == b); }

private:
    QString store_;
    const EntityDescription* entity_ = nullptr;
    qint64 primaryKey_ = 0;
};

size_t qHash(const ManagedObjectID& id, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(ManagedObjectID)
