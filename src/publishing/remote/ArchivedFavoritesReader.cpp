/*
 * Digs FTP sites out of a preferences file: a property list whose "Collections2" entry is itself a
 * keyed archive, holding an array of collections that each hold favourites. read walks those
 * levels by object reference and siteFromFavorite turns one favourite into an FtpSite. Objects of
 * other classes are passed over, while a damaged structure gives up the whole file with nullopt.
 * An empty list therefore means a readable file without usable sites.
 */
#include "ArchivedFavoritesReader.h"

#include "KeyedArchiveReader.h"
#include "PropertyList.h"

namespace {

const QString CollectionsKey = QStringLiteral("Collections2");
// The classes read; their subclasses (network, hosted disk and history
// collections; hosted disk and network favourites) are not sites.
const QString PlainCollection = QStringLiteral("FavoriteCollection");
const QString PlainFavorite = QStringLiteral("Favorite");
// What the file holds in place of a password kept in the keychain.
const QString PasswordInKeychain = QStringLiteral("PasswordInKeychain");

// A limit on what a file may hold, so that a hostile one cannot make us
// keep without end.
constexpr int MaximumFavorites = 10000;

// A text field: empty when absent or nil; false in `ok` when it holds
// something else.
QString textField(KeyedArchiveReader& reader, const QVariantMap& fields, const QString& key, bool* ok)
{
    if (!fields.contains(key))
        return {};
    const QVariant field = fields.value(key);
    // The text may stand in the field itself or, as handled below, behind a reference to another
    // object of the archive.
    if (field.typeId() == QMetaType::QString)
        return field.toString();
    const std::optional<quint64> uid = reader.reference(fields, key, false);
    const std::optional<QVariant> value = uid ? reader.value(*uid) : std::nullopt;
    if (!value || (!value->isNull() && value->typeId() != QMetaType::QString)) {
        // Recorded in the reader as well as in `ok`, because read tells a damaged favourite from
        // one merely without a server by the reader's error.
        reader.fail(QStringLiteral("the field %1 holds no text").arg(key));
        *ok = false;
        return {};
    }
    return value->toString();
}

std::optional<FtpSite> siteFromFavorite(KeyedArchiveReader& reader, const QVariantMap& favorite)
{
    bool ok = true;
    FtpSite site;
    site.fromFtpProgram = true;
    site.label = textField(reader, favorite, QStringLiteral("nickname"), &ok).trimmed();
    site.server = textField(reader, favorite, QStringLiteral("server"), &ok).trimmed();
    site.account = textField(reader, favorite, QStringLiteral("username"), &ok);
    site.path = textField(reader, favorite, QStringLiteral("initialRemotePath"), &ok);
    const QString password = textField(reader, favorite, QStringLiteral("password"), &ok);
    const QString protocol = textField(reader, favorite, QStringLiteral("protocol"), &ok);
    // One check serves all the fields above: textField sets `ok` to false and does not set it
    // back.
    if (!ok)
        return std::nullopt;
    // The marker is not a password, so the site's field is left as it was.
    if (password != PasswordInKeychain)
        site.ftpProgramPassword = password;
    // Any other protocol text, or none, leaves scheme and security at the defaults of FtpSite.
    if (protocol == QLatin1String("FTPTLS")) {
        site.security = RemoteServer::Security::ExplicitTls;
    } else if (protocol == QLatin1String("FTPSSL")) {
        site.scheme = QStringLiteral("ftps");
        site.security = RemoteServer::Security::ImplicitTls;
    } else if (protocol == QLatin1String("SFTP")) {
        site.scheme = QStringLiteral("sftp");
    }
    // 0 or less: the port that goes with the protocol.
    const qint64 port = reader.integer(favorite, QStringLiteral("port"), 0);
    // 65535 is kept, while 70000 and -1 both become 0.
    site.port = port > 0 && port < 65536 ? int(port) : 0;
    site.passive = reader.boolean(favorite, QStringLiteral("passiveModeEnabled"), true);
    // No reader error is set here, so read skips this favourite and goes on with the next.
    if (site.server.isEmpty())
        return std::nullopt;
    return site;
}

}  // namespace

std::optional<QList<FtpSite>> ArchivedFavoritesReader::read(const QByteArray& preferences)
{
    const std::optional<QVariant> file = PropertyList::read(preferences);
    if (!file || file->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant archive = file->toMap().value(CollectionsKey);
    if (archive.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    KeyedArchiveReader reader;
    if (!reader.open(archive.toByteArray()))
        return std::nullopt;
    const std::optional<quint64> root = reader.top(QStringLiteral("root"));
    const std::optional<QList<quint64>> collections = root ? reader.arrayItems(*root) : std::nullopt;
    if (!collections)
        return std::nullopt;
    QList<FtpSite> sites;
    for (const quint64 collection : *collections) {
        QString className;
        const std::optional<QVariantMap> fields = reader.object(collection, &className);
        if (!fields)
            return std::nullopt;
        // Collections are not searched recursively: one lying inside another's contents fails the
        // favourite class test below.
        if (className != PlainCollection || !fields->contains(QStringLiteral("contents")))
            continue;
        const std::optional<quint64> contents = reader.reference(*fields, QStringLiteral("contents"), true);
        // Reference 0 is the archive's nil, so an empty optional here means either nil contents or
        // contents that cannot be read; the next two checks part them.
        const std::optional<QList<quint64>> favorites = contents && *contents != 0 ? reader.arrayItems(*contents)
                                                                                   : std::optional<QList<quint64>>();
        // Nil contents are an empty collection, not damage.
        if (contents && *contents == 0)
            continue;
        if (!favorites)
            return std::nullopt;
        for (const quint64 favorite : *favorites) {
            // Reuses `className`, which from here on names the favourite's class and no longer the
            // collection's.
            const std::optional<QVariantMap> item = reader.object(favorite, &className);
            if (!item)
                return std::nullopt;
            if (className != PlainFavorite)
                continue;
            const std::optional<FtpSite> site = siteFromFavorite(reader, *item);
            // Checked before the site is used, since a reader failure and a missing server both
            // come back as nullopt.
            if (!reader.error().isNull())
                return std::nullopt;
            if (site)
                sites.append(*site);
            // Counts the sites kept, not the favourites seen; at the limit the sites gathered so
            // far are returned as a normal result.
            if (sites.size() >= MaximumFavorites)
                return sites;
        }
    }
    return sites;
}
