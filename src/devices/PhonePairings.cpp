/*
 * Answers passcodes from a map in memory and copies each change to the keyring or, failing that,
 * to the preferences. Keyring work goes through enqueue() into a queue that one pool task drains
 * in order; its results return through deliver() to finishLoad(), finishWrite() or settle() on the
 * application's thread. The worker touches just the shared Store, while the map, the flags and the
 * preferences belong to the object's own thread. m_pending counts queued work whose result has not
 * come back, and settled() follows when it reaches zero. Shelf choices skip the queue and go
 * straight to the preferences.
 */
#include "PhonePairings.h"

#include "Keychain.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <deque>

namespace {

Q_LOGGING_CATEGORY(lcPairings, "ql.devices.pairings")

// Hands a worker's result to the GUI thread. The application object, not
// the pairings, carries it: they may be gone by the time the work ends (a
// library closing during a keyring call), and each result checks for that
// itself.
void deliver(std::function<void()> result)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(result), Qt::QueuedConnection);
}

// An empty code means not paired, so such entries are left out: A with "1234" and B with "" leaves
// A. erase() already returns the next position, hence the separate increment.
QVariantMap withoutEmptyCodes(QVariantMap passcodes)
{
    for (auto it = passcodes.begin(); it != passcodes.end();) {
        if (it.value().toString().isEmpty())
            it = passcodes.erase(it);
        else
            ++it;
    }
    return passcodes;
}

}  // namespace

// The keyring side, shared with the workers. Work runs one piece at a time
// in the order it was queued; the fields below the queue are touched only
// by that work.
struct PhonePairings::Store
{
    std::shared_ptr<Keychain> keychain;
    // Guards the queue and `draining`. It is not held while work runs, so queuing a change does
    // not wait for a keyring call.
    QMutex mutex;
    std::deque<std::function<void(Store&)>> queue;
    bool draining = false;

    // Set by the work that load() queues. A write that runs before it sees false, reports the code
    // as not held, and so the code ends up in the preferences.
    bool available = false;
    // The keyring item of each phone that has one.
    QHash<QString, QString> references;

    // True once the keyring holds the code. A known item is overwritten; if that fails its
    // reference is dropped and a new item is added, whose reference later calls use.
    bool put(const QString& phoneUuid, const QString& passcode)
    {
        const QByteArray secret = passcode.toUtf8();
        if (const QString reference = references.value(phoneUuid); !reference.isEmpty()) {
            if (keychain->setPassword(reference, secret))
                return true;
            // Deleted behind our back: a new item.
            references.remove(phoneUuid);
        }
        KeychainItem item;
        item.label = QStringLiteral("Quindle Library 2 phone passcode (%1)").arg(phoneUuid);
        item.server = phoneUuid;
        item.protocol = KeychainProtocol;
        item.creator = QString(KeychainItem::OwnCreator);
        const std::optional<KeychainItem> added = keychain->add(item, secret);
        if (!added)
            return false;
        references.insert(phoneUuid, added->reference);
        return true;
    }

    void drop(const QString& phoneUuid)
    {
        const QString reference = references.take(phoneUuid);
        if (!reference.isEmpty() && !keychain->remove(reference))
            qCWarning(lcPairings).noquote() << "the keyring kept the passcode of phone" << phoneUuid;
    }
};

struct PhonePairings::Loaded
{
    bool available = false;
    // What the keyring holds once the preferences' codes moved in.
    QVariantMap held;
};

// m_passcodes is filled by reading m_defaults, so m_defaults must stay declared before it.
// m_loaded looks at `keychain` before the body moves it away.
PhonePairings::PhonePairings(UserDefaults* defaults, std::shared_ptr<Keychain> keychain, QObject* parent)
    : QObject(parent),
      m_defaults(defaults ? *defaults : UserDefaults::standard()),
      m_passcodes(withoutEmptyCodes(storedPasscodes())),
      m_loaded(!keychain)
{
    if (keychain) {
        m_store = std::make_shared<Store>();
        m_store->keychain = std::move(keychain);
    }
}

PhonePairings::~PhonePairings() = default;

