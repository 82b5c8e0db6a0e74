#pragma once

#include "Error.h"
#include "SortDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The stored form of a list of sort descriptors: a keyed archive in XML
// property-list form whose top-level key (by default "root") holds an
// array of sort descriptor objects (key, ascending, selector).
class SortDescriptorArchive {
public:
    static inline const QString DefaultTopKey = QStringLiteral("root");

    // nullopt (with `error` set) for a descriptor with a custom function,
    // which has no stored form.
    static std::optional<QByteArray> archive(const QList<SortDescriptor>& descriptors, Error* error = nullptr,
                                             const QString& topKey = DefaultTopKey);

    // A single stored descriptor reads as a list of one. Unknown classes
    // or selectors give nullopt and an Error.
    static std::optional<QList<SortDescriptor>> unarchive(const QByteArray& data, Error* error = nullptr,
                                                          const QString& topKey = DefaultTopKey);
};
