#pragma once

#include "Error.h"
#include "WebEditorXml.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The web-site editor's domain document: a folder "Domain.sites2" (the
// current format; "Domain.sites" is the old one, which we do not write)
// holding the index of the user's sites, "index.xml", usually compressed
// as "index.xml.gz", and a folder per site with one folder per page.
//
// Everything here reads; the publish run writes. A document that does not
// have the index's shape (a root "bl:document" holding "bl:domain", the
// prefixes bl, sf and sfa bound) is refused with a clear error, so nothing
// is ever written into a domain we do not understand.
namespace QUiWebDomain {

// Every page the library adds to a site has an identifier that starts
// with this (the application's creator code in hexadecimal).
inline const QString QUiWebUUIDPrefix = QStringLiteral("514C6232-");
inline const QString QUiWebIndexPageName = QStringLiteral("Library");
inline const QString DomainName = QStringLiteral("Domain");
inline const QString CurrentDomainExtension = QStringLiteral("sites2");
inline const QString OutOfDateDomainExtension = QStringLiteral("sites");
inline const QString ErrorDomain = QStringLiteral("Quindle Library Error Domain");

enum class State {
    None,  // no domain in any candidate folder
    OutOfDate,  // only an old-format domain
    Current,
};

struct Location {
    State state = State::None;
    QString path;  // the current domain's folder
};

// First pass: the first non-empty candidate holding "Domain.sites2";
// second pass: any holding "Domain.sites" (out of date).
Location findDomain(const QStringList& candidateFolders);

QString indexPath(const QString& domainPath);

// The contents of `path` + ".gz" gunzipped when that exists, else of
// `path`; nullopt (with the error) when neither can be read, or when the
// compressed file is damaged.
std::optional<QByteArray> dataForPotentiallyZippedFile(const QString& path, Error* error = nullptr);

// The domain's index, parsed and checked; null with a clear error when it
// is missing, damaged or not an index of the editor.
WebEditorXml::DocPtr readIndex(const QString& domainPath, Error* error);
// The index in `data` (uncompressed), parsed and checked the same way.
WebEditorXml::DocPtr indexFromData(const QByteArray& data, const QString& domainPath, Error* error);
// The same check on a parsed document: empty when it is an index.
QString whyNotAnIndex(WebEditorXml::Doc* index);

struct Site {
    QString name;
    WebEditorXml::Node* element = nullptr;
};
// The sites that have at least one page and a name, in document order; a
// later site of a name replaces an earlier one in its place.
QList<Site> sites(WebEditorXml::Doc* index);
WebEditorXml::Node* siteNamed(WebEditorXml::Doc* index, const QString& name);

// The name of the last site that holds pages of the library; empty for
// none.
QString siteNameHoldingLibraryPages(WebEditorXml::Doc* index);

// The theme of an old library page of the site, else of the site's first
// page; empty when neither names one.
QString themeNameOfSite(WebEditorXml::Doc* index, WebEditorXml::Node* site);

// The site's elements among its page entries (any depth) that are pages
// of the library, in document order.
QList<WebEditorXml::Node*> libraryPagesOfSite(WebEditorXml::Doc* index, WebEditorXml::Node* site);

// "domain-<domain uuid>/site-<site uuid>", relative to the domain folder.
QString siteFolderName(WebEditorXml::Doc* index, WebEditorXml::Node* site);

// A cheap fingerprint of the index files (both the plain and compressed
// one): when it changes, a kept copy of the index is stale.
struct IndexStamp {
    QDateTime plainModified, zippedModified;
    qint64 plainSize = -1, zippedSize = -1;
    bool operator==(const IndexStamp&) const = default;
};
IndexStamp indexStamp(const QString& domainPath);

}  // namespace QUiWebDomain
