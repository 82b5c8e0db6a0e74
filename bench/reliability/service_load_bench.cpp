// The catalogue service under hostile and heavy use, in-process on
// loopback, asked with the application's signed requests for the products
// it bundles:
// - a signed lookup while 40 other connections hold a partial request
//   line (the slowest of five rounds, each with 40 fresh connections);
// - 64 clients making signed lookups and searches, each as fast as it is
//   answered, for a minute (--duration SECONDS): requests that failed, the
//   99th percentile of their time, and the growth of the process's
//   resident memory from the end of warm-up (the first tenth) to the end.

#include "BenchLibrary.h"
#include "BenchSamples.h"
#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "HttpClient.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <thread>
#include <vector>

namespace {

using benchlibrary::elapsedMilliseconds;
using benchlibrary::percentile;
using benchlibrary::SampleProduct;

// The count is part of the metric name signed_request_with_40_idle_ms, so changing it here means
// renaming that metric too.
constexpr int kIdleConnections = 40;
// The service_64_clients_ metric names repeat this number and have to change along with it.
constexpr int kClients = 64;
// What the application's lookups wait before giving up.
constexpr double kClientTimeoutSeconds = 15.0;

// A search asks by the product's title and a lookup by its number, both for the first page. The
// store is fixed to "us" because run() takes its products and its address from that store.
QString signedRequest(const SampleProduct& product, bool search)
{
    const CatalogueStores::RequestDescription request = search
        ? CatalogueStores::RequestDescription{{},
                                              QStringLiteral("fetchDisambiguatingMedia"),
                                              QStringLiteral("byKeywords"),
                                              product.title,
                                              QStringLiteral("us")}
        : CatalogueStores::RequestDescription{
            {}, QStringLiteral("fetchScannedMedium"), QStringLiteral("byASIN"), product.number, QStringLiteral("us")};
    return CatalogueStores::signedURLStringForPage(CatalogueStores::unsignedURLStringForRequest(request), 1);
}

// Answered, and with at least one item.
bool answered(const HttpResult& result)
{
    // A transport error, another status and a 200 whose body holds no <ASIN> all count as
    // failures, so a search that finds nothing is an error here.
    return result.ok() && result.response.statusCode == 200 && result.response.body.contains("<ASIN>");
}

// A connection to `address`:`port` that has sent part of a request line
// and nothing more; -1 when it could not connect.
int idleConnection(const QString& address, int port)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program this process might execute.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    // inet_pton() reads a numeric IPv4 address only and resolves no names, so `address` has to be
    // in dotted form.
    inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
    // There is no line end, so the server cannot take the request line as complete and has to go
    // on waiting for the rest.
    static const char partial[] = "GET /onca/xml?Service=AWSECommerceService&Oper";
    // The checks run left to right: nothing connects without a socket, and nothing is sent without
    // a connection. The - 1 leaves out the string's closing NUL, and MSG_NOSIGNAL turns a send to
    // a closed peer into an error instead of a SIGPIPE that would end the benchmark.
    if (socket < 0 || ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0
        || ::send(socket, partial, sizeof partial - 1, MSG_NOSIGNAL) < 0) {
        if (socket >= 0)
            ::close(socket);
        return -1;
    }
    return socket;
}

// The process's resident memory, from /proc.
long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole: a /proc file has no size to tell where it ends.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Takes the number between label and unit: "VmRSS:   51200 kB" loses its first six
        // characters, is trimmed to "51200 kB" and gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    // -1 stands for no reading, here and when the file does not open.
    return -1;
}

// One client's results. A single thread writes each tally, and run() reads it only after that
// thread has been joined, so it needs no lock.
struct ClientTally {
    std::vector<double> milliseconds;
    long errors = 0;
};

