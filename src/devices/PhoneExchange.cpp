/*
 * Runs one conversation with a phone as a state machine on the event loop, with m_stage saying
 * what a write, a reply, a close or a timeout means at that moment. start() tries the addresses in
 * turn, connected() sends the prepared handshake, and received() passes the reply to
 * passcodeReply(), which ends a pairing or goes on to sendMessage(). written() follows the
 * outgoing bytes and, for a library database, moves on to waiting for the acknowledgement. Every
 * ending goes through finish(), which emits finished() once. An object serves for a single
 * exchange, because nothing sets the stage back to Idle.
 */
#include "PhoneExchange.h"

#include "SocketStream.h"

#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcPhoneExchange, "ql.devices.exchange")

}  // namespace

using namespace PhoneSyncProtocol;

PhoneExchange::PhoneExchange(const PhoneEndpoint& phone, bool pairing) : m_phone(phone), m_pairing(pairing)
{
    qRegisterMetaType<PhoneExchange::Result>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PhoneExchange::timedOut);
}

// Cuts the stream's signals first, so that tearing down the connection cannot call back into a
// half-destroyed object. Destruction emits no finished().
PhoneExchange::~PhoneExchange()
{
    if (m_stream)
        m_stream->disconnect(this);
}

std::unique_ptr<PhoneExchange> PhoneExchange::pairing(const PhoneEndpoint& phone, const QString& libraryUuid,
                                                      const QString& computerName, const QString& passcode)
{
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<PhoneExchange> exchange(new PhoneExchange(phone, true));
    exchange->m_handshake = frameData(LibraryIdentity, libraryIdentityPayload(libraryUuid))
                            + frameData(LibraryDisplayName, computerNamePayload(computerName))
                            + frameData(Passcode, passcode.toUtf8());
    return exchange;
}

std::unique_ptr<PhoneExchange> PhoneExchange::message(const PhoneEndpoint& phone, const QString& libraryUuid,
                                                      const QString& passcode, bool syncScreenOnly, quint32 tag,
                                                      const QByteArray& payload)
{
    std::unique_ptr<PhoneExchange> exchange(new PhoneExchange(phone, false));
    exchange->m_handshake =
        frameData(LibraryIdentity, libraryIdentityPayload(libraryUuid)) + frameData(Passcode, passcode.toUtf8());
    exchange->m_syncScreenOnly = syncScreenOnly;
    exchange->m_tag = tag;
    exchange->m_payload = payload;
    return exchange;
}

void PhoneExchange::start()
{
    if (m_stage != Stage::Idle)
        return;
    m_addressIndex = 0;
    if (m_phone.addresses.isEmpty() || m_phone.port == 0) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this] { fail(Failure::NoStreams); });
        // Leaving Idle here makes a second start() return early while the failure is still waiting
        // in the event loop.
        m_stage = Stage::Connecting;
        return;
    }
    connectNext();
}

void PhoneExchange::cancel()
{
    if (!m_finished)
        finish(Outcome::Cancelled);
}

// There is one single-shot timer, so each call replaces the previous deadline instead of adding
// another.
void PhoneExchange::wait(int ms)
{
    m_timer.start(ms);
}

void PhoneExchange::connectNext()
{
    m_stage = Stage::Connecting;
    if (m_stream)
        m_stream->disconnect(this);
    m_stream = SocketStream::connectToHost(m_phone.addresses.at(m_addressIndex), m_phone.port);
    connect(m_stream.get(), &SocketStream::connected, this, &PhoneExchange::connected);
    connect(m_stream.get(), &SocketStream::closed, this, &PhoneExchange::streamClosed);
    connect(m_stream.get(), &SocketStream::received, this, &PhoneExchange::received);
    connect(m_stream.get(), &SocketStream::bytesWritten, this, &PhoneExchange::written);
    // Armed for the first address alone, so all addresses share one limit: if the first uses 6 of
    // the default 8 seconds before it closes, the second has 2 left.
    if (m_addressIndex == 0)
        wait(m_pairing ? m_limits.pairingOpen : m_limits.open);
}

void PhoneExchange::connected()
{
    m_stage = Stage::SendingPasscode;
    wait(m_limits.step);
    m_stream->write(m_handshake);
}

