// The computer's name: the pretty host name from hostnamed when a bus has
// it, else the host name.

#include "ComputerName.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Each file of the program keeps its names to itself (they are built as one).
namespace computernametest {

// hostnamed as far as the library asks it.
class Hostnamed : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)
public:
    explicit Hostnamed(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QString prettyHostname() const { return QStringLiteral("Kitchen\u2019s computer"); }
};

TEST(ComputerNames, PrettyNameFromHostnamedElseTheHostName)
{
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.problem());
    QDBusConnection client = bus.connect(QStringLiteral("computer-name-client"));
    // No hostnamed on the bus: the host name.
    EXPECT_TRUE(ComputerName::prettyHostName(client).isEmpty());
    EXPECT_EQ(ComputerName::current(client), ComputerName::hostName());
    EXPECT_FALSE(ComputerName::hostName().isEmpty());

    QDBusConnection service = bus.connect(QStringLiteral("computer-name-service"));
    QObject object;
    new Hostnamed(&object);
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &object));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.hostname1")));
    // Answered from this thread's event loop: the call is made from another.
    QString name;
    std::atomic<bool> answered = false;
    std::thread asking([&] {
        name = ComputerName::current(client);
        answered = true;
    });
    EXPECT_TRUE(testsupport::eventually([&] { return answered.load(); }, 5000));
    asking.join();
    EXPECT_EQ(name, QStringLiteral("Kitchen\u2019s computer"));
}

}  // namespace computernametest

#include "ComputerNameTest.moc"