// Needs m_store, so callers check for a keychain first. Each piece of work must deliver exactly
// one result that ends in settle(), or the count never returns to zero.
void PhonePairings::enqueue(std::function<void(Store&)> work)
{
    ++m_pending;
    // The task holds its own share of the Store, which lets queued work finish after this object
    // is gone. Being declared before the lock, this copy also outlives it.
    const std::shared_ptr<Store> store = m_store;
    QMutexLocker lock(&store->mutex);
    store->queue.push_back(std::move(work));
    if (store->draining)
        return;
    store->draining = true;
    QThreadPool::globalInstance()->start([store] {
        for (;;) {
            std::function<void(Store&)> next;
            {
                QMutexLocker lock(&store->mutex);
                // Finding the queue empty and clearing `draining` happen under one lock, so work
                // added at that moment is either seen by this loop or starts a new task.
                if (store->queue.empty()) {
                    store->draining = false;
                    return;
                }
                next = std::move(store->queue.front());
                store->queue.pop_front();
            }
            next(*store);
        }
    });
}

void PhonePairings::load()
{
    if (m_loaded) {
        emit loaded();
        return;
    }
    if (m_loading)
        return;
    m_loading = true;
    // Copied here so that the worker does not read the preferences itself.
    const QVariantMap inPreferences = withoutEmptyCodes(storedPasscodes());
    enqueue([self = QPointer<PhonePairings>(this), inPreferences](Store& store) {
        Loaded result;
        result.available = store.available = store.keychain->isAvailable();
        if (result.available) {
            const QList<KeychainItem> items = store.keychain->findByProtocol(KeychainProtocol);
            for (const KeychainItem& item : items) {
                if (!item.isOwn() || item.server.isEmpty())
                    continue;
                if (store.references.contains(item.server)) {
                    // A second item for one phone would bring a forgotten
                    // pairing back.
                    store.keychain->remove(item.reference);
                    continue;
                }
                const std::optional<QByteArray> code = store.keychain->password(item.reference);
                // An item that cannot be read gets no reference, so a later put() for that phone
                // adds a new item.
                if (!code)
                    continue;
                store.references.insert(item.server, item.reference);
                result.held.insert(item.server, QString::fromUtf8(*code));
            }
            // The preferences win over the keyring. With 1111 in the keyring and 2222 in the
            // preferences, 2222 is written and reported as held; if that write fails, `held` keeps
            // 1111, which does not match, and finishLoad() leaves 2222 in the preferences.
            for (auto it = inPreferences.begin(); it != inPreferences.end(); ++it) {
                const QString code = it.value().toString();
                if (result.held.value(it.key()).toString() != code && store.put(it.key(), code))
                    result.held.insert(it.key(), code);
            }
        }
        deliver([self, result] {
            if (self)
                self->finishLoad(result);
        });
    });
}

void PhonePairings::finishLoad(const Loaded& result)
{
    m_loading = false;
    m_loaded = true;
    m_keyringAvailable = result.available;
    // Read again because the preferences may have changed while the worker ran.
    const QVariantMap inPreferences = storedPasscodes();
    QVariantMap remaining = inPreferences;
    for (auto it = result.held.begin(); it != result.held.end(); ++it) {
        const QString& phoneUuid = it.key();
        // The keyring's code is taken up only for a phone that was not changed meanwhile and has
        // no code in the preferences.
        if (!m_changedBeforeLoad.contains(phoneUuid) && !inPreferences.contains(phoneUuid))
            m_passcodes.insert(phoneUuid, it.value());
        // Compared by value, so a newer code in the preferences is not deleted on the strength of
        // an older one in the keyring.
        if (remaining.value(phoneUuid) == it.value())
            remaining.remove(phoneUuid);
    }
    if (remaining != inPreferences)
        store(PasscodesKey, remaining);
    m_changedBeforeLoad.clear();
    emit loaded();
    settle();
}

// If 1111 and then 2222 are set quickly, the result for 1111 finds 2222 in memory and merely
// settles; the result for 2222 then updates the preferences.
void PhonePairings::finishWrite(const QString& phoneUuid, const QString& passcode, bool held)
{
    // A later change has its own result coming.
    if (m_passcodes.value(phoneUuid).toString() == passcode) {
        if (held) {
            QVariantMap inPreferences = storedPasscodes();
            if (inPreferences.remove(phoneUuid) > 0)
                store(PasscodesKey, inPreferences);
        } else {
            qCInfo(lcPairings).noquote() << "the keyring did not take the passcode of phone" << phoneUuid
                                         << "- it stays in the preferences";
            storeInPreferences(phoneUuid, passcode);
        }
    }
    settle();
}

void PhonePairings::settle()
{
    // A load and two changes make three pending results, so the signal comes with the third.
    if (--m_pending == 0)
        emit settled();
}

QString PhonePairings::passcode(const QString& phoneUuid) const
{
    if (phoneUuid.isEmpty())
        return {};
    return m_passcodes.value(phoneUuid).toString();
}

