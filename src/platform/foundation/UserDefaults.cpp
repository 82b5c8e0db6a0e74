/*
 * Answers preference lookups from a property-list file handled by QSettings, falling back to
 * registered defaults held in memory. A write is normalised, compared with the stored value,
 * stored, and then announced if the effective value, the one a lookup returns, is different. One
 * mutex guards the settings and the defaults. It is not recursive, so methods release it before
 * they call value() or emit a signal. The shared instance is created on first use and writes its
 * changes when it is destroyed.
 */
#include "UserDefaults.h"

#include "FoundationLogging.h"
#include "PropertyList.h"
#include "VariantValues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace {

const char kDefaultOrganisation[] = "brightkettle.com";
const char kDefaultApplication[] = "Quindle Library 2";

// The file is one property list (binary) holding every key, so values keep
// their types, nested dictionaries and lists included.
bool readPlistSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    // An empty file counts as an empty set of preferences, not as an error. Any other content must
    // be a property list whose root is a dictionary.
    const QByteArray data = device.readAll();
    if (data.isEmpty())
        return true;
    Error error;
    const std::optional<QVariant> value = PropertyList::read(data, &error);
    if (!value || value->metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap stored = value->toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool writePlistSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    QVariantMap values;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values.insert(it.key(), it.value());
    Error error;
    const std::optional<QByteArray> data = PropertyList::writeBinary(values, &error);
    if (!data) {
        qCWarning(lcFoundation) << "User defaults could not be written:" << error;
        return false;
    }
    // A short write counts as a failure, which QSettings then reports through its status.
    return device.write(*data) == data->size();
}

QSettings::Format plistSettingsFormat()
{
    // Registered once per process through the static: each call of registerFormat() takes another
    // of the limited number of custom formats.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("plist"), readPlistSettings, writePlistSettings);
    return format;
}

QString standardFilePath()
{
    QString organisation;
    QString application;
    if (QCoreApplication::instance()) {
        organisation = QCoreApplication::organizationDomain();
        if (organisation.isEmpty())
            organisation = QCoreApplication::organizationName();
        if (!organisation.isEmpty())
            application = QCoreApplication::applicationName();
    }
    // The two names are used as a pair or not at all. Without an organisation the application name
    // is not even asked for, and both parts come from the built-in constants.
    if (organisation.isEmpty() || application.isEmpty()) {
        organisation = QString::fromUtf8(kDefaultOrganisation);
        application = QString::fromUtf8(kDefaultApplication);
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application + QStringLiteral(".plist");
}

// A file that cannot be read would be overwritten by the next save; move
// it aside so nothing is lost, and start from the registered defaults.
void setAsideIfUnreadable(const QString& path)
{
    // A missing or empty file is a fresh start, as in readPlistSettings(), and needs no copy.
    if (!QFileInfo::exists(path) || QFileInfo(path).size() == 0)
        return;
    Error error;
    const std::optional<QVariant> value = PropertyList::readFile(path, &error);
    if (value && value->metaType().id() == QMetaType::QVariantMap)
        return;
    // The UTC time down to the millisecond gives each damaged file its own name, which matters
    // because QFile::rename() does not overwrite an existing file.
    const QString aside = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    if (QFile::rename(path, aside))
        qCWarning(lcFoundation).noquote() << "User defaults in" << path << "could not be read; moved to" << aside;
    else
        qCWarning(lcFoundation).noquote()
            << "User defaults in" << path << "could not be read and could not be moved aside";
}

bool isTrueString(const QString& text)
{
    // Surrounding blanks and case are ignored: " Yes ", "TRUE", "1" and "0.5" are true, while
    // "no", "0", "on" and an empty text are false.
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    return ok && number != 0;
}

// Guards only the pointer below; the object it points to has its own mutex.
QMutex standardMutex;
UserDefaults* standardInstance = nullptr;

}  // namespace

UserDefaults& UserDefaults::standard()
{
    QMutexLocker lock(&standardMutex);
    if (!standardInstance) {
        standardInstance = new UserDefaults(standardFilePath());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The first caller may be on any thread. The move is made here because a QObject can
            // only be pushed away from the thread it currently lives in, and that is the creating
            // one.
            standardInstance->moveToThread(app->thread());
            // Changes made just before quitting still reach the disk.
            static const bool flushAtExit = [] {
                // Runs when the application object is destroyed and deletes the instance, whose
                // destructor saves. The static keeps it to one registration even when the instance
                // is recreated after a reset.
                qAddPostRoutine(&UserDefaults::resetStandard);
                return true;
            }();
            Q_UNUSED(flushAtExit);
        }
    }
    return *standardInstance;
}

void UserDefaults::resetStandard()
{
    UserDefaults* old = nullptr;
    {
        // The pointer is detached under the lock but deleted outside it, so other threads calling
        // standard() do not wait for the file to be written. References obtained earlier from
        // standard() must not be used after this.
        QMutexLocker lock(&standardMutex);
        old = standardInstance;
        standardInstance = nullptr;
    }
    delete old;
}

