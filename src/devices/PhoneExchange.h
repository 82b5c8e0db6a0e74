#pragma once

#include "PhoneSyncProtocol.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class SocketStream;

// Where a phone listens, as its resolved service says, and what the user
// calls it (for messages).
struct PhoneEndpoint
{
    QList<QHostAddress> addresses;
    quint16 port = 0;
    QString localizedModel;
    QString name;
};

// One short exchange with a phone over a connection of its own: pairing
// (identity, computer name, passcode, one reply), or authentication
// (identity, passcode, one reply) followed by one message: show or dismiss
// the sync screen, unpair, or the library database, which the phone
// confirms. Everything runs on the event loop; every wait is bounded by a
// timer, never by blocking, and replies are read with their length capped.
class PhoneExchange : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Succeeded,
        // The phone refused the passcode.
        Denied,
        // The phone accepted the passcode only for showing the sync screen,
        // and this exchange needed more: a silent failure.
        NotAuthorised,
        Failed,
        Cancelled,
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        std::optional<PhoneSyncProtocol::Failure> failure;
        QString errorText;  // for the user, when `failure` is set
        quint32 replyTag = PhoneSyncProtocol::NoTag;
        double sendSeconds = 0;  // how long the message took to go out
    };

    // The protocol's waits, in milliseconds.
    struct Limits
    {
        int pairingOpen = 4'000;
        int open = 8'000;
        int step = 10'000;  // each read or write that makes no progress
        int acknowledgementBase = 30'000;  // plus five times the send time
    };

    static std::unique_ptr<PhoneExchange> pairing(const PhoneEndpoint& phone, const QString& libraryUuid,
                                                  const QString& computerName, const QString& passcode);
    // Authenticates, then sends `tag` with `payload`. A library database
    // (108) is confirmed by the phone before the exchange succeeds.
    static std::unique_ptr<PhoneExchange> message(const PhoneEndpoint& phone, const QString& libraryUuid,
                                                  const QString& passcode, bool syncScreenOnly, quint32 tag,
                                                  const QByteArray& payload = {});

    ~PhoneExchange() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    void start();
    // Stops at once (the phone sees the connection reset): Cancelled.
    void cancel();
    bool isFinished() const { return m_finished; }

signals:
    // Bytes of the message written so far, of `total`.
    void progress(qint64 written, qint64 total);
    void finished(const PhoneExchange::Result& result);

private:
    enum class Stage { Idle, Connecting, SendingPasscode, AwaitingPasscodeReply, SendingMessage, AwaitingAcknowledgement };

    PhoneExchange(const PhoneEndpoint& phone, bool pairing);
    void connectNext();
    void connected();
    void streamClosed();
    void received(const QByteArray& bytes);
    void written(qint64 count);
    void timedOut();
    void passcodeReply(quint32 tag);
    void sendMessage();
    void fail(PhoneSyncProtocol::Failure failure);
    void finish(Outcome outcome, std::optional<PhoneSyncProtocol::Failure> failure = std::nullopt);
    void wait(int ms);

    PhoneEndpoint m_phone;
    bool m_pairing;
    bool m_syncScreenOnly = false;
    QByteArray m_handshake;
    quint32 m_tag = PhoneSyncProtocol::NoTag;
    QByteArray m_payload;
    Limits m_limits;
    Stage m_stage = Stage::Idle;
    int m_addressIndex = 0;
    std::unique_ptr<SocketStream> m_stream;
    PhoneSyncProtocol::FrameReader m_reader{PhoneSyncProtocol::MaximumShortPayload};
    QTimer m_timer;
    QElapsedTimer m_sendClock;
    qint64 m_messageWritten = 0;
    quint32 m_replyTag = PhoneSyncProtocol::NoTag;
    double m_sendSeconds = 0;
    bool m_finished = false;
};

Q_DECLARE_METATYPE(PhoneExchange::Result)
