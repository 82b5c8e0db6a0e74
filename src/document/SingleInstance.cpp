/*
 * Lets a later launch pass its arguments over the session bus to a copy already running. The later
 * launch calls handOffToRunningCopy, which cleans the arguments and waits for a reply; the running
 * copy has registered an object and a service name through registerAsRunningCopy. Calls arriving
 * at that object go to the owner, which queues them for its handlers.
 */
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

// The object at the application path; its one scriptable slot is the
// hand-off entry.
class SingleInstanceApplicationObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brightkettle.QuindleLibrary2.Application")

public:
    // The owner is also the parent, so this object cannot outlive the pointer it calls through.
    explicit SingleInstanceApplicationObject(SingleInstance* owner) : QObject(owner), owner_(owner) { }

public slots:
    Q_SCRIPTABLE void Open(const QStringList& arguments) { owner_->receive(arguments); }
    Q_SCRIPTABLE void ProcessBarcode(const QString& string) { owner_->receiveBarcode(string); }

private:
    SingleInstance* owner_;
};

// The pattern is anchored at the start, so "/tmp/a:b" is a path, while "file:/tmp/a" is a URL.
bool SingleInstance::isURLArgument(const QString& argument)
{
    // A scheme of two or more characters followed by a colon; a single
    // letter is more likely a drive-like path than a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(argument).hasMatch() && QUrl(argument).isValid();
}

QStringList SingleInstance::normalizedArguments(const QStringList& arguments)
{
    QStringList normalized;
    for (const QString& argument : arguments) {
        // Options concern the launch itself and are not handed on; a lone "-" is dropped too.
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        if (isURLArgument(argument))
            normalized.append(argument);
        else
            normalized.append(QFileInfo(argument).absoluteFilePath());
    }
    return normalized;
}

bool SingleInstance::handOffToRunningCopy(const QStringList& arguments, const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(ServiceName);
    if (!owned.isValid() || !owned.value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ApplicationPath, ApplicationInterface, OpenMethod);
    // Keeps the bus from starting a program for the name if its owner quits after the check above.
    call.setAutoStartService(false);
    call << normalizedArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    // An error or a timeout arrives as another message type and gives false, as when no copy runs.
    return reply.type() == QDBusMessage::ReplyMessage;
}

SingleInstance::SingleInstance(ArgumentsHandler handler, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), bus_(bus)
{
}

SingleInstance::~SingleInstance()
{
    // A failed registration has already withdrawn its object, so there is something to undo here
    // only after a complete one.
    if (registered_) {
        bus_.unregisterService(ServiceName);
        bus_.unregisterObject(ApplicationPath);
    }
}

bool SingleInstance::registerAsRunningCopy(QString* error)
{
    if (registered_)
        return true;
    if (!bus_.isConnected()) {
        if (error)
            *error = bus_.lastError().message().isEmpty() ? QStringLiteral("The session bus cannot be reached.")
                                                          : bus_.lastError().message();
        return false;
    }
    if (!applicationObject_)
        applicationObject_ = new SingleInstanceApplicationObject(this);
    // The object goes up before the name, because a later launch may call as soon as it sees the
    // name.
    if (!bus_.registerObject(ApplicationPath, applicationObject_, QDBusConnection::ExportScriptableSlots)) {
        if (error)
            *error = QStringLiteral("Another object is registered at %1.").arg(ApplicationPath);
        return false;
    }
    if (!bus_.registerService(ServiceName)) {
        // Withdrawn so that object and name are registered together or not at all, and a later
        // attempt can start over.
        bus_.unregisterObject(ApplicationPath);
        if (error)
            *error = QStringLiteral("Another process owns %1.").arg(ServiceName);
        return false;
    }
    registered_ = true;
    return true;
}

void SingleInstance::receive(const QStringList& arguments)
{
    // Answer the later launch first, so it can exit while the arguments
    // are being opened.
    QMetaObject::invokeMethod(
        this,
        [this, arguments] {
            if (handler_)
                handler_(arguments);
        },
        Qt::QueuedConnection);
}

void SingleInstance::receiveBarcode(const QString& string)
{
    // Queued for the same reason as in receive. The handler is read when the call runs, so one set
    // in the meantime still gets the barcode.
    QMetaObject::invokeMethod(
        this,
        [this, string] {
            if (barcodeHandler_)
                barcodeHandler_(string);
        },
        Qt::QueuedConnection);
}

#include "SingleInstance.moc"
