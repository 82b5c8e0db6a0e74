#pragma once

#include "Error.h"
#include "PropertyList.h"

#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Builds a keyed archive: the property list with "$archiver", "$version",
// "$top" and "$objects", in which objects refer to each other by UID and
// each object names its class through a "$classname"/"$classes" entry.
// The class names are part of the stored format.
class KeyedArchiveWriter {
public:
    KeyedArchiveWriter();

    // A slot for an object whose fields are filled in later, so that an
    // object comes before the objects it refers to, as archivers write them.
    PropertyListUid reserve();
    // `classes` lists the class and its superclasses, most derived first.
    void fill(PropertyListUid uid, const QStringList& classes, QVariantMap fields);

    PropertyListUid string(const QString& value);
    // Strings, numbers, booleans, dates, data, nil and lists of those;
    // nullopt (with `error` set) for anything else.
    std::optional<PropertyListUid> value(const QVariant& value, Error* error);
    PropertyListUid array(const QList<PropertyListUid>& items);

    static PropertyListUid nil() { return PropertyListUid{0}; }
    static QVariant ref(PropertyListUid uid) { return QVariant::fromValue(uid); }

    // The XML property list with `root` under `topKey`.
    std::optional<QByteArray> xml(const QString& topKey, PropertyListUid root, Error* error) const;

private:
    PropertyListUid classEntry(const QStringList& classes);
    PropertyListUid append(const QVariant& entry);

    QVariantList objects_;
    QHash<QString, PropertyListUid> classes_;
    QHash<QString, PropertyListUid> strings_;
};
