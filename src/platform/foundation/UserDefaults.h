#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QSettings;

// The user's preferences: values stored in a QSettings file in the XDG
// config folder, over a set of registered defaults that are never stored.
// Values are property-list values (see PropertyList) and keep their types
// across runs.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The application's preferences, in
    // $XDG_CONFIG_HOME/<organisation>/<application>.plist, named after the
    // QCoreApplication's organisation domain (or name) and application
    // name, "brightkettle.com" and "Quindle Library 2" when unset.
    static UserDefaults& standard();
    // Forgets the shared instance so that the next standard() opens the
    // file for the current environment. For tests, which move HOME and the
    // XDG folders; observers of the old instance are disconnected.
    static void resetStandard();

    // Preferences kept in the given file.
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const;

    // Fallback values, merged over the ones registered before. Keys whose
    // effective value changes are announced.
    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    QVariant objectForKey(const QString& key) const { return value(key); }
    bool hasStoredValue(const QString& key) const;

    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    QStringList stringArrayForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;

    // Stores `value`; an invalid QVariant removes the key. A value that is
    // not a property list is refused with a warning (returns false).
    // Storing a value equal to the current one does nothing.
    bool setValue(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value) { setValue(key, value); }
    void setInteger(const QString& key, qint64 value) { setValue(key, value); }
    void setDouble(const QString& key, double value) { setValue(key, value); }
    void removeObjectForKey(const QString& key);

    // Writes pending changes to disk; false (with a warning) when that failed.
    bool synchronize();

    // Calls `callback` whenever the value of `key` changes, for as long as
    // `context` lives (or until the connection is broken).
    QMetaObject::Connection observe(const QString& key, QObject* context, std::function<void()> callback);

signals:
    void valueChanged(const QString& key);

private:
    void emitIfChanged(const QString& key, const QVariant& before);

    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
};
