/*
 * Finds shared libraries on the network and fetches from each friend one thing at a time. A found
 * service gets an entry, which is resolved to addresses and has its TXT record watched. The
 * request methods only note a wish in the entry and call runNext(), which sends once the friend is
 * resolved and no request is running; requestEnded() reports the answer and calls it again until
 * nothing is wanted. Timers and network handlers carry the friend's name and look the entry up
 * anew, since the friend may have gone in between.
 */
#include "SharedLibraryBrowser.h"

#include "SharedLibraryRequest.h"
#include "SharingProtocol.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcBrowser, "ql.sharing.browser")

constexpr int ResolveTimeoutMs = 15'000;

}  // namespace

SharedLibraryBrowser::SharedLibraryBrowser(QObject* parent) : QObject(parent) {}

SharedLibraryBrowser::~SharedLibraryBrowser()
{
    // Unlike stop(), this drops the friends without a friendRemoved signal.
    m_friends.clear();
}

NetServiceBackend& SharedLibraryBrowser::backend() const
{
    return m_backend ? *m_backend : NetServiceBackend::shared();
}

void SharedLibraryBrowser::start()
{
    if (m_browser)
        return;
    m_browser = backend().browse(SharingProtocol::ServiceType);
    connect(m_browser.get(), &NetServiceBrowser::serviceFound, this, &SharedLibraryBrowser::found);
    connect(m_browser.get(), &NetServiceBrowser::serviceRemoved, this,
            [this](const NetServiceInstance& instance) { removed(instance.name); });
}

void SharedLibraryBrowser::stop()
{
    // The browser goes first, so that nothing new is found while the list is emptied. The names
    // are copied because removed() changes the hash.
    m_browser.reset();
    const QStringList names = m_friends.keys();
    for (const QString& name : names)
        removed(name);
}

void SharedLibraryBrowser::found(const NetServiceInstance& instance)
{
    if (m_ignored.contains(instance.name) || m_friends.contains(instance.name))
        return;
    auto entry = std::make_shared<Friend>();
    entry->instance = instance;
    entry->throttle.setSingleShot(true);
    const QString name = instance.name;
    // Only the name is captured: an entry captured by its own timer's connection would keep itself
    // alive.
    connect(&entry->throttle, &QTimer::timeout, this, [this, name] { applyUpdateRule(name); });
    entry->resolveAgain.setSingleShot(true);
    connect(&entry->resolveAgain, &QTimer::timeout, this, [this, name] { resolve(name); });
    entry->monitor = backend().monitorTxtRecord(instance);
    connect(entry->monitor.get(), &NetServiceTxtMonitor::txtRecordChanged, this,
            [this, name](const QByteArray& record) { txtChanged(name, record); });
    m_friends.insert(name, entry);
    resolve(name);
    // A listener may ask for the library right here; the wish waits in the entry until the address
    // is resolved.
    emit friendFound(name);
}

void SharedLibraryBrowser::resolve(const QString& name)
{
    const auto entry = m_friends.value(name);
    if (!entry)
        return;
    if (entry->resolver)
        entry->resolver.release()->deleteLater();  // may be inside its own signal
    entry->resolver = backend().resolve(entry->instance, ResolveTimeoutMs);
    connect(entry->resolver.get(), &NetServiceResolver::resolved, this, [this, name](const ResolvedNetService& service) {
        const auto found = m_friends.value(name);
        if (!found)
            return;
        found->resolved = service;
        // A record from the monitor may be newer than the resolver's, so the latter only fills a
        // gap.
        if (found->txtRecord.isEmpty())
            found->txtRecord = service.txtRecord;
        runNext(name);
    });
    connect(entry->resolver.get(), &NetServiceResolver::failed, this, [this, name](const QString& reason) {
        qCInfo(lcBrowser).noquote() << "cannot resolve" << name << reason;
        // Each failure starts the timer and the timer resolves again, so the attempts go on for as
        // long as the friend is listed.
        if (const auto found = m_friends.value(name))
            found->resolveAgain.start(m_resolveRetryMs);
    });
}

void SharedLibraryBrowser::removed(const QString& name)
{
    if (!m_friends.remove(name))
        return;
    // The entry is already gone, so a listener that asks for this name again has no effect.
    emit friendRemoved(name);
}

void SharedLibraryBrowser::requestLibrary(const QString& friendName)
{
    const auto entry = m_friends.value(friendName);
    if (!entry)
        return;
    entry->wantsLibrary = true;
    runNext(friendName);
}

void SharedLibraryBrowser::requestCover(const QString& friendName, const QString& itemUUID)
{
    const auto entry = m_friends.value(friendName);
    // A cover is asked for once per entry, however often it is shown.
    if (!entry || entry->coversAsked.contains(itemUUID))
        return;
    entry->coversAsked.insert(itemUUID);
    entry->coversWaiting.append(itemUUID);
    runNext(friendName);
}

void SharedLibraryBrowser::requestChatHandle(const QString& friendName, const QString& ourFullName)
{
    const auto entry = m_friends.value(friendName);
    if (!entry)
        return;
    entry->wantsChatFrom = ourFullName;
    runNext(friendName);
}

void SharedLibraryBrowser::setHasLibrary(const QString& friendName, bool hasLibrary)
{
    if (const auto entry = m_friends.value(friendName))
        entry->hasLibrary = hasLibrary;
}

