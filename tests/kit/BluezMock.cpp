/*
 * Runs python-dbusmock's bluez5 template as a child process in place of bluetoothd, on the bus
 * held by bus_. start() has to succeed before the other methods are of use, as they all send over
 * the connection it opens. Adapters, devices, properties and recorded calls go through mockCall()
 * to the child, while callAgent() and openSerialConnection() act as bluetoothd and call the
 * program under test. Failures to start leave their reason in problem_; later ones show only in
 * what a method returns.
 */
#include "BluezMock.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// An upper limit, not a delay: both the start and callAgent() go on as soon as they have what they
// wait for.
constexpr int StartTimeoutMs = 30000;
const QString BluezService = QStringLiteral("org.bluez");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString BluezMockInterface = QStringLiteral("org.bluez.Mock");

}  // namespace

// Without a running bus nothing is started, even for Start::Now, and the bus's own reason is kept.
// With any other value the caller calls start() itself later.
BluezMock::BluezMock(Start when)
{
    if (!bus_.isRunning()) {
        problem_ = bus_.problem();
        return;
    }
    if (when == Start::Now)
        start();
}

bool BluezMock::start()
{
    // A second call starts no second process. It gives true after a successful start, and false
    // while a process is there that never got its name.
    if (running_ || process_.state() != QProcess::NotRunning)
        return running_;
    if (!bus_.isRunning())
        return false;
    // The wait below needs an event loop: without an application object
    // the loop has nothing to dispatch with, so it would spin for ever.
    if (!QCoreApplication::instance()) {
        problem_ = QStringLiteral("bluetoothd's stand-in needs an application object to start");
        return false;
    }
    connection_ = bus_.connect(QStringLiteral("ql-bluez-mock-driver"));
    // The child gets a copy of this environment with the system bus address replaced, so that its
    // --system option leads to the test's bus and not to the machine's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_.address());
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // Debian's own interpreter: the module comes from its package.
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                    QStringLiteral("--template"), QStringLiteral("bluez5")});
    if (!process_.waitForStarted()) {
        problem_ = QStringLiteral("could not run python3-dbusmock: ") + process_.errorString();
        return false;
    }
    // Ready once it owns its name on the bus.
    QDBusServiceWatcher watcher(BluezService, connection_, QDBusServiceWatcher::WatchForRegistration);
    // The loop ends when the name appears, when the process exits early or when the time is up,
    // whichever comes first.
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(StartTimeoutMs, &loop, &QEventLoop::quit);
    // Asked only once the watcher is in place: a name taken before that would bring no signal, and
    // the loop would wait out its whole time limit.
    if (!connection_.interface()->isServiceRegistered(BluezService))
        loop.exec();
    // The loop does not tell what ended it, so the bus is asked again.
    running_ = connection_.interface()->isServiceRegistered(BluezService);
    if (!running_)
        problem_ = QStringLiteral("python3-dbusmock's bluez5 template did not start (package python3-dbusmock)");
    return running_;
}

BluezMock::~BluezMock()
{
    // Done in the destructor's body, which runs before the members are destroyed, so the bus is
    // still there while the process is stopped.
    stopProcess(process_);
}

// Blocks until the reply comes. A failure is returned as an error message, so callers look at the
// reply's type. For the two template helpers the given path is not used.
QDBusMessage BluezMock::mockCall(const QString& path, const QString& method, const QVariantList& arguments) const
{
    // The template's own helpers (adapters, devices) are on its main object;
    // dbusmock's (properties, methods, calls) on every object.
    const bool templateHelper = method == QLatin1String("AddAdapter") || method == QLatin1String("AddDevice");
    QDBusMessage call = QDBusMessage::createMethodCall(BluezService, templateHelper ? QStringLiteral("/") : path,
                                                       templateHelper ? BluezMockInterface : MockInterface, method);
    call.setArguments(arguments);
    return connection_.call(call);
}

// Returns the new adapter's object path, or an empty string if the mock refused.
QString BluezMock::addAdapter(const QString& name)
{
    const QDBusMessage reply =
        mockCall(QStringLiteral("/"), QStringLiteral("AddAdapter"), {name, QStringLiteral("ql-test")});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    const QString path = reply.arguments().value(0).toString();
    // The template's discovery reads a filter property its adapters lack:
    // here discovery only says that it runs, as bluetoothd's does.
    for (const bool start : {true, false}) {
        // Python source that the mock runs as the method's body, with self as the adapter.
        // Starting sets Discovering to True, stopping sets it to False.
        const QString code =
            QStringLiteral("self.UpdateProperties('org.bluez.Adapter1', {'Discovering': dbus.Boolean(%1)})\n")
                .arg(start ? QStringLiteral("True") : QStringLiteral("False"));
        // The two empty strings are the signatures: the method takes no arguments and returns
        // nothing.
        mockCall(path, QStringLiteral("AddMethod"),
                 {QStringLiteral("org.bluez.Adapter1"),
                  start ? QStringLiteral("StartDiscovery") : QStringLiteral("StopDiscovery"), QString(), QString(),
                  code});
    }
    return path;
}

