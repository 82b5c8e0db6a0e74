/*
 * Collects callbacks and runs them in passes on the main thread. An added entry goes into a shared
 * pending list, and scheduling posts one event to a receiver object and hooks the dispatcher's
 * signal for the moment before it waits; either path starts a pass. A pass takes the whole pending
 * list, sorts it and calls the entries one after another. The mutex guards the lists, ids, flags
 * and depth but is released around callbacks, so they may add, remove or start a nested pass.
 */
#include "EndOfEventHook.h"

#include "FoundationLogging.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace {

struct Entry {
    EndOfEventHook::Id id = 0;
    int order = 0;
    std::function<void()> callback;
    // Set by a removal and also once the entry has been taken to run. A running pass holds its
    // entries outside the pending list, so this flag is how a removal made by an earlier callback
    // reaches a later one.
    bool cancelled = false;
};

// Receives the event posted to run a pass, and owns the connection to the
// dispatcher's aboutToBlock signal. Lives on the main thread.
class HookReceiver : public QObject {
public:
    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    bool event(QEvent* event) override
    {
        if (event->type() == eventType()) {
            EndOfEventHook::runNow();
            return true;
        }
        return QObject::event(event);
    }
};

struct State {
    QMutex mutex;
    std::vector<std::shared_ptr<Entry>> pending;  // in the order added
    // Weak, so an id lookup does not keep an entry alive; the pending list or a running batch owns
    // it.
    QHash<EndOfEventHook::Id, std::weak_ptr<Entry>> live;
    EndOfEventHook::Id nextId = 1;
    // A count, not a flag, because a callback can start a nested pass and the outer one is still
    // running when that ends.
    int runningDepth = 0;
    bool passPosted = false;
    QPointer<HookReceiver> receiver;
    QPointer<QAbstractEventDispatcher> dispatcher;
};

State& state()
{
    static State s;
    return s;
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Makes sure a pass will run: at the end of the queued events (a posted
// event) or, at the latest, when the dispatcher is about to wait.
void ensureScheduled()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application the entry simply stays pending until a later scheduling on the main
    // thread or a direct run.
    if (!app || !onMainThread())
        return;
    State& s = state();
    if (!s.receiver) {
        s.receiver = new HookReceiver;
        s.receiver->setParent(app);
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
    // Connects when the dispatcher differs from the remembered one; otherwise repeated adds would
    // pile up connections and start several passes per wait.
    if (dispatcher && s.dispatcher != dispatcher) {
        s.dispatcher = dispatcher;
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, s.receiver, [] { EndOfEventHook::runNow(); },
            Qt::DirectConnection);
    }
    bool post = false;
    {
        QMutexLocker lock(&s.mutex);
        // passPosted limits the queue to one outstanding event: three adds in a row post one
        // event, and its pass runs all three.
        if (!s.passPosted && !s.pending.empty()) {
            s.passPosted = true;
            post = true;
        }
    }
    if (post)
        QCoreApplication::postEvent(s.receiver, new QEvent(HookReceiver::eventType()));
}

}  // namespace

EndOfEventHook::Id EndOfEventHook::add(std::function<void()> callback, int order)
{
    State& s = state();
    Id id = 0;
    {
        QMutexLocker lock(&s.mutex);
        auto entry = std::make_shared<Entry>();
        id = s.nextId++;
        entry->id = id;
        entry->order = order;
        entry->callback = std::move(callback);
        s.live.insert(id, entry);
        s.pending.push_back(std::move(entry));
    }
    if (onMainThread()) {
        ensureScheduled();
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        qCWarning(lcFoundation, "EndOfEventHook::add called off the main thread; the work runs on the main thread");
        QMetaObject::invokeMethod(
            app, [] { ensureScheduled(); }, Qt::QueuedConnection);
    }
    return id;
}

bool EndOfEventHook::remove(Id id)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    const auto it = s.live.find(id);
    if (it == s.live.end())
        return false;
    std::shared_ptr<Entry> entry = it->lock();
    s.live.erase(it);
    if (!entry)
        return false;
    entry->cancelled = true;
    // Finds nothing when a pass has already taken the entry; the flag set above stops it then.
    std::erase(s.pending, entry);
    return true;
}

bool EndOfEventHook::isPending(Id id)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.live.contains(id);
}

bool EndOfEventHook::isRunning()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.runningDepth > 0;
}

void EndOfEventHook::runNow()
{
    if (QCoreApplication::instance() && !onMainThread()) {
        qCWarning(lcFoundation, "EndOfEventHook::runNow called off the main thread; ignored");
        return;
    }
    State& s = state();
    std::vector<std::shared_ptr<Entry>> batch;
    {
        QMutexLocker lock(&s.mutex);
        // Cleared before the callbacks run, so work they add can post an event for the next pass.
        s.passPosted = false;
        batch.swap(s.pending);
        ++s.runningDepth;
    }
    // Stability keeps the order of adding among equals: orders 100, 0, 0 run as the second, the
    // third, then the first.
    std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    for (const auto& entry : batch) {
        std::function<void()> callback;
        {
            QMutexLocker lock(&s.mutex);
            if (entry->cancelled)
                continue;
            // Dropped before the call, so a callback already sees its own id as no longer pending.
            s.live.remove(entry->id);
            entry->cancelled = true;  // ran; a later remove() finds nothing
            callback = std::move(entry->callback);
        }
        // A callback runs inside the event loop: nothing may escape it.
        try {
            // Called without the mutex, which is not recursive: a callback that adds work would
            // otherwise deadlock. An empty function throws here and is logged like other failures.
            callback();
        } catch (const std::exception& e) {
            qCCritical(lcFoundation, "End-of-event callback failed: %s", e.what());
        } catch (...) {
            qCCritical(lcFoundation, "End-of-event callback failed with an unknown exception");
        }
    }
    bool more = false;
    {
        QMutexLocker lock(&s.mutex);
        --s.runningDepth;
        more = !s.pending.empty();
    }
    // Work added during the pass runs in the next one.
    if (more)
        ensureScheduled();
}
