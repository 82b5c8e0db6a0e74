/*
 * Offers the library's search index on the session bus to two desktop search front ends and
 * carries out what they ask for. The constructor makes both providers, start() exports them and
 * takes the service name, and index() checks the library for changes before it hands out the
 * shared index. Opening an item goes to the running application if the bus knows it, else to a
 * newly started one.
 */
#include "SearchProviderService.h"

#include "KRunnerSearchProvider.h"
#include "ShellSearchProvider.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QUuid>

namespace {

// The program the application is started as, beside this one.
const QString ApplicationProgram = QStringLiteral("quindle-library-2");
const QString LibraryScheme = QStringLiteral("quindlelibrary2:");

}  // namespace

// A QDBusConnection cannot be made without a name, so an unopened one fills the member until
// start() sets the real connection.
SearchProviderService::SearchProviderService(QString libraryPath, QObject* parent)
    : QObject(parent), index_(std::move(libraryPath)), connection_(QStringLiteral("unconnected"))
{
    // Qt must know how to marshal this type before a call on an exported object can carry it.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    KRunnerSearchProvider::registerTypes();
    shell_ = std::make_unique<ShellSearchProvider>(this);
    krunner_ = std::make_unique<KRunnerSearchProvider>(this);
}

SearchProviderService::~SearchProviderService() = default;

bool SearchProviderService::start(QDBusConnection connection, QString* problem)
{
    connection_ = connection;
    if (!connection_.isConnected()) {
        *problem = QStringLiteral("no session bus: %1").arg(connection_.lastError().message());
        return false;
    }
    // Reading the library now spares the first search the wait.
    index_.refreshIfChanged();
    if (!connection_.registerObject(ShellObjectPath, shell_.get(), QDBusConnection::ExportAllSlots)
        || !connection_.registerObject(KRunnerObjectPath, krunner_.get(), QDBusConnection::ExportAllSlots)) {
        *problem = QStringLiteral("the provider's objects could not be registered");
        return false;
    }
    // The name comes last: once callers can find the service by it, both objects are there to
    // answer.
    if (!connection_.registerService(ServiceName)) {
        *problem = QStringLiteral("the name %1 could not be taken: %2")
                       .arg(ServiceName, connection_.lastError().message());
        return false;
    }
    return true;
}

SearchProviderIndex& SearchProviderService::index()
{
    index_.refreshIfChanged();
    return index_;
}

void SearchProviderService::showItem(const QString& uuidString)
{
    // Only a UUID goes into the address: nothing the caller sends becomes
    // part of a command line or a path.
    if (QUuid::fromString(uuidString).isNull() || !index().entry(uuidString))
        return;
    const QString address = LibraryScheme + uuidString;
    QDBusConnectionInterface* bus = connection_.interface();
    if (bus && bus->isServiceRegistered(ApplicationService)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(ApplicationService, ApplicationPath, ApplicationInterface,
                                           QStringLiteral("Open"));
        call << QStringList{address};
        // The message is sent without waiting for a reply, so a slow application does not hold up
        // the provider.
        connection_.send(call);
        return;
    }
    // The address travels as one argument with no shell in between, and the started program
    // outlives this one.
    QProcess::startDetached(ApplicationProgram, {address});
}

void SearchProviderService::showSearch(const QStringList& terms)
{
    Q_UNUSED(terms);
    QDBusConnectionInterface* bus = connection_.interface();
    // Nothing is sent to a running application here; only a missing one is started.
    if (bus && bus->isServiceRegistered(ApplicationService))
        return;  // the application is there already
    QProcess::startDetached(ApplicationProgram, {});
}
