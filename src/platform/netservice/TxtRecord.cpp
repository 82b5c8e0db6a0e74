/*
 * Converts between a key-value map and length-prefixed strings, refusing input that breaks the
 * format in either direction.
 */
#include "TxtRecord.h"

std::optional<QByteArray> TxtRecord::value(const QByteArray& key) const
{
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<QByteArray> TxtRecord::toData() const
{
    QByteArray data;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (it.key().isEmpty() || it.key().contains('='))
            return std::nullopt;
        // The 1 counts the "=": key "path" with value "/a" gives 4 + 1 + 2 = 7.
        const qsizetype length = it.key().size() + 1 + it.value().size();
        if (length > 255)
            return std::nullopt;
        data.append(char(quint8(length)));
        data.append(it.key());
        data.append('=');
        data.append(it.value());
    }
    // An empty record is sent as one empty string.
    if (data.isEmpty())
        data.append('\0');
    return data;
}

std::optional<TxtRecord> TxtRecord::fromData(const QByteArray& data)
{
    TxtRecord record;
    qsizetype at = 0;
    while (at < data.size()) {
        // Read as unsigned, since a length above 127 would be negative in a signed char.
        const qsizetype length = quint8(data.at(at));
        ++at;
        if (at + length > data.size())
            return std::nullopt;
        const QByteArray entry = data.mid(at, length);
        at += length;
        // Skipping these lets the single zero byte written for an empty record read back as empty.
        if (entry.isEmpty())
            continue;
        // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
        const qsizetype equals = entry.indexOf('=');
        const QByteArray key = equals < 0 ? entry : entry.left(equals);
        if (key.isEmpty())
            return std::nullopt;
        if (!record.m_values.contains(key))
            record.m_values.insert(key, equals < 0 ? QByteArray() : entry.mid(equals + 1));
    }
    return record;
}
