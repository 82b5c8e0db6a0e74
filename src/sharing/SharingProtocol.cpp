/*
 * Converts between the protocol's values and their big-endian bytes, for requests and for the TXT
 * record. The writing and reading functions mirror each other, so a change to a field's width or
 * order has to be made in both. Reading reports malformed data as nullopt.
 */
#include "SharingProtocol.h"

#include "TxtRecord.h"

#include <QTimeZone>
#include <QtEndian>

#include <cmath>

namespace SharingProtocol {

QByteArray requestData(quint32 code, const QByteArray& payload)
{
    QByteArray data(4, '\0');
    // Code 2 becomes the bytes 00 00 00 02, with the payload directly behind them.
    qToBigEndian(code, data.data());
    return data + payload;
}

std::optional<Request> parseRequest(const QByteArray& data)
{
    if (data.size() < 4)
        return std::nullopt;
    Request request;
    request.code = qFromBigEndian<quint32>(data.constData());
    request.payload = data.mid(4);
    return request;
}

double timeIntervalSinceReferenceDate(const QDateTime& time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Keeps milliseconds as a fraction: 1.5 seconds after the epoch gives 1.5, and earlier times
    // are negative.
    return double(reference.msecsTo(time)) / 1000.0;
}

QByteArray txtRecordData(double lastUpdated)
{
    TxtRecord record;
    QByteArray version(2, '\0');
    qToBigEndian(Version, version.data());
    QByteArray stamp(8, '\0');
    qToBigEndian(lastUpdated, stamp.data());
    record.setValue(VersionTxtKey, version);
    record.setValue(LastUpdatedTxtKey, stamp);
    return *record.toData();
}

std::optional<double> lastUpdatedOfTxtRecord(const QByteArray& txtRecord)
{
    const std::optional<TxtRecord> record = TxtRecord::fromData(txtRecord);
    if (!record)
        return std::nullopt;
    const std::optional<QByteArray> version = record->value(VersionTxtKey);
    // The size is tested first because qFromBigEndian reads two bytes from the bare pointer.
    if (!version || version->size() != 2 || qFromBigEndian<quint16>(version->constData()) != Version)
        return std::nullopt;
    const std::optional<QByteArray> stamp = record->value(LastUpdatedTxtKey);
    if (!stamp || stamp->size() != 8)
        return std::nullopt;
    const double value = qFromBigEndian<double>(stamp->constData());
    // A NaN would make every ordering comparison between stamps false.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace SharingProtocol
