#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The download listing of the updates: an HTML page whose links name the
// zip archives of each build ("Quindle Library 2 build 2140.zip"). The
// archive offered is the one of this product with the highest number
// above the running build; its release notes are the page of the same
// name ending in ".html".
class SoftwareUpdateListing {
public:
    // A link to an archive that is not taken, and why.
    struct Refusal {
        QString link;
        QString reason;
    };

    // The archives the page links to, as addresses beside the listing on
    // its host. Only plain file names are taken: a link may not lead to
    // another host or another folder, and its percent escapes must spell
    // UTF-8 text. Links to archives that are not taken go to `refused`.
    static QList<QUrl> archiveUrls(const QByteArray& html, const QUrl& listingUrl, QList<Refusal>* refused = nullptr);

    // The file name a link's percent escapes spell; nullopt with `reason`
    // when an escape is not "%" and two hexadecimal digits or the bytes
    // are not UTF-8.
    static std::optional<QString> unescapedName(const QString& href, QString* reason);

    // The last whole number in `text`: "2.1.3 build 2134" gives 2134,
    // "2.0.0 (v2000)" 2000; -1 without digits.
    static qint64 versionNumber(const QString& text);

    struct Update {
        QUrl archiveUrl;  // empty when there is no newer archive
        qint64 version = -1;
    };
    // The newest of `candidates` whose file name begins with `productName`
    // and whose number is above `runningVersion`; of equal numbers the
    // first listed.
    static Update newestArchive(const QList<QUrl>& candidates, const QString& productName, qint64 runningVersion);

    static QUrl releaseNotesUrl(const QUrl& archiveUrl);
    static QUrl signatureUrl(const QUrl& archiveUrl);

    // Plain http only reaches this machine; anything else must be https.
    static bool isAcceptableListingUrl(const QUrl& url);
};
