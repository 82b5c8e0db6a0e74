/*
 * Declares the object whose public slots make up the methods of a D-Bus interface, so their names
 * and parameter types are what callers depend on.
 */
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class SearchProviderService;

// GNOME Shell's search-provider interface over the library's index.
class ShellSearchProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    explicit ShellSearchProvider(SearchProviderService* service);

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList& terms);
    QStringList GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms);
    QList<QVariantMap> GetResultMetas(const QStringList& identifiers);
    void ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp);
    void LaunchSearch(const QStringList& terms, uint timestamp);

private:
    // Not owned, and used by every slot without a null check, so the service must outlive this
    // object.
    SearchProviderService* service_;
};