void SharedLibraryBrowser::txtChanged(const QString& name, const QByteArray& txtRecord)
{
    const auto entry = m_friends.value(name);
    if (!entry)
        return;
    // Kept even when no fetch follows, because runNext() reads the stamp from it when the library
    // is asked for later.
    entry->txtRecord = txtRecord;
    // A friend whose library nobody has looked at yet is fetched when
    // someone does.
    if (entry->hasLibrary)
        applyUpdateRule(name);
}

void SharedLibraryBrowser::applyUpdateRule(const QString& name)
{
    const auto entry = m_friends.value(name);
    if (!entry)
        return;
    const std::optional<double> stamp = SharingProtocol::lastUpdatedOfTxtRecord(entry->txtRecord);
    // A record without a stamp, or with one no newer than that of the last fetch, calls for
    // nothing.
    if (!stamp || *stamp <= entry->stamp)
        return;
    // Our own clock decides: the friend's may be anywhere.
    if (entry->lastFetch) {
        const qint64 since = entry->lastFetch->msecsTo(QDateTime::currentDateTimeUtc());
        // With a throttle of 60000 ms and a fetch 45000 ms ago, the timer is set to 15000 ms and
        // then applies this rule to the newest record, so several saves in between cost one fetch.
        // A negative difference means that our clock was set back, and the fetch is not delayed.
        if (since >= 0 && since < m_throttleMs) {
            entry->throttle.start(int(m_throttleMs - since));
            return;
        }
    }
    entry->wantsLibrary = true;
    runNext(name);
}

void SharedLibraryBrowser::runNext(const QString& name)
{
    const auto entry = m_friends.value(name);
    if (!entry || entry->request || !entry->resolved || entry->resolved->port == 0)
        return;
    Job job;
    qint64 cap = 0;
    // The library goes before a chat request, and covers come last. One wish is taken per call;
    // the others wait for requestEnded().
    if (entry->wantsLibrary) {
        entry->wantsLibrary = false;
        // Noted when the fetch begins, not when it ends: if it starts at stamp 100 and the owner
        // saves at 120 meanwhile, 120 still counts as newer. The maximum keeps the stamp from
        // going back.
        if (const std::optional<double> stamp = SharingProtocol::lastUpdatedOfTxtRecord(entry->txtRecord))
            entry->stamp = std::max(entry->stamp, *stamp);
        entry->lastFetch = QDateTime::currentDateTimeUtc();
        job = {SharingProtocol::LibraryRequest, {}};
        cap = SharingProtocol::MaximumLibraryAnswerBytes;
    } else if (entry->wantsChatFrom) {
        job = {SharingProtocol::ChatHandleRequest, entry->wantsChatFrom->toUtf8()};
        entry->wantsChatFrom.reset();
        cap = SharingProtocol::MaximumChatAnswerBytes;
    } else if (!entry->coversWaiting.isEmpty()) {
        // The cover asked for last goes first, as it is the likeliest to be still in view. One
        // field is enough to remember it, since only one request runs at a time.
        entry->requestedCover = entry->coversWaiting.takeLast();
        job = {SharingProtocol::CoverImageRequest, entry->requestedCover.toUtf8()};
        cap = SharingProtocol::MaximumCoverAnswerBytes;
    } else {
        return;
    }
    entry->request = std::make_unique<SharedLibraryRequest>(entry->resolved->addresses, entry->resolved->port,
                                                            job.code, job.payload, cap);
    if (m_requestIdleTimeoutMs > 0)
        entry->request->setIdleTimeoutMs(m_requestIdleTimeoutMs);
    const quint32 code = job.code;
    connect(entry->request.get(), &SharedLibraryRequest::finished, this,
            [this, name, code](const QByteArray& answer) { requestEnded(name, code, answer); });
    connect(entry->request.get(), &SharedLibraryRequest::failed, this, [this, name, code](const QString& reason) {
        qCInfo(lcBrowser).noquote() << "request" << code << "to" << name << "failed:" << reason;
        requestEnded(name, code, std::nullopt);
    });
    entry->request->start();
}

void SharedLibraryBrowser::requestEnded(const QString& name, quint32 code, const std::optional<QByteArray>& answer)
{
    // This copy of the shared pointer keeps the entry alive even if a listener has the friend
    // removed during a signal below.
    const auto entry = m_friends.value(name);
    if (!entry)
        return;
    // Deleted later: this runs inside the request's own signal.
    entry->request.release()->deleteLater();
    switch (code) {
    case SharingProtocol::LibraryRequest:
        if (!answer) {
            // A friend whose library cannot be had is dropped and not
            // listed again this run.
            m_ignored.insert(name);
            removed(name);
            return;
        }
        emit libraryReceived(name, *answer);
        break;
    case SharingProtocol::ChatHandleRequest: {
        // An empty answer and a failed request both reach the listener as no handle.
        std::optional<QString> handle;
        if (answer && !answer->isEmpty())
            handle = QString::fromUtf8(*answer);
        emit chatHandleReceived(name, handle);
        break;
    }
    case SharingProtocol::CoverImageRequest:
        if (answer && !answer->isEmpty())
            emit coverReceived(name, entry->requestedCover, *answer);
        entry->requestedCover.clear();
        break;
    default:
        break;
    }
    // If a listener has already started another request, or the friend was removed, this call
    // returns without doing anything.
    runNext(name);
}
