#pragma once

#include "PhoneDatabase.h"
#include "PhoneExchange.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class PhonePairings;
class Progress;

// Pairing, syncing and unpairing one phone at a time, on the event loop:
// the exchanges are PhoneExchange's, the database is built and compressed
// on a worker, so nothing here blocks the window. The phone is named by
// its service name ("UUID|name"); its UUID keys the pairings.
class PhoneSync : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Succeeded, Denied, Failed, Cancelled };

    PhoneSync(PhonePairings& pairings, const QString& libraryUuid, const QString& computerName,
              QObject* parent = nullptr);
    ~PhoneSync() override;

    void setLimits(const PhoneExchange::Limits& limits) { m_limits = limits; }
    bool isBusy() const { return m_busy; }

    // Pairs with the code the phone shows: the passcode is stored before
    // talking and put back as it was unless the phone accepts it.
    void pair(const QString& serviceName, const PhoneEndpoint& phone, const QString& code);

    // Shows the sync screen on the phone, packs the items that `gather`
    // gives (called here, when packing starts) into the phone database on
    // a worker, and sends it. A cancel (cancel(), or the progress's) or a
    // failed build dismisses the phone's sync screen again.
    void sync(const QString& serviceName, const PhoneEndpoint& phone, std::function<PhoneDatabase::Contents()> gather);
    // The running sync's progress: the first half packs, the second sends.
    std::shared_ptr<Progress> progress() const { return m_progress; }
    void cancel();

    // Tells the phone to forget this library when it still accepts the
    // passcode; forgets the phone here whatever happens.
    void unpair(const QString& serviceName, const PhoneEndpoint& phone);

signals:
    void pairingFinished(const QString& phoneUuid, bool accepted);
    // errorText is what to show the user; empty when nothing is to be shown
    // (the user cancelled, or the phone refused the passcode).
    void syncFinished(const QString& serviceName, PhoneSync::Outcome outcome, const QString& errorText);
    void unpaired(const QString& phoneUuid);
    // The phone no longer accepts the stored passcode.
    void passcodeDenied(const QString& phoneUuid);

private:
    using Step = std::function<void(const PhoneExchange::Result&)>;
    void exchange(std::unique_ptr<PhoneExchange> exchange, Step next);
    void pack(std::function<PhoneDatabase::Contents()> gather);
    void send(const QByteArray& database);
    void dismiss(Outcome outcome);
    void finishSync(Outcome outcome, const QString& errorText = {});

    PhonePairings& m_pairings;
    QString m_libraryUuid;
    QString m_computerName;
    PhoneExchange::Limits m_limits;
    bool m_busy = false;
    QString m_serviceName;
    QString m_phoneUuid;
    PhoneEndpoint m_phone;
    std::unique_ptr<PhoneExchange> m_exchange;
    std::shared_ptr<Progress> m_progress;
    QFutureWatcher<std::optional<QByteArray>>* m_packing = nullptr;
};

Q_DECLARE_METATYPE(PhoneSync::Outcome)
