/*
 * Picks remote receivers out of the input devices and translates their keys into button codes. The
 * base class reads the device and emits keyEvent, which takeKey() looks up in the shared
 * buttonTable() and passes on as buttonPressed. The same table decides in canListen() whether a
 * device is worth opening.
 */
#include "HidRemote.h"

#include "HidDeviceMonitor.h"
#include "HidLogging.h"
#include "HidTableLines.h"

#include <QFile>

#include <linux/input-event-codes.h>

HidRemote::HidRemote(const HidDeviceDescription& description, QObject* parent) : HidDevice(description, parent)
{
    connect(this, &HidDevice::keyEvent, this, &HidRemote::takeKey);
}

QHash<unsigned int, int> HidRemote::parseButtonTable(const QByteArray& text)
{
    QHash<unsigned int, int> table;
    for (const QList<QByteArray>& fields : HidTableLines::fields(text)) {
        bool ok = false;
        // A line needs exactly two fields; any other count leaves ok false and is skipped below.
        const int button = fields.size() == 2 ? fields.at(1).toInt(&ok) : -1;
        const int code = fields.size() == 2 ? keyCode(QString::fromLatin1(fields.at(0))) : -1;
        if (!ok || button < 0 || code < 0) {
            qCWarning(lcHid).noquote() << "Skipping remote button line" << QString::fromLatin1(fields.join(' '));
            continue;
        }
        // When a key is listed twice, the later line replaces the earlier one.
        table.insert(static_cast<unsigned int>(code), button);
    }
    return table;
}

const QHash<unsigned int, int>& HidRemote::buttonTable()
{
    // Read once, at first use. If the resource cannot be opened the table stays empty for the
    // whole process, and canListen() then refuses every device.
    static const QHash<unsigned int, int> table = [] {
        QFile file(QStringLiteral(":/hid/remote-buttons.txt"));
        return file.open(QIODevice::ReadOnly) ? parseButtonTable(file.readAll()) : QHash<unsigned int, int>();
    }();
    return table;
}

QList<HidDeviceDescription> HidRemote::allRemotes(const QList<HidDeviceDescription>& devices)
{
    QList<HidDeviceDescription> remotes;
    for (const HidDeviceDescription& device : devices) {
        if (device.isRemoteReceiver) {
            remotes.append(device);
            continue;
        }
        // Keyboards are passed over before probing, since one may well have both keys asked for
        // below.
        if (device.isKeyboard)
            continue;
        HidDevice probe(device);
        // Listening first keeps the node open for both hasKey() calls. The probe is a plain
        // HidDevice, so the button table has no say here, and it closes at the end of each round.
        if (probe.startListening() == 0 && probe.hasKey(KEY_MENU) && probe.hasKey(KEY_PLAYPAUSE))
            remotes.append(device);
    }
    return remotes;
}

QList<HidDeviceDescription> HidRemote::allRemotes()
{
    return allRemotes(HidDeviceMonitor::presentDevices());
}

std::unique_ptr<HidRemote> HidRemote::firstRemote()
{
    const QList<HidDeviceDescription> remotes = allRemotes();
    return remotes.isEmpty() ? nullptr : std::make_unique<HidRemote>(remotes.first());
}

bool HidRemote::canListen()
{
    // A receiver that reports none of the buttons could never be used:
    // refuse it rather than listen to nothing.
    const QHash<unsigned int, int>& table = buttonTable();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (hasKey(it.key()))
            return true;
    }
    qCWarning(lcHid).noquote() << "Not opening" << productName() << ": it has none of the remote's buttons";
    return false;
}

void HidRemote::takeKey(unsigned int code, int value)
{
    // A held key repeats with value 2, which is neither a press nor a release.
    if (value == 2)
        return;
    const auto button = buttonTable().constFind(code);
    if (button == buttonTable().constEnd()) {
        qCInfo(lcHid).noquote() << "Unknown button for key" << keyName(code);
        return;
    }
    emit buttonPressed(*button, value != 0);
}
