#pragma once

#include "SearchProviderIndex.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class KRunnerSearchProvider;
class ShellSearchProvider;

// The desktop shells' search providers of the library, on the session
// bus under one name: GNOME Shell's org.gnome.Shell.SearchProvider2 and
// KRunner's org.kde.krunner1. Both search the same index; choosing a
// result asks the application to show the item.
class SearchProviderService : public QObject {
    Q_OBJECT

public:
    static inline const QString ServiceName = QStringLiteral("com.brightkettle.QuindleLibrary2.SearchProvider");
    static inline const QString ShellObjectPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/SearchProvider");
    static inline const QString KRunnerObjectPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/KRunner");
    // The running application, asked to show an item.
    static inline const QString ApplicationService = QStringLiteral("com.brightkettle.QuindleLibrary2");
    static inline const QString ApplicationPath = QStringLiteral("/com/brightkettle/QuindleLibrary2");
    static inline const QString ApplicationInterface =
        QStringLiteral("com.brightkettle.QuindleLibrary2.Application");

    explicit SearchProviderService(QString libraryPath, QObject* parent = nullptr);
    ~SearchProviderService() override;

    // Registers the objects and takes the name; false with the reason.
    bool start(QDBusConnection connection, QString* problem);

    // The index, brought up to date with the library file.
    SearchProviderIndex& index();
    // Asks the application to show the item: over the bus when it runs,
    // else by starting it with the item's address.
    void showItem(const QString& uuidString);
    void showSearch(const QStringList& terms);

private:
    SearchProviderIndex index_;
    QDBusConnection connection_;
    std::unique_ptr<ShellSearchProvider> shell_;
    std::unique_ptr<KRunnerSearchProvider> krunner_;
};