UserDefaults::UserDefaults(const QString& filePath, QObject* parent) : QObject(parent)
{
    // The order matters: the folder has to exist for saving, and a damaged file must be out of the
    // way before QSettings opens the path. The settings object has both a parent and a unique_ptr;
    // the member is destroyed first and detaches itself from the parent, so it is deleted once.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    setAsideIfUnreadable(filePath);
    // A child, so it follows us to the main thread and syncs there.
    settings_ = std::make_unique<QSettings>(filePath, plistSettingsFormat(), this);
}

UserDefaults::~UserDefaults()
{
    synchronize();
}

QString UserDefaults::filePath() const
{
    QMutexLocker lock(&mutex_);
    return settings_->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    // Effective values are noted before the merge, outside the lock because value() takes it. A
    // key with a stored value reads the same before and after, so its new default is not
    // announced.
    QVariantMap before;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        before.insert(it.key(), value(it.key()));
    {
        QMutexLocker lock(&mutex_);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            registered_.insert(it.key(), it.value());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        emitIfChanged(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&mutex_);
    return registered_;
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    // Only an invalid result falls through to the defaults; a stored false, 0 or empty string
    // still wins over a registered value.
    QVariant stored = settings_->value(key);
    if (stored.isValid())
        return stored;
    return registered_.value(key);
}

bool UserDefaults::hasStoredValue(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    return settings_->contains(key);
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = value(key);
    // Text follows isTrueString(), numbers are true unless zero, and a missing key or any other
    // type gives false.
    if (v.metaType().id() == QMetaType::QString)
        return isTrueString(v.toString());
    return VariantValues::isNumber(v) && v.toDouble() != 0;
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const QString text = v.toString().trimmed();
        // Whole numbers are parsed directly, since a double would lose digits beyond 2^53. Other
        // text goes through a double and loses its fraction: "42" gives 42, "3.7" gives 3, and
        // "abc" gives 0.
        const qint64 number = text.toLongLong(&ok);
        return ok ? number : static_cast<qint64>(text.toDouble());
    }
    // Cast explicitly because QVariant rounds when it converts a double to an integer: 2.7 gives 2
    // here, not 3, matching the treatment of text.
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float)
        return static_cast<qint64>(v.toDouble());
    return VariantValues::isNumber(v) ? v.toLongLong() : 0;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return VariantValues::isNumber(v) ? v.toDouble() : 0.0;
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QString)
        return v.toString();
    // Numbers are turned into text, but a bool gives an empty string rather than "true" or
    // "false".
    if (VariantValues::isNumber(v) && v.metaType().id() != QMetaType::Bool)
        return v.toString();
    return {};
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const
{
    const QVariantList list = arrayForKey(key);
    QStringList strings;
    for (const QVariant& item : list) {
        // A single item that is not a string makes the whole result empty; no partial list is
        // returned.
        if (item.metaType().id() != QMetaType::QString)
            return {};
        strings.append(item.toString());
    }
    return strings;
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = value(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QVariantMap || v.metaType().id() == QMetaType::QVariantHash)
        return v.toMap();
    return {};
}

bool UserDefaults::setValue(const QString& key, const QVariant& newValue)
{
    if (!newValue.isValid()) {
        removeObjectForKey(key);
        return true;
    }
    Error error;
    // Stored in the form it will have after the next start, so that what
    // callers read back does not depend on whether the file was reloaded.
    const std::optional<QVariant> normalized = PropertyList::normalized(newValue, &error);
    if (!normalized) {
        qCWarning(lcFoundation).noquote() << "User default" << key << "not stored:" << error.plainDescription();
        return false;
    }
    // The effective value, which may come from the defaults. With a default of 5 and nothing
    // stored, storing 5 writes the key but announces nothing, as readers still see 5.
    const QVariant before = value(key);
    {
        QMutexLocker lock(&mutex_);
        // Compared with the stored value alone, so a value equal to the default is still written
        // and survives a later change of that default.
        const QVariant stored = settings_->value(key);
        if (stored.isValid() && stored == *normalized)
            return true;
        settings_->setValue(key, *normalized);
    }
    emitIfChanged(key, before);
    return true;
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    // After removal the default shows through: with 7 stored over a default of 5 the change is
    // announced, with 5 stored over 5 it is not.
    const QVariant before = value(key);
    {
        QMutexLocker lock(&mutex_);
        if (!settings_->contains(key))
            return;
        settings_->remove(key);
    }
    emitIfChanged(key, before);
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&mutex_);
    // Besides writing, sync() takes in changes other processes made to the file; no valueChanged
    // is emitted for those.
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        qCWarning(lcFoundation).noquote() << "User defaults could not be saved to" << settings_->fileName();
        return false;
    }
    return true;
}

QMetaObject::Connection UserDefaults::observe(const QString& key, QObject* context, std::function<void()> callback)
{
    // With the context as receiver, the connection ends when it is destroyed, and a change made on
    // another thread reaches the callback through the context's event loop.
    return connect(this, &UserDefaults::valueChanged, context,
                   [key, callback = std::move(callback)](const QString& changed) {
                       if (changed == key)
                           callback();
                   });
}

void UserDefaults::emitIfChanged(const QString& key, const QVariant& before)
{
    // Must be called without the mutex held, since value() locks it. Emitting unlocked also lets
    // observers read or set preferences from their callbacks.
    const QVariant after = value(key);
    if (before.isValid() != after.isValid() || before != after)
        emit valueChanged(key);
}
