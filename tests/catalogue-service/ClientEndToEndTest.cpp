// The application's lookup client against the shipped service program,
// started as a process of its own on loopback, and the in-process service
// started without holding up the caller.

#include "CatalogueService.h"
#include "CatalogueTestSupport.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUMediaDataFetcherOperation.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Operation = QUMediaDataFetcherOperation;
using Fetch = QUAmazonMediaServerFetchOperation;
namespace Keys = QUAmazonItemDictionaryKeys;

// Owns the service's child process, so that the program is stopped even when a failed ASSERT
// leaves the test early.
class ServiceProcess {
public:
    ~ServiceProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            // Asks politely first and kills only after ten seconds; the second wait collects the
            // exit before QProcess is destroyed.
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(10000);
        }
    }
    // The port it announced, 0 when it did not start.
    int start(const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM));
        process.setArguments(arguments);
        process.start();
        if (!process.waitForStarted(10000))
            return 0;
        QByteArray output;
        // Output can arrive in pieces, so it is gathered until a whole line is there; otherwise
        // the port could be cut short, 40123 read as 401. The wait gives up after 30 seconds
        // without output or when the program exits, and the missing match then yields 0.
        while (!output.contains('\n') && process.waitForReadyRead(30000))
            output += process.readAllStandardOutput();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:([0-9]+)"))
                .match(QString::fromUtf8(output));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    QProcess process;
};

// Copies the results out of the operation during the callback, so the test can read them after the
// operation is gone. The operation is handed a plain pointer to this object, so a Job must outlive
// its run. The call count lets a test tell one callback from none or several.
class Job : public QUMediaDataFetcherOperationClient {
public:
    void fetchIsCompleteForOperation_MAIN_THREAD(QUMediaDataFetcherOperation* operation) override
    {
        items = operation->fetchedItemsDictionaries();
        error = operation->fetchingError();
        country = operation->fetchedFromCountryCode();
        ++calls;
    }
    QList<QVariantMap> items;
    Error error;
    QString country;
    int calls = 0;
};