void PhonePairings::setPasscode(const QString& phoneUuid, const QString& passcode)
{
    if (phoneUuid.isEmpty())
        return;
    if (passcode.isEmpty()) {
        removePasscode(phoneUuid);
        return;
    }
    if (m_passcodes.value(phoneUuid).toString() == passcode)
        return;
    // Memory changes first, so passcode() answers with the new code while the keyring write is
    // still queued.
    m_passcodes.insert(phoneUuid, passcode);
    if (!m_store || (m_loaded && !m_keyringAvailable)) {
        storeInPreferences(phoneUuid, passcode);
        return;
    }
    if (!m_loaded)
        m_changedBeforeLoad.insert(phoneUuid);
    // Whether the keyring can be used is decided on the worker, since before loading it is not
    // known here. `self` is carried along but looked at only back on the application's thread.
    enqueue([self = QPointer<PhonePairings>(this), phoneUuid, passcode](Store& store) {
        const bool held = store.available && store.put(phoneUuid, passcode);
        deliver([self, phoneUuid, passcode, held] {
            if (self)
                self->finishWrite(phoneUuid, passcode, held);
        });
    });
}

void PhonePairings::setPasscodes(const QVariantMap& passcodes)
{
    // keys() gives a separate list, which matters because removePasscode() changes m_passcodes
    // during the loop. Going from A and B to B and C removes A, leaves an unchanged B alone and
    // sets C.
    const QStringList known = m_passcodes.keys();
    for (const QString& phoneUuid : known) {
        if (!passcodes.contains(phoneUuid))
            removePasscode(phoneUuid);
    }
    for (auto it = passcodes.begin(); it != passcodes.end(); ++it)
        setPasscode(it.key(), it.value().toString());
}

void PhonePairings::removePasscode(const QString& phoneUuid)
{
    if (phoneUuid.isEmpty())
        return;
    const bool known = m_passcodes.remove(phoneUuid) > 0;
    // The preferences' copy goes at once, even for a phone not in memory; the keyring item follows
    // on the worker.
    QVariantMap inPreferences = storedPasscodes();
    if (inPreferences.remove(phoneUuid) > 0)
        store(PasscodesKey, inPreferences);
    if (!known || !m_store || (m_loaded && !m_keyringAvailable))
        return;
    if (!m_loaded)
        m_changedBeforeLoad.insert(phoneUuid);
    enqueue([self = QPointer<PhonePairings>(this), phoneUuid](Store& store) {
        if (store.available)
            store.drop(phoneUuid);
        deliver([self] {
            if (self)
                self->settle();
        });
    });
}

// No entry gives nullopt, while a stored empty list comes back as an empty list, so callers must
// keep the two apart.
std::optional<QStringList> PhonePairings::shelfIds(const QString& phoneUuid) const
{
    const QVariantMap shelves = m_defaults.dictionaryForKey(ShelvesKey);
    const auto entry = shelves.constFind(phoneUuid);
    if (entry == shelves.constEnd())
        return std::nullopt;
    return entry->toStringList();
}

void PhonePairings::setShelfIds(const QString& phoneUuid, const std::optional<QStringList>& shelfIds)
{
    QVariantMap shelves = m_defaults.dictionaryForKey(ShelvesKey);
    // nullopt deletes the entry, and when there was none the preferences are not written.
    if (shelfIds)
        shelves.insert(phoneUuid, *shelfIds);
    else if (shelves.remove(phoneUuid) == 0)
        return;
    store(ShelvesKey, shelves);
}

void PhonePairings::forget(const QString& phoneUuid)
{
    removePasscode(phoneUuid);
    setShelfIds(phoneUuid, std::nullopt);
}

QVariantMap PhonePairings::storedPasscodes() const
{
    return m_defaults.dictionaryForKey(PasscodesKey);
}

void PhonePairings::storeInPreferences(const QString& phoneUuid, const QString& passcode)
{
    QVariantMap inPreferences = storedPasscodes();
    if (inPreferences.value(phoneUuid).toString() == passcode)
        return;
    inPreferences.insert(phoneUuid, passcode);
    store(PasscodesKey, inPreferences);
}

void PhonePairings::store(const QString& key, const QVariantMap& dictionary)
{
    // An empty dictionary is passed on as an invalid QVariant rather than as an empty map. Each
    // call also synchronizes, so callers return early when nothing has changed.
    m_defaults.setValue(key, dictionary.isEmpty() ? QVariant() : QVariant(dictionary));
    m_defaults.synchronize();
}
