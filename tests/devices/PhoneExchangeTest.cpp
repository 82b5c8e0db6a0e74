// The library's exchanges with a phone, judged by the reference phone over
// loopback: pairing with the code the phone shows, authentication before
// every message, the database confirmed, and a hostile phone (stalling,
// junk or oversized replies, refusals) failing each exchange within its
// limits without blocking the event loop.

#include "PhoneExchange.h"
#include "ReferencePhone.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phoneexchangetest {

using namespace PhoneSyncProtocol;
using referencephone::LibraryUuid;
using Outcome = PhoneExchange::Outcome;

namespace {

// Runs an exchange to its end and answers its result.
PhoneExchange::Result run(PhoneExchange& exchange, int timeoutMs = 30000)
{
    // Stays empty until the exchange reports its end, which tells "not finished yet" apart from
    // any real outcome. The handler is connected before start(), so a result that comes at once is
    // not missed.
    std::optional<PhoneExchange::Result> result;
    QObject::connect(&exchange, &PhoneExchange::finished, [&](const PhoneExchange::Result& r) { result = r; });
    exchange.start();
    EXPECT_TRUE(testsupport::eventually([&] { return result.has_value(); }, timeoutMs));
    // After a timeout the caller gets a default result, so its own checks still run and report
    // instead of reading an empty optional.
    return result.value_or(PhoneExchange::Result{});
}

// Limits in milliseconds for the hostile cases. The step limit of 700 lies well below the 5
// seconds the phone stalls, so the exchange gives up first, and all of them are below the 10
// seconds that run() is given there. Fields not set here keep their defaults.
PhoneExchange::Limits quickLimits()
{
    PhoneExchange::Limits limits;
    limits.pairingOpen = 2000;
    limits.open = 2000;
    limits.step = 700;
    limits.acknowledgementBase = 2000;
    return limits;
}

}  // namespace

TEST(PhoneExchanges, PairingWithTheCodeThePhoneShows)
{
    ReferencePhone phone({QStringLiteral("--code"), QStringLiteral("4821")});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);

    // The wrong code goes first, to the same phone: a refusal must leave it ready to pair with the
    // right code afterwards. Each attempt is an exchange of its own.
    auto wrong = PhoneExchange::pairing(phone.endpoint(), LibraryUuid, QStringLiteral("Kitchen's iMac"), "1111");
    EXPECT_EQ(run(*wrong).outcome, Outcome::Denied);
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("pairing-refused")));

    auto right = PhoneExchange::pairing(phone.endpoint(), LibraryUuid, QStringLiteral("Kitchen's iMac"), "4821");
    const PhoneExchange::Result result = run(*right);
    EXPECT_EQ(result.outcome, Outcome::Succeeded);
    EXPECT_EQ(result.replyTag, quint32(PasscodeAccepted));
    const std::optional<QJsonObject> name = phone.takeEvent(QStringLiteral("computer-name"));
    ASSERT_TRUE(name);
    // The phone is sent the name only up to the possessive: "Kitchen's iMac" arrives as "Kitchen".
    EXPECT_EQ(name->value(QStringLiteral("name")).toString(), QStringLiteral("Kitchen"));
    const std::optional<QJsonObject> paired = phone.takeEvent(QStringLiteral("paired"));
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->value(QStringLiteral("library")).toString(), LibraryUuid);
}

TEST(PhoneExchanges, MessagesAfterAuthentication)
{
    // The phone starts out paired with this library, so the messages below can authenticate
    // without a pairing exchange first.
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);

    // The boolean tells whether being accepted for the sync screen only is enough for this
    // message; the database below passes false, as it needs full acceptance.
    auto screen = PhoneExchange::message(phone.endpoint(), LibraryUuid, "1234", true, ShowSyncScreen);
    EXPECT_EQ(run(*screen).outcome, Outcome::Succeeded);
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("sync-screen")));

    // Not a real database: the phone reports what it could not read, and
    // still confirms it received the bytes.
    const QByteArray database = QByteArray(300'000, 'd');
    auto library = PhoneExchange::message(phone.endpoint(), LibraryUuid, "1234", false, LibraryDatabase, database);
    // Attached before run() starts the exchange, so that no report is missed.
    QSignalSpy progress(library.get(), &PhoneExchange::progress);
    const PhoneExchange::Result sent = run(*library);
    EXPECT_EQ(sent.outcome, Outcome::Succeeded);
    EXPECT_EQ(sent.replyTag, quint32(LibraryReceived));
    ASSERT_FALSE(progress.isEmpty());
    // The last report has its two numbers equal, so whoever shows the progress sees it reach the
    // end.
    EXPECT_EQ(progress.last().at(0).toLongLong(), progress.last().at(1).toLongLong());
    const std::optional<QJsonObject> received = phone.takeEvent(QStringLiteral("library"));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value(QStringLiteral("compressed_bytes")).toInt(), database.size());

    // Refused at authentication, so the unpair message has no effect: the next exchange still gets
    // in with the right code and does the unpairing.
    auto wrongCode = PhoneExchange::message(phone.endpoint(), LibraryUuid, "9999", true, Unpair);
    EXPECT_EQ(run(*wrongCode).outcome, Outcome::Denied);
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("authentication-refused")));

    auto unpair = PhoneExchange::message(phone.endpoint(), LibraryUuid, "1234", true, Unpair);
    EXPECT_EQ(run(*unpair).outcome, Outcome::Succeeded);
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("unpaired")));
}

