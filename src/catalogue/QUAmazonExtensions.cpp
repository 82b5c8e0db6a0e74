/*
 * Builds signed GET URLs for catalogue requests. The unsigned URL is split, the key ID and time
 * stamp join its parameters, and the sorted list is signed and then put back together with the
 * signature at the end. The text that is signed and the URL that is sent must use the same path
 * and the same parameter strings in the same order, so both are made from one split and one list.
 * The functions keep no state between calls.
 */
#include "QUAmazonExtensions.h"

#include <QStringList>
#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace QUAmazonExtensions {

namespace {

bool isUnreserved(unsigned char c)
{
    // Explicit ASCII ranges, since isalnum() depends on the locale and could let other bytes
    // through unescaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '~';
}

// The authority of "scheme://authority/path?query", split into its parts.
struct SplitURL {
    QString scheme;
    QString authority;  // host with its port, as written
    QString host;  // without the port
    QString path;
    QString query;
};

bool splitURL(const QString& url, SplitURL* out)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    // Rejects a missing separator as well as an empty scheme.
    if (schemeEnd <= 0)
        return false;
    out->scheme = url.left(schemeEnd);
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != u'/' && url[authorityEnd] != u'?'
           && url[authorityEnd] != u'#')
        ++authorityEnd;
    out->authority = url.mid(authorityStart, authorityEnd - authorityStart);
    if (out->authority.isEmpty())
        return false;
    // The host is signed without its port but the request keeps it: authority "host:8080" gives
    // host "host". A bracketed IPv6 host has colons of its own, so it is cut after the closing
    // bracket instead.
    out->host = out->authority;
    if (out->host.startsWith(u'[')) {
        const qsizetype close = out->host.indexOf(u']');
        if (close > 0)
            out->host = out->host.left(close + 1);
    } else if (const qsizetype colon = out->host.lastIndexOf(u':'); colon >= 0) {
        out->host = out->host.left(colon);
    }
    QString rest = url.mid(authorityEnd);
    // The fragment goes first, so that a question mark inside it is not taken for the start of a
    // query.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf(u'?');
    out->path = question >= 0 ? rest.left(question) : rest;
    out->query = question >= 0 ? rest.mid(question + 1) : QString();
    // A URL without a path is signed and sent with "/", so both agree.
    if (out->path.isEmpty())
        out->path = QStringLiteral("/");
    return true;
}

QString parameterName(const QString& parameter)
{
    // Cuts at the first equals sign: "a=b=c" is named "a", and a parameter without one is all
    // name.
    const qsizetype equals = parameter.indexOf(u'=');
    return equals >= 0 ? parameter.left(equals) : parameter;
}

}  // namespace

QString stringByAddingPercentEscapesForAmazon(const QString& string)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = string.toUtf8();
    QString escaped;
    escaped.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        // Plain char may be signed, and a negative value would give a bad index into the digits.
        // As unsigned, "é" is the bytes C3 A9 and becomes "%C3%A9"; a space becomes "%20", not
        // "+".
        const auto c = static_cast<unsigned char>(byte);
        if (isUnreserved(c)) {
            escaped.append(QLatin1Char(static_cast<char>(c)));
        } else {
            escaped.append(u'%');
            escaped.append(QLatin1Char(hex[c >> 4]));
            escaped.append(QLatin1Char(hex[c & 0xF]));
        }
    }
    return escaped;
}

QString signatureWithSecret(const QString& string, const QString& secret)
{
    const QByteArray key = secret.toUtf8();
    const QByteArray message = string.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()), digest,
              &digestLength))
        return {};
    // EVP_EncodeBlock writes one line without breaks (4 bytes per 3, plus NUL).
    unsigned char base64[((EVP_MAX_MD_SIZE + 2) / 3) * 4 + 1];
    // The returned length leaves out the closing NUL. A SHA-256 digest of 32 bytes takes 11 groups
    // of 4, so 44 characters.
    const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digestLength));
    return QString::fromLatin1(reinterpret_cast<const char*>(base64), length);
}

QString stringToSign(const QString& method, const QString& host, const QString& path,
                     const QStringList& sortedParameters)
{
    return method + u'\n' + host.toLower() + u'\n' + path + u'\n' + sortedParameters.join(u'&');
}

QString timestampString(const QDateTime& timestamp)
{
    const QDateTime when = timestamp.isValid() ? timestamp : QDateTime::currentDateTimeUtc();
    // T and Z are quoted as literal text, so the conversion to UTC must happen first: 14:30 at two
    // hours ahead of UTC is written as 12:30 with a Z.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString signedAmazonWebServicesRequestWithAccessKeyID(const QString& unsignedURL, const QString& accessKeyID,
                                                      const QString& secretAccessKey, const QDateTime& timestamp)
{
    SplitURL url;
    if (!splitURL(unsignedURL, &url))
        return {};
    QStringList parameters;
    // Parameters are kept exactly as written, so the caller must already have escaped them. Empty
    // parts are dropped: "a=1&&b=2" gives two parameters.
    for (const QString& parameter : url.query.split(u'&', Qt::SkipEmptyParts)) {
        // A URL signed before is signed afresh rather than carrying two keys,
        // two time stamps or a stale signature.
        const QString name = parameterName(parameter);
        // Whole names are compared, so SignatureMethod and SignatureVersion stay in the request.
        if (name == QLatin1String("AWSAccessKeyId") || name == QLatin1String("Timestamp")
            || name == QLatin1String("Signature"))
            continue;
        parameters.append(parameter);
    }
    parameters.append(QStringLiteral("AWSAccessKeyId=") + stringByAddingPercentEscapesForAmazon(accessKeyID));
    parameters.append(QStringLiteral("Timestamp=") + stringByAddingPercentEscapesForAmazon(timestampString(timestamp)));
    // Sorted only after the key ID and time stamp are in, as they are signed too. Upper-case
    // letters come before lower-case ones.
    parameters.sort(Qt::CaseSensitive);
    const QString toSign = stringToSign(QStringLiteral("GET"), url.host, url.path, parameters);
    // Base64 can contain "+", "/" and "=", which have meanings of their own in a query, so the
    // signature is escaped as well.
    const QString signature = stringByAddingPercentEscapesForAmazon(signatureWithSecret(toSign, secretAccessKey));
    return url.scheme + QStringLiteral("://") + url.authority + url.path + u'?' + parameters.join(u'&')
        + QStringLiteral("&Signature=") + signature;
}

}  // namespace QUAmazonExtensions
