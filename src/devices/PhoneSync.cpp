/*
 * Pairing, syncing and unpairing each run as a chain of steps, where exchange() starts one
 * PhoneExchange and its result handler picks the next step. A sync first asks the phone for its
 * sync screen, then goes through pack() on a worker and send(), and ends in finishSync(), with
 * dismiss() as a last exchange on some of the unsuccessful ways out. m_busy is raised when a chain
 * starts and lowered just before its closing signal, so chains do not overlap. The phone, its UUID
 * and the service name are kept in members because later steps need them after sync() has
 * returned.
 */
#include "PhoneSync.h"

#include "LocalizedStrings.h"
#include "NetServiceExtras.h"
#include "PhonePairings.h"
#include "Progress.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

namespace {

Q_LOGGING_CATEGORY(lcPhoneSync, "ql.devices.sync")

// The progress's units: packing fills the first half, sending the second.
constexpr qint64 ProgressUnits = 1000;

}  // namespace

using namespace PhoneSyncProtocol;

PhoneSync::PhoneSync(PhonePairings& pairings, const QString& libraryUuid, const QString& computerName, QObject* parent)
    : QObject(parent), m_pairings(pairings), m_libraryUuid(libraryUuid), m_computerName(computerName)
{
    // Lets syncFinished carry its outcome through queued connections, which need the type
    // registered.
    qRegisterMetaType<PhoneSync::Outcome>();
}

// Cancelling comes first so that the wait can be short; the wait itself keeps the worker from
// running on after this object is gone.
PhoneSync::~PhoneSync()
{
    if (m_progress)
        m_progress->cancel();
    if (m_packing)
        m_packing->waitForFinished();
}

// Takes ownership of the exchange and runs `next` with its result. Callers start one only when no
// other is running, since storing it in m_exchange would destroy the previous one.
void PhoneSync::exchange(std::unique_ptr<PhoneExchange> exchange, Step next)
{
    exchange->setLimits(m_limits);
    PhoneExchange* running = exchange.get();
    connect(running, &PhoneExchange::finished, this, [this, running, next](const PhoneExchange::Result& result) {
        // The exchange is done with; it goes once this event is over.
        if (m_exchange.get() == running)
            m_exchange.release()->deleteLater();
        // Runs after m_exchange has been emptied, because `next` may call exchange() again. Were
        // the old exchange still held there, the assignment below would delete it in the middle of
        // its own signal.
        next(result);
    });
    // Stored before start(), so that a result or a cancel arriving during start() already finds
    // it.
    m_exchange = std::move(exchange);
    running->start();
}

// A call made while busy, with a service name that gives no UUID, or with a code not four
// characters long returns without a pairingFinished.
void PhoneSync::pair(const QString& serviceName, const PhoneEndpoint& phone, const QString& code)
{
    const QString uuid = NetServiceExtras::netServiceNameLibraryUUIDPortion(serviceName);
    if (m_busy || uuid.isEmpty() || code.size() != 4)
        return;
    m_busy = true;
    // The snapshot covers the whole map, so a refused phone goes back to its older code if it had
    // one and to none if it had not.
    const QVariantMap before = m_pairings.passcodes();
    m_pairings.setPasscode(uuid, code);
    exchange(PhoneExchange::pairing(phone, m_libraryUuid, m_computerName, code),
             [this, uuid, before](const PhoneExchange::Result& result) {
                 const bool accepted = result.outcome == PhoneExchange::Outcome::Succeeded;
                 if (!accepted)
                     m_pairings.setPasscodes(before);
                 // Lowered before the signal, so a slot may start a sync with the new pairing
                 // straight away.
                 m_busy = false;
                 emit pairingFinished(uuid, accepted);
             });
}

void PhoneSync::sync(const QString& serviceName, const PhoneEndpoint& phone,
                     std::function<PhoneDatabase::Contents()> gather)
{
    if (m_busy)
        return;
    m_serviceName = serviceName;
    m_phoneUuid = NetServiceExtras::netServiceNameLibraryUUIDPortion(serviceName);
    m_phone = phone;
    const QString passcode = m_pairings.passcode(m_phoneUuid);
    m_busy = true;
    m_progress = Progress::create(ProgressUnits);
    // Finishing from the event loop means syncFinished comes after sync() has returned, as it does
    // when a phone is contacted.
    if (passcode.isEmpty()) {
        // Not paired (any more): nothing to say to the phone.
        QTimer::singleShot(0, this, [this] { finishSync(Outcome::Denied); });
        return;
    }
    m_progress->setStatusText(QULocalizedString("Packing up Library"));
    // This reaches only a running exchange. While the worker packs, m_exchange is null, and the
    // cancel is noticed when the packing handler checks isCancelled().
    connect(m_progress.get(), &Progress::cancelled, this, [this] {
        if (m_exchange)
            m_exchange->cancel();
    });
    exchange(PhoneExchange::message(phone, m_libraryUuid, passcode, true, ShowSyncScreen),
             [this, gather](const PhoneExchange::Result& result) {
                 if (result.outcome == PhoneExchange::Outcome::Denied) {
                     // Emitted ahead of syncFinished while m_busy is still set, so a slot that
                     // wants to pair again has to wait for syncFinished.
                     emit passcodeDenied(m_phoneUuid);
                     finishSync(Outcome::Denied);
                 } else if (result.outcome == PhoneExchange::Outcome::Cancelled || m_progress->isCancelled()) {
                     finishSync(Outcome::Cancelled);
                 } else if (result.outcome != PhoneExchange::Outcome::Succeeded) {
                     finishSync(Outcome::Failed, result.errorText);
                 } else {
                     pack(gather);
                 }
             });
}

