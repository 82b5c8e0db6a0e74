/*
 * Lets a test plug in an input device described by data files and take it out again. Plugging adds
 * the device, then its ioctl answers and key events, and only then sends the "add" uevent, so that
 * a listener finds the device complete. The sysfs path it answers is what unplugging needs.
 */
#include "InputTestbed.h"

#include "TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

// GLib's headers use "signals" as a name; Qt's keyword is not needed here.
#undef signals
#include <umockdev.h>

namespace {

QByteArray hidData(const QString& file)
{
    return testsupport::dataPath(QStringLiteral("hid/") + file).toLocal8Bit();
}

// Takes over the error and frees it. The caller's pointer is left dangling, so it must be set to
// null before the next GLib call.
void expectNoError(GError* error)
{
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
}

}  // namespace

InputTestbed::InputTestbed() : testbed_(umockdev_testbed_new()) { }

InputTestbed::~InputTestbed()
{
    g_object_unref(testbed_);
}

QString InputTestbed::plug(const QString& name, const QString& node, const QString& events)
{
    GError* error = nullptr;
    const QByteArray description = testsupport::readFile(QString::fromLocal8Bit(hidData(name + ".umockdev")));
    EXPECT_TRUE(umockdev_testbed_add_from_string(testbed_, description.constData(), &error));
    expectNoError(error);
    const QByteArray devNode = ("/dev/input/" + node).toLocal8Bit();
    error = nullptr;
    EXPECT_TRUE(
        umockdev_testbed_load_ioctl(testbed_, devNode.constData(), hidData(name + ".ioctl").constData(), &error));
    expectNoError(error);
    if (!events.isEmpty()) {
        error = nullptr;
        EXPECT_TRUE(
            umockdev_testbed_load_evemu_events(testbed_, devNode.constData(), hidData(events).constData(), &error));
        expectNoError(error);
    }
    // The event node is the description's first record.
    const QString path = QString::fromUtf8(description).section(QLatin1Char('\n'), 0, 0).mid(3);
    // mid(3) has cut the "P: " from the record: "P: /devices/x" becomes "/sys/devices/x".
    const QString sysPath = QStringLiteral("/sys") + path;
    umockdev_testbed_uevent(testbed_, sysPath.toLocal8Bit().constData(), "add");
    return sysPath;
}

void InputTestbed::unplug(const QString& sysPath)
{
    // Announced first, while the device still exists in the testbed to be announced.
    umockdev_testbed_uevent(testbed_, sysPath.toLocal8Bit().constData(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath.toLocal8Bit().constData());
}
