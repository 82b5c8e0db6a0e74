#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace catalogue {

// Which open catalogues the service asks, at which base address, with
// which key. A source without a base address is off.
//
//   openlibrary        https://openlibrary.org                      books
//   openlibrarycovers  https://covers.openlibrary.org               their covers
//   googlebooks        https://www.googleapis.com/books/v1          books (key optional)
//   musicbrainz        https://musicbrainz.org/ws/2                 music
//   coverartarchive    https://coverartarchive.org                  its covers
//   upcitemdb          https://api.upcitemdb.com/prod/trial         everything with a barcode (key optional)
//   openproductsfacts  https://world.openproductsfacts.org          other products
//   ecb                https://www.ecb.europa.eu/stats/eurofxref    exchange rates
class SourceSettings {
public:
    // The names above, in this order.
    static QStringList names();
    static bool isKnownName(const QString& name);
    static QUrl publicBase(const QString& name);

    // Every source at its public address; none when the environment says
    // QL_CATALOGUE_SOURCES_OFFLINE=1 (as every test program does), so that
    // only sources pointed somewhere explicitly are asked.
    static SourceSettings publicDefaults();
    static bool environmentSaysOffline();

    // User defaults of the in-process service.
    static QString urlPreferenceName(const QString& name);  // "QUCatalogueSourceURL_<name>", empty: off
    static QString keyPreferenceName(const QString& name);  // "QUCatalogueSourceKey_<name>"
    static inline const QString offlinePreferenceName = QStringLiteral("QUCatalogueSourcesOffline");
    // Registers the public addresses (none when the environment says
    // offline), empty keys and "not offline" as defaults.
    static void registerUserDefaults();
    // The settings the user defaults hold, after registering their defaults.
    static SourceSettings fromUserDefaults();

    bool isEnabled(const QString& name) const;
    QUrl base(const QString& name) const;
    QString key(const QString& name) const;
    void setBase(const QString& name, const QUrl& base);
    void setKey(const QString& name, const QString& key);
    // Turns every source off.
    void clear();
    // "NAME=URL" (NAME= alone turns the source off) and "NAME=KEY"; false
    // with `problem` for an unknown name or an address that is not http(s).
    bool applyBaseAssignment(const QString& assignment, QString* problem);
    bool applyKeyAssignment(const QString& assignment, QString* problem);
    QStringList enabledNames() const;

private:
    QMap<QString, QUrl> base_;
    QMap<QString, QString> key_;
};

}  // namespace catalogue