int run(int durationSeconds)
{
    UserDefaults::resetStandard();
    QString problem;
    // 0 is the failure value of the start, and `problem` then holds the reason to print.
    if (catalogue::CatalogueService::startEmbedded(&problem) == 0) {
        std::fprintf(stderr, "service_load_bench: the catalogue service did not start: %s\n", qPrintable(problem));
        return 1;
    }
    const QList<SampleProduct> products = benchlibrary::sampleProducts(QStringLiteral("us"));
    if (products.isEmpty()) {
        std::fprintf(stderr, "service_load_bench: no sample products\n");
        return 1;
    }
    // The American store's "address:port".
    const QString host = CatalogueStores::hostnameForMediumSearching(QStringLiteral("us"));
    // A host such as a.b.c.d:8080 splits at the colon into a.b.c.d and 8080; without a colon the
    // port would be 0.
    const QString address = host.section(u':', 0, 0);
    const int port = host.section(u':', 1).toInt();

    // A signed lookup while others hold connections open.
    double slowest = 0;
    bool allAnswered = true;
    for (int round = 0; round < 5; ++round) {
        std::vector<int> idle;
        for (int i = 0; i < kIdleConnections; ++i) {
            const int socket = idleConnection(address, port);
            if (socket >= 0)
                idle.push_back(socket);
        }
        // A shortfall fails the whole run through the exit status, but the round still goes on and
        // is timed.
        if (int(idle.size()) != kIdleConnections) {
            std::fprintf(stderr, "service_load_bench: only %zu idle connections were made\n", idle.size());
            allAnswered = false;
        }
        QElapsedTimer timer;
        timer.start();
        // Building and signing the URL happens inside the timed span here, unlike in the client
        // threads below. The products are taken in turn: with three of them, the five rounds use
        // 0, 1, 2, 0 and 1.
        const HttpResult result = HttpClient::perform(
            HttpRequest(QUrl(signedRequest(products.at(round % products.size()), false)), kClientTimeoutSeconds));
        // Taken before the answer is checked, so a lookup that fails or times out also counts
        // towards the slowest time.
        slowest = std::max(slowest, elapsedMilliseconds(timer));
        if (!answered(result)) {
            std::fprintf(stderr, "service_load_bench: the lookup among idle connections failed: %s\n",
                         qPrintable(result.error.toString()));
            allAnswered = false;
        }
        // Closed at the end of the round, so that the next one again faces 40 open connections and
        // not 80.
        for (const int socket : idle)
            ::close(socket);
    }
    std::printf("metric reliability.signed_request_with_40_idle_ms %.1f ms\n", slowest);

    // Many clients at once.
    std::vector<ClientTally> tallies(kClients);
    // Written by this thread and read by all the clients, hence atomic.
    std::atomic<bool> finish = false;
    const long residentBefore = residentKilobytes();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and has to stay alive until the joins below.
        clients.emplace_back([&, i] {
            // A fixed seed for each client repeats its choice of products in every run, while the
            // clients differ from one another.
            std::mt19937 random(std::uint32_t(i + 1));
            // `tallies` got its full size before the first thread started and does not grow
            // afterwards, so this reference stays valid.
            ClientTally& tally = tallies[std::size_t(i)];
            // The flag is looked at only between requests: a request under way is finished and
            // counted, so a join can wait for a whole request.
            while (!finish) {
                const SampleProduct& product = products.at(int(random() % std::uint32_t(products.size())));
                const QString url = signedRequest(product, random() % 2 == 0);
                QElapsedTimer timer;
                timer.start();
                const HttpResult result = HttpClient::perform(HttpRequest(QUrl(url), kClientTimeoutSeconds));
                // Failed requests are timed as well, so timeouts push the percentile up.
                tally.milliseconds.push_back(elapsedMilliseconds(timer));
                if (!answered(result)) {
                    // Each client prints its first failure only, which keeps a failing service
                    // from flooding the output; the count still takes in every one.
                    if (tally.errors++ == 0)
                        std::fprintf(stderr, "service_load_bench: %s failed: status %d %s\n", qPrintable(url),
                                     result.response.statusCode, qPrintable(result.error.toString()));
                }
            }
        });
    }
    // A tenth of the duration in milliseconds, but at least a second: 60 s gives 6000 ms, and 3 s
    // gives 1000 ms instead of 300. As the duration is at least 1 s, the remaining sleep below is
    // never negative.
    const auto warmUp = std::chrono::milliseconds(std::max(1000, durationSeconds * 100));
    std::this_thread::sleep_for(warmUp);
    const long residentAfterWarmUp = residentKilobytes();
    std::this_thread::sleep_for(std::chrono::seconds(durationSeconds) - warmUp);
    finish = true;
    for (std::thread& client : clients)
        client.join();
    // Read after the joins, when no client has a request under way.
    const long residentAtEnd = residentKilobytes();

    // The requests of the warm-up are included; only the memory growth leaves that phase out.
    std::vector<double> all;
    long errors = 0;
    for (const ClientTally& tally : tallies) {
        all.insert(all.end(), tally.milliseconds.begin(), tally.milliseconds.end());
        errors += tally.errors;
    }
    std::printf("metric reliability.service_64_clients_requests %zu count\n", all.size());
    std::printf("metric reliability.service_64_clients_errors %ld count\n", errors);
    std::printf("metric reliability.service_64_clients_p99_ms %.1f ms\n", percentile(all, 0.99));
    std::printf("metric reliability.service_64_clients_rss_before_kb %ld kB\n", residentBefore);
    std::printf("metric reliability.service_64_clients_rss_after_warmup_kb %ld kB\n", residentAfterWarmUp);
    // The service shares this process with its clients, so the growth also covers the clients' own
    // memory, such as their lists of times.
    std::printf("metric reliability.service_64_clients_rss_growth_kb %ld kB\n", residentAtEnd - residentAfterWarmUp);
    catalogue::CatalogueService::stopEmbedded();
    // Only the rounds among idle connections decide the exit status. Failures of the 64 clients
    // show in the errors metric alone.
    return allAnswered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // --smoke has to be dealt with before the loop below, which takes anything but --duration for
    // a usage error.
    benchlibrary::takeSmokeArgument(argc, argv);
    int durationSeconds = benchlibrary::sized(60, 3);
    for (int i = 1; i < argc; ++i) {
        // A missing, zero, negative or non-numeric value ends in the usage message and status 2.
        // The ++i in the branch steps over the value, so it is not read as an option itself.
        if (std::strcmp(argv[i], "--duration") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            durationSeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: service_load_bench [--smoke] [--duration SECONDS]\n");
            return 2;
        }
    }
    QTemporaryDir home;
    // Done before the application object and run(), so that neither starts out with the user's
    // real home.
    benchlibrary::isolateHome(home.path());
    QCoreApplication application(argc, argv);
    try {
        return run(durationSeconds);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "service_load_bench: %s\n", exception.what());
    } catch (...) {
        std::fprintf(stderr, "service_load_bench: failed\n");
    }
    return 1;
}
