#pragma once

#include <QString>

struct _UMockdevTestbed;

// A umockdev testbed of input devices described in tests/data/hid (see
// make_devices.py there). Lives for one test.
class InputTestbed {
public:
    InputTestbed();
    ~InputTestbed();
    InputTestbed(const InputTestbed&) = delete;
    InputTestbed& operator=(const InputTestbed&) = delete;

    // Adds NAME.umockdev with NAME.ioctl for its node, and `events`
    // (an evemu file of tests/data/hid) when given; announces it with an
    // "add" uevent. Answers the event node's sysfs path.
    QString plug(const QString& name, const QString& node, const QString& events = {});
    // Announces removal and takes the device away.
    void unplug(const QString& sysPath);

private:
    _UMockdevTestbed* testbed_;
};
