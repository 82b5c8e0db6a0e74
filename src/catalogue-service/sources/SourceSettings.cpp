/*
 * Keeps a base address and a key for each source name, filled from the public table, the user
 * defaults or NAME=VALUE assignments. kSources is the one list of names, and the preferences, the
 * assignments and the order of enabledNames all follow it. A new object has every source off.
 * setBase stores what it is given, and isEnabled decides at each reading whether that is a usable
 * web address, so base() gives an empty address for a source that is off.
 */
#include "SourceSettings.h"

#include "UserDefaults.h"

#include <QVariantMap>

namespace catalogue {

namespace {

struct Known {
    const char* name;
    const char* base;
};

// Names must be lower case here, because assignments are lower-cased before they are compared. A
// row added here gets its preferences and public default without further code.
constexpr Known kSources[] = {
    {"openlibrary", "https://openlibrary.org"},
    {"openlibrarycovers", "https://covers.openlibrary.org"},
    {"googlebooks", "https://www.googleapis.com/books/v1"},
    {"musicbrainz", "https://musicbrainz.org/ws/2"},
    {"coverartarchive", "https://coverartarchive.org"},
    {"upcitemdb", "https://api.upcitemdb.com/prod/trial"},
    {"openproductsfacts", "https://world.openproductsfacts.org"},
    {"ecb", "https://www.ecb.europa.eu/stats/eurofxref"},
};

bool isWebAddress(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// "NAME=VALUE" split at the first "=", the name lower-cased.
bool splitAssignment(const QString& assignment, QString* name, QString* value, QString* problem)
{
    // Only the first "=" splits, so a key may contain more of them: "googlebooks=ab=cd" gives the
    // key "ab=cd".
    const qsizetype equals = assignment.indexOf(u'=');
    // Covers both a missing "=" (-1) and an empty name (0).
    if (equals <= 0) {
        if (problem)
            *problem = QStringLiteral("\"%1\" is not NAME=VALUE").arg(assignment);
        return false;
    }
    *name = assignment.left(equals).trimmed().toLower();
    *value = assignment.mid(equals + 1).trimmed();
    // `name` and `value` are already written at this point, so callers use them only after true.
    // `problem` may be null.
    if (!SourceSettings::isKnownName(*name)) {
        if (problem)
            *problem = QStringLiteral("no source is named \"%1\" (known: %2)")
                           .arg(*name, SourceSettings::names().join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

}  // namespace

QStringList SourceSettings::names()
{
    QStringList result;
    for (const Known& known : kSources)
        result.append(QString::fromLatin1(known.name));
    return result;
}

bool SourceSettings::isKnownName(const QString& name)
{
    return names().contains(name);
}

// An unknown name gives an empty address, which setBase takes as "off".
QUrl SourceSettings::publicBase(const QString& name)
{
    for (const Known& known : kSources) {
        if (name == QLatin1String(known.name))
            return QUrl(QString::fromLatin1(known.base));
    }
    return {};
}

bool SourceSettings::environmentSaysOffline()
{
    // An unset or non-numeric variable reads as 0, so "true" or "yes" does not switch the sources
    // off; only the number 1 does.
    return qEnvironmentVariableIntValue("QL_CATALOGUE_SOURCES_OFFLINE") == 1;
}

SourceSettings SourceSettings::publicDefaults()
{
    SourceSettings settings;
    if (environmentSaysOffline())
        return settings;
    for (const QString& name : names())
        settings.setBase(name, publicBase(name));
    return settings;
}

QString SourceSettings::urlPreferenceName(const QString& name)
{
    return QStringLiteral("QUCatalogueSourceURL_") + name;
}

QString SourceSettings::keyPreferenceName(const QString& name)
{
    return QStringLiteral("QUCatalogueSourceKey_") + name;
}

void SourceSettings::registerUserDefaults()
{
    const bool offline = environmentSaysOffline();
    QVariantMap defaults;
    for (const QString& name : names()) {
        // Offline registers an empty address instead of leaving the entry out; fromUserDefaults
        // reads that as a source that is off.
        defaults.insert(urlPreferenceName(name), offline ? QString() : publicBase(name).toString());
        defaults.insert(keyPreferenceName(name), QString());
    }
    defaults.insert(offlinePreferenceName, false);
    UserDefaults::standard().registerDefaults(defaults);
}

SourceSettings SourceSettings::fromUserDefaults()
{
    registerUserDefaults();
    const UserDefaults& defaults = UserDefaults::standard();
    SourceSettings settings;
    // The offline preference overrides all addresses: neither these nor the keys are read.
    if (defaults.boolForKey(offlinePreferenceName))
        return settings;
    for (const QString& name : names()) {
        const QUrl base(defaults.stringForKey(urlPreferenceName(name)).trimmed());
        // An empty or unusable address is passed over, which leaves the source off, as `settings`
        // started out empty.
        if (isWebAddress(base))
            settings.setBase(name, base);
        settings.setKey(name, defaults.stringForKey(keyPreferenceName(name)).trimmed());
    }
    return settings;
}

bool SourceSettings::isEnabled(const QString& name) const
{
    return isWebAddress(base_.value(name));
}

QUrl SourceSettings::base(const QString& name) const
{
    return isEnabled(name) ? base_.value(name) : QUrl();
}

QString SourceSettings::key(const QString& name) const
{
    return key_.value(name);
}

void SourceSettings::setBase(const QString& name, const QUrl& base)
{
    // An empty address removes the entry, so the map holds no empty ones.
    if (base.isEmpty())
        base_.remove(name);
    else
        base_.insert(name, base);
}

void SourceSettings::setKey(const QString& name, const QString& key)
{
    if (key.isEmpty())
        key_.remove(name);
    else
        key_.insert(name, key);
}

void SourceSettings::clear()
{
    // The keys stay, so a source given an address afterwards still has its key.
    base_.clear();
}

bool SourceSettings::applyBaseAssignment(const QString& assignment, QString* problem)
{
    QString name;
    QString value;
    if (!splitAssignment(assignment, &name, &value, problem))
        return false;
    // Strict parsing refuses a malformed address, such as one with a space in the host, where the
    // tolerant mode might repair it.
    const QUrl base(value, QUrl::StrictMode);
    // An empty value passes on purpose: "ecb=" turns that source off. On a refusal the settings
    // are left as they were.
    if (!value.isEmpty() && !isWebAddress(base)) {
        if (problem)
            *problem = QStringLiteral("\"%1\" is not an http or https address").arg(value);
        return false;
    }
    setBase(name, value.isEmpty() ? QUrl() : base);
    return true;
}

bool SourceSettings::applyKeyAssignment(const QString& assignment, QString* problem)
{
    QString name;
    QString value;
    if (!splitAssignment(assignment, &name, &value, problem))
        return false;
    // An empty value removes the key. A key can be set for a source that is off; it does not turn
    // it on.
    setKey(name, value);
    return true;
}

QStringList SourceSettings::enabledNames() const
{
    QStringList result;
    // Going through names() gives the order of kSources; base_ itself is sorted by name.
    for (const QString& name : names()) {
        if (isEnabled(name))
            result.append(name);
    }
    return result;
}

}  // namespace catalogue