TEST(PhoneExchanges, AHostilePhoneFailsTheExchangeWithinItsLimits)
{
    // One hostile behaviour, the message sent to it and the expected end. The failure is set only
    // where the outcome is Failed; a refusal or a lack of authorisation is told by the outcome
    // alone.
    struct Case
    {
        const char* mode;
        bool syncScreenOnly;
        quint32 tag;
        Outcome outcome;
        std::optional<Failure> failure;
    };
    // A phone that stalls and one whose reply is oversized both count as giving no reply, while
    // junk counts as a refusal. The last two rows meet the same phone behaviour, and what the
    // message needs decides between success and NotAuthorised.
    const Case cases[] = {
        {"stall", true, ShowSyncScreen, Outcome::Failed, Failure::NoReplyToPasscode},
        {"junk", true, ShowSyncScreen, Outcome::Denied, std::nullopt},
        {"oversized", true, ShowSyncScreen, Outcome::Failed, Failure::NoReplyToPasscode},
        {"deny", false, LibraryDatabase, Outcome::Denied, std::nullopt},
        // Accepted for the sync screen only: enough to show it, a silent
        // failure for the database.
        {"screen-only", true, ShowSyncScreen, Outcome::Succeeded, std::nullopt},
        {"screen-only", false, LibraryDatabase, Outcome::NotAuthorised, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The behaviour is fixed when the phone starts, so each case gets a new one.
        ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid, QStringLiteral("--hostile"),
                              QString::fromLatin1(c.mode), QStringLiteral("--stall-seconds"), QStringLiteral("5")});
        QString why;
        ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
        auto exchange = PhoneExchange::message(phone.endpoint(), LibraryUuid, "1234", c.syncScreenOnly, c.tag,
                                               QByteArray(100, 'x'));
        // Set before run() starts the exchange, so the short limits hold from its first step.
        exchange->setLimits(quickLimits());
        // The event loop keeps turning while the phone stalls.
        int turns = 0;
        // The ticker fires only while the event loop runs. A 700 ms step leaves room for about 14
        // ticks of 50 ms, whereas an exchange that blocked would leave the count at 0.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start(50);
        const PhoneExchange::Result result = run(*exchange, 10000);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.failure, c.failure);
        if (c.failure) {
            EXPECT_EQ(result.errorText, QStringLiteral("There was a communications hiccup while authenticating "
                                                       "with the iPhone \u2018Ann\u2019"));
        }
        // Only the stall is sure to outlast a tick; the other cases may be over before the first
        // one.
        if (qstrcmp(c.mode, "stall") == 0) {
            EXPECT_GT(turns, 0);
        }
    }
}

TEST(PhoneExchanges, APhoneThatIsNotThereFailsToOpen)
{
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    // The system picks the port. It is read into the endpoint before close(), because a server
    // that is not listening reports port 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    PhoneEndpoint phone{{QHostAddress::LocalHost}, probe.serverPort(), QStringLiteral("iPhone"), QStringLiteral("Ann")};
    probe.close();
    auto exchange = PhoneExchange::pairing(phone, LibraryUuid, QStringLiteral("Den"), "1234");
    const PhoneExchange::Result result = run(*exchange);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.failure, Failure::OutputDidNotOpen);

    // An endpoint without addresses leaves nothing to connect to, which is a different failure
    // from a known address that does not answer.
    auto unresolved = PhoneExchange::pairing(PhoneEndpoint{}, LibraryUuid, QStringLiteral("Den"), "1234");
    EXPECT_EQ(run(*unresolved).failure, Failure::NoStreams);
}

TEST(PhoneExchanges, CancellingStopsTheTransfer)
{
    ReferencePhone phone({QStringLiteral("--paired-with"), LibraryUuid});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << qPrintable(why);
    // At 16 MiB the transfer takes long enough to be under way when the first progress report
    // arrives.
    auto library = PhoneExchange::message(phone.endpoint(), LibraryUuid, "1234", false, LibraryDatabase,
                                          QByteArray(16 * 1024 * 1024, 'd'));
    std::optional<PhoneExchange::Result> result;
    QObject::connect(library.get(), &PhoneExchange::finished, [&](const PhoneExchange::Result& r) { result = r; });
    // cancel() is called from within the exchange's own signal, so it has to cope with being
    // entered there. Waiting for written bytes makes this a stop in mid-transfer and not one
    // before it.
    QObject::connect(library.get(), &PhoneExchange::progress, [&](qint64 written, qint64) {
        if (written > 0)
            library->cancel();
    });
    library->start();
    ASSERT_TRUE(testsupport::eventually([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(result->outcome, Outcome::Cancelled);
    // Cancelling is an outcome of its own and carries no failure, so there is no error to show the
    // user.
    EXPECT_FALSE(result->failure);
    // The phone sees the connection reset, not a library.
    EXPECT_TRUE(phone.takeEvent(QStringLiteral("connection-error"), 10000));
    // No further wait is needed: the phone has already reported the broken connection by now.
    EXPECT_FALSE(phone.takeEvent(QStringLiteral("library"), 0));
}

}  // namespace phoneexchangetest
