/*
 * Opens an evdev node, hands it to libevdev and turns its key events into signals.
 * startListening() opens the node, asks canListen(), grabs if wanted and only then attaches the
 * notifier, whose activations run readEvents(). Once evdev_ is set, stopping, a refused start, a
 * failed read and destruction all end in closeDevice(), which resets the state so that listening
 * can start again.
 */
#include "HidDevice.h"

#include "HidLogging.h"

#include <QPointer>
#include <QSocketNotifier>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int openNode(const QString& node)
{
    // Non-blocking, because readEvents() reads until libevdev answers -EAGAIN; a blocking
    // descriptor would hang the thread there.
    return ::open(node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

HidDevice::HidDevice(const HidDeviceDescription& description, QObject* parent)
    : QObject(parent), description_(description)
{
}

HidDevice::~HidDevice()
{
    closeDevice();
}

void HidDevice::setListenInExclusiveMode(bool exclusive)
{
    if (exclusive_ == exclusive)
        return;
    exclusive_ = exclusive;
    // With no open device the wish is only remembered, and startListening() grabs later.
    if (!evdev_)
        return;
    // Takes effect at once on a listening device.
    if (libevdev_grab(evdev_, exclusive ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) == 0)
        grabbed_ = exclusive;
    else
        qCWarning(lcHid).noquote() << "Cannot" << (exclusive ? "grab" : "release") << description_.name;
}

int HidDevice::startListening()
{
    if (evdev_)
        return 0;
    const int fd = openNode(description_.devNode);
    if (fd < 0) {
        // Kept before logging, which may itself change errno.
        const int error = errno;
        qCWarning(lcHid).noquote() << "Cannot open" << description_.devNode << description_.name << ':'
                                   << std::strerror(error);
        return -error;
    }
    libevdev* device = nullptr;
    const int made = libevdev_new_from_fd(fd, &device);
    if (made < 0) {
        qCWarning(lcHid).noquote() << "Cannot read" << description_.devNode << description_.name << ':'
                                   << std::strerror(-made);
        ::close(fd);
        return made;
    }
    // Set before canListen() is asked, so that hasKey() answers from this open device instead of
    // opening the node again.
    fd_ = fd;
    evdev_ = device;
    if (!canListen()) {
        closeDevice();
        return -ENOTSUP;
    }
    if (exclusive_) {
        const int grab = libevdev_grab(device, LIBEVDEV_GRAB);
        if (grab < 0) {
            qCWarning(lcHid).noquote() << "Cannot open" << description_.name << "exclusively:" << std::strerror(-grab);
            closeDevice();
            return grab;
        }
        grabbed_ = true;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &HidDevice::readEvents);
    return 0;
}

int HidDevice::stopListening()
{
    closeDevice();
    return 0;
}

void HidDevice::closeDevice()
{
    // The notifier goes first, as it must not watch a descriptor that is already closed.
    notifier_.reset();
    if (evdev_) {
        if (grabbed_)
            libevdev_grab(evdev_, LIBEVDEV_UNGRAB);
        libevdev_free(evdev_);
        evdev_ = nullptr;
    }
    grabbed_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void HidDevice::readEvents()
{
    // A slot on keyEvent may delete this object, so the loop checks the pointer before it touches
    // a member again. A slot that only stops listening clears evdev_, which ends the loop.
    QPointer<HidDevice> self(this);
    unsigned int flags = LIBEVDEV_READ_FLAG_NORMAL;
    while (evdev_) {
        input_event event{};
        const int status = libevdev_next_event(evdev_, flags, &event);
        if (status == -EAGAIN) {
            // In sync mode -EAGAIN means that the state has caught up, not that the queue is
            // empty, so reading goes on in normal mode.
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return;
        }
        if (status == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were dropped: the device's state arrives as events,
            // read in sync mode until it is caught up.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (status != LIBEVDEV_READ_STATUS_SUCCESS) {
            // ENODEV: unplugged. Whatever half-read state the reader held is
            // its own to drop; this device just stops.
            qCInfo(lcHid).noquote() << "Stopped reading" << description_.name << ':' << std::strerror(-status);
            // Closed before the signal, so a slot finds isListening() false and may start again;
            // nothing is touched afterwards, as a slot may also delete the object.
            closeDevice();
            emit listeningEnded();
            return;
        }
        if (event.type == EV_KEY) {
            emit keyEvent(event.code, event.value);
            if (!self)
                return;
        }
    }
}

bool HidDevice::hasKey(unsigned int code) const
{
    if (evdev_)
        return libevdev_has_event_code(evdev_, EV_KEY, code);
    const int fd = openNode(description_.devNode);
    if (fd < 0)
        return false;
    libevdev* device = nullptr;
    bool has = false;
    if (libevdev_new_from_fd(fd, &device) == 0) {
        has = libevdev_has_event_code(device, EV_KEY, code);
        libevdev_free(device);
    }
    ::close(fd);
    return has;
}

QString HidDevice::keyName(unsigned int code)
{
    const char* name = libevdev_event_code_get_name(EV_KEY, code);
    return name ? QString::fromLatin1(name) : QString();
}

int HidDevice::keyCode(const QString& name)
{
    return libevdev_event_code_from_name(EV_KEY, name.toLatin1().constData());
}