// Runs one operation to its end on a private pool while this thread's event loop turns, so that
// callbacks meant for the main thread can be delivered. After 120 seconds the loop quits anyway.
void runOnPool(const std::shared_ptr<Operation>& operation)
{
    QEventLoop loop;
    // Connected before the operation is queued, so that a quick finish is not missed. A signal
    // emitted on a pool thread is queued to the loop's thread.
    QObject::connect(operation.get(), &Operation::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    Operation::enqueue(pool, operation);
    loop.exec();
    // The pool must be idle before the caller's job goes out of scope. Events still queued for
    // this thread are then delivered before the caller looks at the results.
    pool.waitForDone();
    QCoreApplication::processEvents();
}

TEST(ClientEndToEnd, ScannedAndTypedNumbersAreFoundThroughTheServiceProgram)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("products.sqlite"));
    // The import runs to completion as a separate process, so the database is filled before the
    // service opens it.
    const auto imported =
        testsupport::run(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                         {QStringLiteral("import"), QStringLiteral("--database"), db,
                          testsupport::sourcePath(QStringLiteral("resources/catalogue/sample-products.jsonl"))},
                         {}, 120000);
    ASSERT_EQ(imported.exitCode, 0) << imported.standardError.constData();

    // Declared after the temporary directory and so destroyed before it: the program stops before
    // its database file is removed.
    ServiceProcess service;
    // Port 0 lets the system choose a free port, which the program then announces on standard
    // output.
    const int port = service.start({QStringLiteral("serve"), QStringLiteral("--database"), db,
                                    QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    ASSERT_GT(port, 0) << service.process.readAllStandardError().constData();
    // One address answers every store as the American one.
    UserDefaults::standard().setValue(Fetch::searchingHostnamePreferenceName(QStringLiteral("us")),
                                      QStringLiteral("127.0.0.1:%1").arg(port));

    // An empty expectedASIN marks a request for recommendations, where no particular product is
    // expected.
    struct Case {
        const char* name;
        Operation::Request request;
        QString expectedASIN;
        QString expectedTitle;
    };
    // The book barcode can be checked by hand: 9780141439518 without its 978 prefix and last digit
    // is 014143951, whose ISBN-10 check digit is 3, giving 0141439513. The CD's B00DCRGYRZ cannot
    // be worked out from its barcode digits, so that case depends on the catalogue data.
    const QList<Case> cases = {
        {"ISBN typed",
         {QUAmazonFetchTypeFetchScannedMedium,
          QUAmazonFetchKeyNameASIN,
          QStringLiteral("0679722769"),
          {},
          QStringLiteral("us")},
         QStringLiteral("0679722769"),
         QStringLiteral("Ulysses")},
        {"book barcode scanned",
         {QUAmazonFetchTypeFetchScannedMedium,
          QUAmazonFetchKeyNameEAN,
          QStringLiteral("9780141439518"),
          {},
          QStringLiteral("us")},
         QStringLiteral("0141439513"),
         QStringLiteral("Pride and Prejudice")},
        {"CD by its catalogue number",
         {QUAmazonFetchTypeRefreshExistingMedia,
          QUAmazonFetchKeyNameASIN,
          QStringLiteral("B0HQ2ZG8RN"),
          {},
          QStringLiteral("us")},
         QStringLiteral("B0HQ2ZG8RN"),
         QStringLiteral("Thriller")},
        {"CD barcode scanned",
         {QUAmazonFetchTypeFetchScannedMedium,
          QUAmazonFetchKeyNameEAN,
          QStringLiteral("0720642442524"),
          {},
          QStringLiteral("us")},
         QStringLiteral("B00DCRGYRZ"),
         QStringLiteral("Nevermind")},
        {"similar products",
         {QUAmazonFetchTypeFetchRecommendations,
          QUAmazonFetchKeyNameASIN,
          QStringLiteral("0679722769"),
          {},
          QStringLiteral("us")},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        runOnPool(Operation::mediaDataFetcherOperationFromRequest(c.request, &job, {}));
        // A run that timed out without a callback shows up here as 0 calls.
        ASSERT_EQ(job.calls, 1);
        // Must stop the test on an empty list, because last() below needs an item and the
        // recommendations loop would otherwise pass without checking anything.
        ASSERT_FALSE(job.items.isEmpty()) << job.error.toString().toStdString();
        EXPECT_TRUE(job.error.isNull());
        EXPECT_EQ(job.country, QStringLiteral("us"));
        if (!c.expectedASIN.isEmpty()) {
            EXPECT_EQ(job.items.last().value(Keys::AsinKey).toString(), c.expectedASIN);
            EXPECT_EQ(job.items.last().value(Keys::TitleKey).toString(), c.expectedTitle);
        } else {
            // The product asked about must not be recommended as similar to itself.
            for (const QVariantMap& item : job.items)
                EXPECT_NE(item.value(Keys::AsinKey).toString(), QStringLiteral("0679722769"));
        }
    }

    Job unknown;
    runOnPool(Operation::mediaDataFetcherOperationFromRequest({QUAmazonFetchTypeFetchScannedMedium,
                                                               QUAmazonFetchKeyNameASIN,
                                                               QStringLiteral("B0NOSUCH00"),
                                                               {},
                                                               QStringLiteral("us")},
                                                              &unknown, {}));
    // An unknown number is no error: there are no results.
    EXPECT_TRUE(unknown.items.isEmpty());
    EXPECT_TRUE(unknown.error.isNull()) << unknown.error.toString().toStdString();
    UserDefaults::resetStandard();
}

TEST(EmbeddedService, StartsWithoutHoldingUpTheCaller)
{
    testsupport::IsolatedHome home;
    UserDefaults::resetStandard();
    QFutureWatcher<catalogue::CatalogueService::EmbeddedStart> watcher;
    QEventLoop loop;
    // Connected before setFuture, so that a start that finishes at once still ends the loop.
    QObject::connect(&watcher, &QFutureWatcher<catalogue::CatalogueService::EmbeddedStart>::finished, &loop,
                     &QEventLoop::quit);
    watcher.setFuture(catalogue::CatalogueService::startEmbeddedAsync());
    // The caller's thread keeps turning its event loop meanwhile.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    // Ticks begin only after startEmbeddedAsync has returned and are counted while the loop runs,
    // so turns above 0 shows this thread was still handling events before the start finished.
    ticker.start(1);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    ticker.stop();
    // Checked before result() is called, which would block on an unfinished future if the loop
    // ended by its time-out.
    ASSERT_TRUE(watcher.isFinished());
    const catalogue::CatalogueService::EmbeddedStart started = watcher.result();
    ASSERT_GT(started.port, 0) << started.error.toStdString();
    EXPECT_GT(turns, 0);
    // Asking again while the service runs must give the same port instead of starting a second
    // one.
    EXPECT_EQ(catalogue::CatalogueService::startEmbeddedAsync().result().port, started.port);
    EXPECT_EQ(Fetch::hostnameForMediumSearching(QStringLiteral("gb")),
              QStringLiteral("127.0.0.3:%1").arg(started.port));
    // No local object owns the embedded service, so it has to be stopped explicitly before the
    // test ends.
    catalogue::CatalogueService::stopEmbedded();
    UserDefaults::resetStandard();
}

}  // namespace
