/*
 * Drives HttpLoader against the scripted local server and checks what its signals deliver, how
 * often and on which thread. A test starts a loader, lets the event loop run through
 * QSignalSpy::wait or spin, and then looks at what arrived. The tests for cancelling, restarting
 * and destroying depend on the order of two steps: waitForAllTransfers lets the workers end, and a
 * later spin gives a stray result its chance to be delivered and counted.
 */
#include "HttpLoader.h"
#include "HttpTestServer.h"
#include "UrlError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

class HttpLoaderTest : public HttpServerTest {
protected:
    // Runs after the test body, when the loaders local to it are already destroyed, so a transfer
    // left behind by one test cannot reach into the next.
    void TearDown() override { EXPECT_TRUE(HttpLoader::waitForAllTransfers(20000)); }

    // Runs the event loop for about `ms` milliseconds.
    static void spin(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        // processEvents returns as soon as nothing is pending, so the short sleep keeps this from
        // being a busy loop. The last round may overshoot `ms` a little.
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }
};

TEST_F(HttpLoaderTest, DeliversResultsOnTheStartingThread)
{
    struct Case {
        const char* path;
        int status;
        qint64 code;
    };
    // An HTTP error status is still a complete answer: 503 comes with error code 0. The cut-off
    // body keeps its status 200 and reports the loss through the error instead.
    const Case cases[] = {
        {"/ok", 200, 0},
        {"/status/503", 503, 0},
        {"/truncated", 200, UrlError::NetworkConnectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpLoader loader;
        QThread* deliveredOn = nullptr;
        HttpResult delivered;
        int deliveries = 0;
        // Connected without a context object, so the lambda runs directly on whichever thread
        // emits; that is what gives `deliveredOn` its meaning.
        QObject::connect(&loader, &HttpLoader::finished, [&](const HttpResult& result) {
            deliveredOn = QThread::currentThread();
            delivered = result;
            ++deliveries;
        });
        // Connected after the lambda and therefore called after it: once wait() returns, the
        // captured values are filled in.
        QSignalSpy spy(&loader, &HttpLoader::finished);
        loader.start(request(QString::fromLatin1(c.path)));
        EXPECT_TRUE(loader.isLoading());
        ASSERT_TRUE(spy.wait(15000));
        EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
        EXPECT_EQ(delivered.error.code(), c.code);
        EXPECT_EQ(delivered.response.statusCode, c.status);
        EXPECT_FALSE(loader.isLoading());
        // Leaves time for a wrong second delivery to show up in the count.
        spin(100);
        EXPECT_EQ(deliveries, 1);
    }
}

TEST_F(HttpLoaderTest, ProgressArrivesOnTheStartingThread)
{
    HttpLoader loader;
    bool onMainThread = true;
    qint64 lastDone = 0;
    QObject::connect(&loader, &HttpLoader::progress, [&](qint64 done, qint64) {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        lastDone = done;
    });
    QSignalSpy finished(&loader, &HttpLoader::finished);
    loader.start(request(QStringLiteral("/drip?count=5&interval=0.25")));
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(onMainThread);
    // Without any progress signal `onMainThread` would simply stay true, so this also proves that
    // the check ran.
    EXPECT_GT(lastDone, 0);
}

TEST_F(HttpLoaderTest, CancelStopsTheTransferWithoutAnyCallback)
{
    HttpLoader loader;
    QSignalSpy finished(&loader, &HttpLoader::finished);
    // The timeout of 30 replaces the default of 5, so that the request's own limit is not what
    // ends the transfer during the waits below.
    loader.start(request(QStringLiteral("/slow?delay=15"), 30.0));
    spin(200);
    loader.cancel();
    EXPECT_FALSE(loader.isLoading());
    // The worker gives up long before the server would answer.
    EXPECT_TRUE(HttpLoader::waitForAllTransfers(10000));
    spin(100);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(HttpLoaderTest, StartingAgainReplacesTheRunningTransfer)
{
    HttpLoader loader;
    QSignalSpy finished(&loader, &HttpLoader::finished);
    loader.start(request(QStringLiteral("/slow?delay=15"), 30.0));
    loader.start(request(QStringLiteral("/ok")));
    ASSERT_TRUE(finished.wait(15000));
    // Waits for the replaced transfer as well, so that a late result from it would be counted
    // after the spin.
    ASSERT_TRUE(HttpLoader::waitForAllTransfers(10000));
    spin(100);
    ASSERT_EQ(finished.count(), 1);
    // The body shows that the single result belongs to the second request.
    EXPECT_EQ(finished.at(0).at(0).value<HttpResult>().response.body, QByteArray("hello, world"));
}

TEST_F(HttpLoaderTest, ResultAlreadyPostedIsDroppedAfterCancel)
{
    HttpLoader loader;
    QSignalSpy finished(&loader, &HttpLoader::finished);
    loader.start(request(QStringLiteral("/ok")));
    // Let the worker finish and post its result without delivering it.
    ASSERT_TRUE(HttpLoader::waitForAllTransfers(10000));
    loader.cancel();
    // The event loop first runs here, after the cancel, so a result still queued would be
    // delivered now.
    spin(100);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(HttpLoaderTest, DestroyedLoaderNeverCallsBack)
{
    // Lives outside the loop because the lambdas hold a reference to it that must outlast each
    // loader.
    int callbacks = 0;
    // Destroyed while waiting for the answer, and destroyed after the result
    // was posted but before it was delivered.
    for (bool waitForWorker : {false, true}) {
        SCOPED_TRACE(waitForWorker ? "result posted" : "transfer running");
        auto loader = std::make_unique<HttpLoader>();
        QObject::connect(loader.get(), &HttpLoader::finished, [&](const HttpResult&) { ++callbacks; });
        QObject::connect(loader.get(), &HttpLoader::progress, [&](qint64, qint64) { ++callbacks; });
        loader->start(request(waitForWorker ? QStringLiteral("/ok") : QStringLiteral("/slow?delay=15"), 30.0));
        if (waitForWorker) {
            ASSERT_TRUE(HttpLoader::waitForAllTransfers(10000));
        }
        loader.reset();
        EXPECT_TRUE(HttpLoader::waitForAllTransfers(10000));
        spin(100);
    }
    EXPECT_EQ(callbacks, 0);
}

}  // namespace