void PhoneExchange::written(qint64 count)
{
    if (m_finished)
        return;
    // Every report of written bytes restarts the step limit, so a large database may take far
    // longer than 10 seconds as long as it keeps moving.
    wait(m_limits.step);
    if (m_stage == Stage::SendingPasscode) {
        if (m_stream->bytesToWrite() == 0)
            m_stage = Stage::AwaitingPasscodeReply;
        return;
    }
    if (m_stage != Stage::SendingMessage)
        return;
    // A reply may start the message before the handshake's last bytes are reported, and those
    // would then be counted here too; the std::min below keeps the progress from passing the
    // total.
    m_messageWritten += count;
    const qint64 total = HeaderLength + m_payload.size();
    emit progress(std::min(m_messageWritten, total), total);
    if (m_stream->bytesToWrite() > 0)
        return;
    m_sendSeconds = double(m_sendClock.elapsed()) / 1000.0;
    if (m_tag == LibraryDatabase) {
        m_stage = Stage::AwaitingAcknowledgement;
        // A database that took 20 seconds to send gets 30,000 + 5 x 20 x 1,000 = 130,000 ms with
        // the default limits. The extra time is capped at an hour, reached at 720 seconds of
        // sending, before it is converted to int.
        wait(m_limits.acknowledgementBase + int(std::min(5.0 * m_sendSeconds * 1000.0, 3600'000.0)));
        // A reply that came while the database was still going out.
        received({});
        return;
    }
    finish(Outcome::Succeeded);
}

void PhoneExchange::received(const QByteArray& bytes)
{
    if (m_finished)
        return;
    // Bytes are stored before the stage is looked at, so a frame arriving during SendingMessage
    // stays in the reader until written() calls with an empty array.
    if (!m_reader.append(bytes)) {
        qCInfo(lcPhoneExchange).noquote() << "the phone" << m_phone.name << "sent a frame refused:" << m_reader.failure();
        streamClosed();
        return;
    }
    if (m_stage != Stage::AwaitingPasscodeReply && m_stage != Stage::AwaitingAcknowledgement
        && m_stage != Stage::SendingPasscode)
        return;
    const std::optional<Frame> frame = m_reader.takeFrame();
    if (!frame)
        return;
    m_replyTag = frame->tag;
    if (m_stage == Stage::AwaitingAcknowledgement) {
        if (frame->tag == LibraryReceived)
            finish(Outcome::Succeeded);
        else
            fail(Failure::LibraryRefused);
        return;
    }
    passcodeReply(frame->tag);
}

void PhoneExchange::passcodeReply(quint32 tag)
{
    // A pairing needs full acceptance; acceptance for the sync screen alone counts as Denied here,
    // while a message exchange reports it as NotAuthorised unless it was created for the sync
    // screen.
    if (m_pairing) {
        finish(tag == PasscodeAccepted ? Outcome::Succeeded : Outcome::Denied);
        return;
    }
    if (tag == PasscodeAccepted || (tag == PasscodeAcceptedForSyncScreenOnly && m_syncScreenOnly)) {
        qCInfo(lcPhoneExchange) << "Handshake success";
        sendMessage();
        return;
    }
    finish(tag == PasscodeAcceptedForSyncScreenOnly ? Outcome::NotAuthorised : Outcome::Denied);
}

void PhoneExchange::sendMessage()
{
    m_stage = Stage::SendingMessage;
    m_messageWritten = 0;
    m_sendClock.start();
    wait(m_limits.step);
    m_stream->write(frameData(m_tag, m_payload));
}

void PhoneExchange::streamClosed()
{
    if (m_finished)
        return;
    switch (m_stage) {
    case Stage::Idle:
        return;
    case Stage::Connecting:
        // With two addresses the index goes from 0 to 1 and the second is tried; the next close
        // makes it 2 and the exchange fails.
        if (++m_addressIndex < m_phone.addresses.size()) {
            connectNext();
            return;
        }
        fail(Failure::OutputDidNotOpen);
        return;
    case Stage::SendingPasscode:
        fail(Failure::PasscodeNotSent);
        return;
    case Stage::AwaitingPasscodeReply:
        fail(Failure::NoReplyToPasscode);
        return;
    case Stage::SendingMessage:
        fail(m_tag == LibraryDatabase ? Failure::LibraryNotSent : Failure::SyncScreenNotSent);
        return;
    case Stage::AwaitingAcknowledgement:
        fail(Failure::LibraryNotConfirmed);
        return;
    }
}

void PhoneExchange::timedOut()
{
    if (m_finished)
        return;
    qCInfo(lcPhoneExchange).noquote() << "the phone" << m_phone.name << "took too long";
    // Handled apart from streamClosed(), which would move on to the next address, where
    // connectNext() arms no timer.
    if (m_stage == Stage::Connecting) {
        fail(Failure::OutputDidNotOpen);
        return;
    }
    streamClosed();
}

void PhoneExchange::fail(Failure failure)
{
    finish(Outcome::Failed, failure);
}

void PhoneExchange::finish(Outcome outcome, std::optional<Failure> failure)
{
    if (m_finished)
        return;
    // Set before the stream is touched, so a nested call returns at the top; the disconnect below
    // likewise keeps the closing stream from reporting back as a failure.
    m_finished = true;
    m_timer.stop();
    if (m_stream) {
        m_stream->disconnect(this);
        if (outcome == Outcome::Succeeded)
            m_stream->closeAfterWriting();
        else
            m_stream->abort();
    }
    Result result;
    result.outcome = outcome;
    result.failure = failure;
    if (failure)
        result.errorText = failureText(*failure, m_phone.localizedModel, m_phone.name);
    result.replyTag = m_replyTag;
    result.sendSeconds = m_sendSeconds;
    if (failure)
        qCInfo(lcPhoneExchange).noquote() << "exchange with" << m_phone.name << "failed:" << result.errorText;
    // Emitted last, when the result is complete and isFinished() already answers true.
    emit finished(result);
}
