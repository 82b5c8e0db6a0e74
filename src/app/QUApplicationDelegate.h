#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class LibraryDocument;
class UserInterface;

// Runs the launch in its fixed order (the second-copy warning, cleaning the
// caches, the network watch, the library document), opens the per-item
// files handed to the application, and answers the application-wide menu
// validation.
class QUApplicationDelegate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool networkIsUp READ networkIsUp NOTIFY networkIsUpChanged)

public:
    static inline const QString NetworkIsUpAttributeKey = QStringLiteral("networkIsUp");
    static inline const QString BusName = QStringLiteral("com.brightkettle.QuindleLibrary2");

    explicit QUApplicationDelegate(UserInterface* userInterface, QObject* parent = nullptr);
    ~QUApplicationDelegate() override;

    // False when the user chose to quit because another copy runs.
    bool applicationWillFinishLaunching();
    // Ends with the library document open; false when it could not be
    // opened (the user has been told).
    bool applicationDidFinishLaunching();
    void applicationWillTerminate();

    static bool applicationShouldOpenUntitledFile() { return false; }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // An item metadata file handed to the application: shows the item (by
    // the UUID the file carries, else the one it is named by), or looks its
    // number up. False for files that are not ours or unreadable.
    bool openFile(const QString& path);

    // The item with the UUID when the library has it, else a lookup of the
    // catalogue number; nothing with neither.
    void showOrAddMedium(const QString& uuidString, const QString& asin);

    // Menu validation of the delegate's own items.
    static bool validateMenuItem(const QString& action);

    bool networkIsUp() const { return networkIsUp_; }
    void setNetworkIsUp(bool up);

    // One entry per catalogue store: "countryName" and "countryCode".
    QVariantList amazonServersCountriesDictionaries();

    LibraryDocument* document() const { return document_.get(); }
    // Whether another copy of the application runs in this session.
    static bool anotherCopyIsRunning();

signals:
    void networkIsUpChanged(bool up);

private:
    void startCatalogueService();
    void startReachabilityWatch();
    void removeCachesFolder();
    bool newDocument();

    UserInterface* userInterface_;
    std::unique_ptr<LibraryDocument> document_;
    QVariantList countries_;
    bool networkIsUp_ = false;
};
