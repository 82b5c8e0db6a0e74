/*
 * Passes keyring calls on to an in-memory keyring, but holds them in pass while the door is
 * closed. A test closes the door, sees through waiting that a call has arrived, and opens it again
 * from another thread. One mutex guards the door and the count.
 */
#pragma once

#include "FakeKeychain.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

// A keyring in memory that can hold every call at its door (a keyring
// that is slow to answer) and can refuse what it is asked to store.
class GatedKeychain final : public Keychain
{
public:
    testsupport::FakeKeychain inner;
    // Atomic because a test may set it while a keyring call reads it on another thread. Removing
    // is not refused.
    std::atomic<bool> refuseWrites{false};

    void close()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
    }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_closed = false;
        // Wakes all of them, since several calls may be held at once.
        m_opened.wakeAll();
    }
    // Calls waiting at the closed door.
    int waiting() const
    {
        QMutexLocker lock(&m_mutex);
        return m_waiting;
    }

    bool isAvailable() override { return pass() && inner.isAvailable(); }
    QString unavailableReason() override { return inner.unavailableReason(); }
    std::optional<KeychainItem> add(const KeychainItem& item, const QByteArray& password) override
    {
        // The door comes first, so a refusal set while the call waits still applies.
        if (!pass() || refuseWrites)
            return std::nullopt;
        return inner.add(item, password);
    }
    QList<KeychainItem> findByProtocol(const QString& protocol) override
    {
        pass();
        return inner.findByProtocol(protocol);
    }
    std::optional<KeychainItem> item(const QString& reference) override
    {
        pass();
        return inner.item(reference);
    }
    bool update(const KeychainItem& item) override { return pass() && !refuseWrites && inner.update(item); }
    std::optional<QByteArray> password(const QString& reference) override
    {
        pass();
        return inner.password(reference);
    }
    bool setPassword(const QString& reference, const QByteArray& password) override
    {
        return pass() && !refuseWrites && inner.setPassword(reference, password);
    }
    bool remove(const QString& reference) override { return pass() && inner.remove(reference); }

private:
    // Returns true so that it can head a condition. The wait gives up the mutex, which lets open
    // and waiting run meanwhile, and the loop checks the door again after each wake-up.
    bool pass()
    {
        QMutexLocker lock(&m_mutex);
        ++m_waiting;
        while (m_closed)
            m_opened.wait(&m_mutex);
        --m_waiting;
        return true;
    }

    mutable QMutex m_mutex;
    QWaitCondition m_opened;
    bool m_closed = false;
    int m_waiting = 0;
};