void PhoneSync::pack(std::function<PhoneDatabase::Contents()> gather)
{
    const PhoneDatabase::Contents contents = gather ? gather() : PhoneDatabase::Contents{};
    // The worker's whole progress counts for 500 of the 1000 units.
    std::shared_ptr<Progress> packing = m_progress->makeChild(ProgressUnits / 2);
    m_packing = new QFutureWatcher<std::optional<QByteArray>>(this);
    // Connected before setFuture(), so that a very quick build cannot finish unnoticed.
    connect(m_packing, &QFutureWatcherBase::finished, this, [this] {
        const std::optional<QByteArray> database = m_packing->result();
        // The result has been copied out, so the watcher can go; the null pointer tells the
        // destructor that there is nothing left to wait for.
        m_packing->deleteLater();
        m_packing = nullptr;
        if (!database || m_progress->isCancelled()) {
            dismiss(m_progress->isCancelled() ? Outcome::Cancelled : Outcome::Failed);
            return;
        }
        send(*database);
    });
    // The worker captures the contents and its progress by value and never touches this object, so
    // it needs no locking against it.
    m_packing->setFuture(QtConcurrent::run([contents, packing]() -> std::optional<QByteArray> {
        QElapsedTimer clock;
        clock.start();
        Error error;
        std::optional<QByteArray> database = PhoneDatabase::compressedDatabase(contents, packing.get(), &error);
        if (!database)
            qCWarning(lcPhoneSync).noquote() << "the phone's library could not be packed:" << error.toString();
        else
            qCInfo(lcPhoneSync).noquote() << "packed" << contents.items.size() << "items as" << database->size()
                                          << "bytes in" << double(clock.elapsed()) / 1000.0 << "s";
        return database;
    }));
}

void PhoneSync::send(const QByteArray& database)
{
    m_progress->setStatusText(QULocalizedString("Sending Library"));
    auto message = PhoneExchange::message(m_phone, m_libraryUuid, m_pairings.passcode(m_phoneUuid), false,
                                          LibraryDatabase, database);
    connect(message.get(), &PhoneExchange::progress, this, [this](qint64 written, qint64 total) {
        // Multiplying before dividing keeps the integer result useful: 300 of 1200 bytes gives 500
        // * 300 / 1200 = 125 units, where 300 / 1200 alone would be 0.
        if (total > 0)
            m_progress->setCompletedUnitCount(ProgressUnits / 2 * written / total);
    });
    // Kept apart so that the handler can log the size without holding on to the database.
    const qint64 size = database.size();
    exchange(std::move(message), [this, size](const PhoneExchange::Result& result) {
        switch (result.outcome) {
        case PhoneExchange::Outcome::Succeeded:
            qCInfo(lcPhoneSync).noquote()
                << QStringLiteral("Wrote %1 bytes (compressed) in %2 seconds").arg(size).arg(result.sendSeconds, 0, 'f', 2);
            finishSync(Outcome::Succeeded);
            return;
        case PhoneExchange::Outcome::Denied:
            emit passcodeDenied(m_phoneUuid);
            finishSync(Outcome::Denied);
            return;
        case PhoneExchange::Outcome::NotAuthorised:
            finishSync(Outcome::Failed);
            return;
        case PhoneExchange::Outcome::Cancelled:
            dismiss(Outcome::Cancelled);
            return;
        case PhoneExchange::Outcome::Failed:
            // An exchange may report a failure once the user has cancelled; that counts as the
            // cancel, not as an error to show.
            if (m_progress->isCancelled())
                dismiss(Outcome::Cancelled);
            else
                finishSync(Outcome::Failed, result.errorText);
            return;
        }
    });
}

void PhoneSync::dismiss(Outcome outcome)
{
    // The phone shows its sync screen since the start: take it down. A
    // failure here has nothing more to tell the user.
    exchange(PhoneExchange::message(m_phone, m_libraryUuid, m_pairings.passcode(m_phoneUuid), false, DismissSyncScreen),
             [this, outcome](const PhoneExchange::Result&) { finishSync(outcome); });
}

void PhoneSync::cancel()
{
    if (m_progress)
        m_progress->cancel();
}

// Each sync that got past the busy check ends here, once. m_progress is kept, so its final state
// can still be read until the next sync replaces it.
void PhoneSync::finishSync(Outcome outcome, const QString& errorText)
{
    m_busy = false;
    if (m_progress)
        m_progress->finish();
    emit syncFinished(m_serviceName, outcome, outcome == Outcome::Cancelled ? QString() : errorText);
}

void PhoneSync::unpair(const QString& serviceName, const PhoneEndpoint& phone)
{
    const QString uuid = NetServiceExtras::netServiceNameLibraryUUIDPortion(serviceName);
    if (m_busy)
        return;
    const QString passcode = m_pairings.passcode(uuid);
    const auto forget = [this, uuid] {
        m_pairings.forget(uuid);
        m_busy = false;
        emit unpaired(uuid);
    };
    // Without a passcode there is no exchange to make. The busy flag still covers the wait for the
    // event loop, so nothing else starts before `unpaired` is emitted.
    if (passcode.isEmpty()) {
        m_busy = true;
        QTimer::singleShot(0, this, forget);
        return;
    }
    m_busy = true;
    exchange(PhoneExchange::message(phone, m_libraryUuid, passcode, true, Unpair),
             [forget](const PhoneExchange::Result&) { forget(); });
}
