#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One running copy of the application per user session. The running copy
// owns the bus name `com.brightkettle.QuindleLibrary2` on the session bus
// and takes the arguments of later launches (files, library URLs) through
// its application object; a later launch hands its arguments over and
// exits instead of opening the library a second time.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static inline const QString ServiceName = QStringLiteral("com.brightkettle.QuindleLibrary2");
    static inline const QString ApplicationPath = QStringLiteral("/com/brightkettle/QuindleLibrary2");
    static inline const QString ApplicationInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Application");
    static inline const QString OpenMethod = QStringLiteral("Open");

    static inline const QString ProcessBarcodeMethod = QStringLiteral("ProcessBarcode");

    using ArgumentsHandler = std::function<void(const QStringList& arguments)>;
    using BarcodeHandler = std::function<void(const QString& string)>;

    // The later launch's side. True when a running copy took `arguments`
    // (the program's arguments without the program name): the caller then
    // exits. False when no copy runs, the bus cannot be reached, or the
    // running copy did not answer; the caller then starts normally.
    // Relative paths are made absolute here, since the running copy works
    // in a folder of its own; options (beginning with "-") are left out.
    static bool handOffToRunningCopy(const QStringList& arguments,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus(), int timeoutMs = 10000);

    // What a later launch hands over: URLs as they are, paths made absolute.
    static QStringList normalizedArguments(const QStringList& arguments);
    // True for an argument that is a URL ("quindlelibrary2:...",
    // "file:///..."), false for a path.
    static bool isURLArgument(const QString& argument);

    // The running copy's side: `handler` receives what later launches hand
    // over, on the main thread.
    explicit SingleInstance(ArgumentsHandler handler, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Exports the application object and claims the bus name. False (with
    // the reason) when the bus is out of reach or another process owns the
    // name; the application then runs without taking hand-offs.
    bool registerAsRunningCopy(QString* error = nullptr);
    bool isRegistered() const { return registered_; }

    // Strings from scanners that run outside the application (a daemon
    // reading a serial or keyboard-like scanner) come in through the
    // application object's ProcessBarcode and go to `handler`.
    void setBarcodeHandler(BarcodeHandler handler) { barcodeHandler_ = std::move(handler); }

    QDBusConnection connection() const { return bus_; }

private:
    friend class SingleInstanceApplicationObject;
    void receive(const QStringList& arguments);
    void receiveBarcode(const QString& string);

    ArgumentsHandler handler_;
    BarcodeHandler barcodeHandler_;
    QDBusConnection bus_;
    QObject* applicationObject_ = nullptr;
    bool registered_ = false;
};
