#pragma once

#include "Error.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Reads a keyed archive (see KeyedArchiveWriter) defensively: every
// reference is checked, and decoders built on it refuse reference cycles,
// nesting deeper than MaximumDepth and graphs that would unfold to more
// than MaximumNodes nodes. The first failure is kept in error().
class KeyedArchiveReader {
public:
    static constexpr int MaximumDepth = 64;
    static constexpr qint64 MaximumNodes = 100000;
    // The error code of an archive that cannot be decoded.
    static constexpr qint64 CoderReadCorruptError = 4864;

    bool open(const QByteArray& data);

    // The object stored under `key` in "$top".
    std::optional<quint64> top(const QString& key);

    // Entering an object while decoding it: false on a cycle or too deep.
    bool enter(quint64 uid);
    void leave(quint64 uid);
    // Records how many nodes the object at `uid` unfolds to; false past the limit.
    bool setSize(quint64 uid, qint64 size);
    qint64 size(quint64 uid) const { return sizes_.value(uid, 1); }

    std::optional<QVariant> entry(quint64 uid);
    // The object at `uid` (a dictionary with a class), and its class name.
    std::optional<QVariantMap> object(quint64 uid, QString* className);

    // A field holding a reference; nullopt when absent and not required.
    std::optional<quint64> reference(const QVariantMap& object, const QString& key, bool required);
    std::optional<QString> string(const QVariantMap& object, const QString& key, bool required);
    qint64 integer(const QVariantMap& object, const QString& key, qint64 fallback = 0);
    bool boolean(const QVariantMap& object, const QString& key, bool fallback = false);
    // The references of an array object (NSArray, NSSet and their kin).
    std::optional<QList<quint64>> arrayItems(quint64 uid);

    // A plain value: string, number, boolean, date, data, nil or a list of those.
    std::optional<QVariant> value(quint64 uid);

    // Sets the error (the first one wins) and returns false.
    bool fail(const QString& reason);
    const Error& error() const { return error_; }

private:
    QVariantList objects_;
    QVariantMap top_;
    QSet<quint64> entered_;
    QHash<quint64, qint64> sizes_;
    QHash<quint64, QVariant> values_;
    Error error_;
};
