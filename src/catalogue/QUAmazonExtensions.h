#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Escaping and signing of catalogue requests (signature version 2:
// HMAC-SHA256 over "GET\nhost\npath\ncanonical query", Base64).
namespace QUAmazonExtensions {

// UTF-8 percent escapes of everything except A-Z a-z 0-9 - _ . ~, with
// upper-case hexadecimal digits, so the service and the client agree on
// every byte that is signed.
QString stringByAddingPercentEscapesForAmazon(const QString& string);

// HMAC-SHA256 of the string's UTF-8 bytes keyed with the secret's UTF-8
// bytes, in Base64 on one line.
QString signatureWithSecret(const QString& string, const QString& secret);

// The text that is signed: "GET\n" + host (no port) + "\n" + path + "\n" +
// the parameters sorted by code unit and joined with "&".
QString stringToSign(const QString& method, const QString& host, const QString& path,
                     const QStringList& sortedParameters);

// The signed form of an unsigned request URL: AWSAccessKeyId and Timestamp
// (`timestamp`, now when invalid, in UTC) are added, the parameters sorted
// and "&Signature=" appended. Null when the URL has no host.
QString signedAmazonWebServicesRequestWithAccessKeyID(const QString& unsignedURL, const QString& accessKeyID,
                                                      const QString& secretAccessKey, const QDateTime& timestamp = {});

// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
QString timestampString(const QDateTime& timestamp);

}  // namespace QUAmazonExtensions
