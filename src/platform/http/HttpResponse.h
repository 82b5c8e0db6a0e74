#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// What came back. For http and https the status and headers are those of
// the last answer after redirects; other schemes have status 0 and no
// headers.
struct HttpResponse {
    // The address after redirects.
    QUrl url;
    int statusCode = 0;
    // In the order received.
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body, unless it went to the request's destination file.
    QByteArray body;
    // From Content-Type, lower-cased ("text/html"); guessed from the file
    // name for other schemes; empty when unknown.
    QString mimeType;
    // The charset parameter of Content-Type, lower-cased, or empty.
    QString textEncodingName;
    // The announced length of the body, or -1 when none was announced.
    qint64 expectedContentLength = -1;
    // The file the body was saved to, for downloads that completed.
    QString filePath;

    // The value of a header, names compared case-insensitively; several
    // headers of that name are joined with ", ". Empty when absent.
    QByteArray headerValue(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;

    bool isHttp() const { return statusCode != 0; }
    // 2xx, or a scheme without statuses that delivered its data.
    bool isSuccess() const { return statusCode == 0 || (statusCode >= 200 && statusCode < 300); }

    // The reason phrase for a status code, localized ("not found").
    static QString localizedStringForStatusCode(int statusCode);
};
