#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>

// A DNS-SD TXT record: keys with binary values, in the wire form of
// RFC 6763 (each "key=value" string preceded by its one-byte length).
class TxtRecord
{
public:
    TxtRecord() = default;

    void setValue(const QByteArray& key, const QByteArray& value) { m_values.insert(key, value); }
    std::optional<QByteArray> value(const QByteArray& key) const;
    bool contains(const QByteArray& key) const { return m_values.contains(key); }
    const QMap<QByteArray, QByteArray>& values() const { return m_values; }
    bool isEmpty() const { return m_values.isEmpty(); }

    // The wire form; nothing when a key is empty, holds "=", or a pair does
    // not fit one 255-byte string.
    std::optional<QByteArray> toData() const;

    // Reads the wire form. Strings without "=" are keys without values
    // (stored as empty values); a string running past the end, or an empty
    // key, makes the record invalid. A key seen twice keeps its first value.
    static std::optional<TxtRecord> fromData(const QByteArray& data);

    bool operator==(const TxtRecord& other) const { return m_values == other.m_values; }

private:
    QMap<QByteArray, QByteArray> m_values;
};