QString BluezMock::addDevice(const QString& address, const QString& name, quint32 classOfDevice, const QString& adapter)
{
    const QDBusMessage reply = mockCall(QStringLiteral("/"), QStringLiteral("AddDevice"), {adapter, address, name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    const QString path = reply.arguments().value(0).toString();
    // AddDevice has no argument for the class, so it is set in a second step. As a quint32 it
    // travels as the unsigned 32-bit type that BlueZ gives this property.
    updateProperties(path, QStringLiteral("org.bluez.Device1"), {{QStringLiteral("Class"), classOfDevice}});
    return path;
}

bool BluezMock::updateProperties(const QString& path, const QString& interface, const QVariantMap& properties)
{
    return mockCall(path, QStringLiteral("UpdateProperties"), {interface, properties}).type()
        == QDBusMessage::ReplyMessage;
}

// An empty error name makes pairing succeed and sets Paired. Any other makes Pair fail with that
// D-Bus error, so "org.bluez.Error.AuthenticationFailed" reaches the caller of Pair under just
// that name.
bool BluezMock::setPairAnswer(const QString& devicePath, const QString& errorName)
{
    // The template's own Pair makes the device a phone; a scanner stays one.
    const QString code = errorName.isEmpty()
        ? QStringLiteral("self.paired = True\n"
                         "self.UpdateProperties('org.bluez.Device1', {'Paired': dbus.Boolean(True)})\n")
        : QStringLiteral("raise dbus.exceptions.DBusException('refused', name='%1')\n").arg(errorName);
    return mockCall(devicePath, QStringLiteral("AddMethod"),
                    {QStringLiteral("org.bluez.Device1"), QStringLiteral("Pair"), QString(), QString(), code})
               .type()
        == QDBusMessage::ReplyMessage;
}

// Gives the arguments of each recorded call to the method, one list a call. An empty result means
// either no calls or a failed request.
QList<QVariantList> BluezMock::methodCalls(const QString& path, const QString& method) const
{
    QList<QVariantList> calls;
    const QDBusMessage reply = mockCall(path, QStringLiteral("GetMethodCalls"), {method});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    // a(tav): a time stamp and the arguments of each call.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        quint64 stamp = 0;
        QVariantList arguments;
        list.beginStructure();
        // The stamp is not used, but values can only be read in order, so it must be taken out
        // before the arguments.
        list >> stamp;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            arguments.append(value.variant());
        }
        list.endArray();
        list.endStructure();
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}

// Lets a test count from here on: methodCalls() for this object then shows only later calls.
void BluezMock::clearCalls(const QString& path)
{
    mockCall(path, QStringLiteral("ClearCalls"), {});
}

QDBusMessage BluezMock::callAgent(const QString& destination, const QString& method, const QVariantList& arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(destination, QStringLiteral("/org/quindle/library/bluetooth/agent"),
                                       QStringLiteral("org.bluez.Agent1"), method);
    call.setArguments(arguments);
    // Not a blocking call, which would keep an agent living in this same thread from ever
    // answering.
    QDBusPendingCall pending = connection_.asyncCall(call);
    eventually([&] { return pending.isFinished(); }, StartTimeoutMs);
    // If the time ran out, this is a message of type InvalidMessage, not an agent's error.
    return pending.reply();
}

// Hands one end of a socket pair to the profile, as bluetoothd does with a new connection, and
// returns the other. The caller owns the returned descriptor and must close it; -1 means failure.
int BluezMock::openSerialConnection(const QString& destination, const QString& profilePath, const QString& devicePath)
{
    int pair[2];
    // Close-on-exec keeps both ends out of programs started later, whose copies would hold the
    // connection open after the test closed its end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(destination, profilePath, QStringLiteral("org.bluez.Profile1"),
                                                       QStringLiteral("NewConnection"));
    // NewConnection takes the device, the descriptor and a map of options, in this order; the map
    // is sent empty.
    call << QVariant::fromValue(QDBusObjectPath(devicePath)) << QVariant::fromValue(QDBusUnixFileDescriptor(pair[1]))
         << QVariantMap{};
    // Sent, not waited for: the other side may be this very thread.
    const bool sent = connection_.send(call);
    // The message holds its own copy of the descriptor.
    ::close(pair[1]);
    if (!sent) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

}  // namespace testsupport
