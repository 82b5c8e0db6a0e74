// The add-by-search sheet, timed from Find to the first page of matches
// painted. The catalogue is a loopback server that replays the pages of
// one keyword search, taken once from the embedded catalogue service
// before the timing: what is measured is the sheet, the lookup and the
// mapping of the reply, not the service's own search. Each run types other
// keywords, so no run is answered from what an earlier one left.
// QL_BENCH_SEARCH_RUNS sets how many runs (11 by default); the median is
// reported.

#include "BenchCatalogue.h"
#include "BenchLibrary.h"
#include "BenchPaint.h"
#include "CatalogueService.h"
#include "CatalogueStores.h"
#include "FetchKind.h"
#include "HttpClient.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "QUDisambiguationView.h"
#include "QUManualItemCreationSheetWindowController.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Sheet = QUManualItemCreationSheetWindowController;

// The lookup asks for at most six pages of one search.
constexpr int kMostPages = 6;

// One reply as the service sent it: status, headers that matter to the
// client, and the body as it came over the wire (gzipped or not).
struct RecordedReply {
    int status = 0;
    QByteArray contentType;
    QByteArray contentEncoding;
    QByteArray body;
};

// Asks the embedded service for every page of a keyword search of books
// in the American store; empty when it does not answer.
QMap<int, RecordedReply> recordSearch(const QString& keywords)
{
    QMap<int, RecordedReply> pages;
    const QString unsignedURL =
        CatalogueStores::unsignedURLStringForRequest({QStringLiteral("Book"), QUAmazonFetchTypeFetchDisambiguatingMedia,
                                                      QUAmazonFetchKeyNameKeywords, keywords, QStringLiteral("us")});
    for (int page = 1; page <= kMostPages; ++page) {
        const HttpResult result =
            HttpClient::perform(HttpRequest(QUrl(CatalogueStores::signedURLStringForPage(unsignedURL, page))));
        if (!result.ok())
            break;
        RecordedReply reply;
        reply.status = result.response.statusCode;
        reply.body = result.response.body;
        for (const auto& [name, value] : result.response.headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                reply.contentType = value;
            else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
                reply.contentEncoding = value;
        }
        pages.insert(page, reply);
    }
    return pages;
}

// Answers every search with the recorded page its ItemPage names, on
// 127.0.0.1, whatever the keywords and signature.
class SearchReplay {
public:
    explicit SearchReplay(QMap<int, RecordedReply> pages) : pages_(std::move(pages))
    {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const int page = request.has_param("ItemPage") ? std::atoi(request.get_param_value("ItemPage").c_str()) : 1;
            const auto found = pages_.constFind(page);
            if (found == pages_.cend()) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++unanswered_;
                response.status = 404;
                return;
            }
            response.status = found->status;
            if (!found->contentEncoding.isEmpty())
                response.set_header("Content-Encoding", found->contentEncoding.toStdString());
            response.set_content(found->body.constData(), size_t(found->body.size()),
                                 found->contentType.isEmpty() ? "text/xml" : found->contentType.constData());
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SearchReplay()
    {
        server_.stop();
        thread_.join();
    }
    SearchReplay(const SearchReplay&) = delete;
    SearchReplay& operator=(const SearchReplay&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int unanswered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unanswered_;
    }

private:
    const QMap<int, RecordedReply> pages_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int unanswered_ = 0;
};

// Counts the paints of the rows of a matches' view, as PaintWatch counts
// those of one widget: the rows do not exist before the reply comes.
class MatchRowPaints : public benchlibrary::PaintWatch {
public:
    explicit MatchRowPaints(QUDisambiguationView* view) : PaintWatch(view), view_(view)
    {
        qApp->installEventFilter(this);
    }
    ~MatchRowPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && view_->itemViews().contains(watched))
            return PaintWatch::eventFilter(watched, event);
        return false;
    }

private:
    QUDisambiguationView* view_;
};

bool searchHasEnded(const Sheet* sheet, const LibraryDocumentAmazonHelper* helper)
{
    return !sheet->isFindButtonDisabled() && helper->operations().isEmpty();
}

// Runs events until `done`, for at most a minute.
template <typename Done>
bool runEventsUntil(Done done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

int runBenchmark()
{
    if (!benchlibrary::startEmbeddedCatalogue("add_by_search_bench"))
        return 1;
    const QMap<int, RecordedReply> pages = recordSearch(QStringLiteral("the"));
    catalogue::CatalogueService::stopEmbedded();
    if (pages.isEmpty() || pages.first().status != 200) {
        std::fprintf(stderr, "add_by_search_bench: the embedded catalogue gave no search reply to replay\n");
        return 1;
    }
    SearchReplay replay(pages);
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
        UserDefaults::standard().setValue(CatalogueStores::searchingHostnamePreferenceName(country), replay.host());
    UserDefaults::standard().setValue(QULastAddedMediumTypePreferenceName, QStringLiteral("Book"));
    UserDefaults::standard().setValue(QULastAddedMediumCountryCodePreferenceName, QStringLiteral("us"));

    benchlibrary::SilentUserInterface ui;
    LibraryDocument document(&ui);
    if (!document.open()) {
        std::fprintf(stderr, "add_by_search_bench: the library could not be opened\n");
        return 1;
    }
    auto* helper = new LibraryDocumentAmazonHelper;
    document.addHelper(helper);
    QWidget window;
    window.resize(900, 700);
    window.show();
    QPointer<Sheet> sheet = Sheet::runModalSheetForLibraryDocument(&document, &window);
    auto* find = sheet ? sheet->findChild<QPushButton*>(QStringLiteral("findMatchingItems")) : nullptr;
    if (!find) {
        std::fprintf(stderr, "add_by_search_bench: the sheet has no Find button\n");
        return 1;
    }
    QApplication::processEvents();

    int runs = qEnvironmentVariableIntValue("QL_BENCH_SEARCH_RUNS");
    if (runs <= 0)
        runs = benchlibrary::sized(11, 1);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        sheet->setKeywordsString(QStringLiteral("the %1").arg(run));
        // The rows of the matches are made as the page arrives: the first
        // paint of one of them is the first page on the screen.
        MatchRowPaints rowPaint(sheet->disambiguationView());
        QElapsedTimer timer;
        timer.start();
        find->click();
        if (!rowPaint.waitForPaintAfter(0, 60000)) {
            std::fprintf(stderr, "add_by_search_bench: no match painted (%d requests unanswered)\n",
                         replay.unanswered());
            return 1;
        }
        times.push_back(benchlibrary::elapsedMilliseconds(timer));
        // The rest of the pages, before the next search.
        if (!runEventsUntil([&] { return searchHasEnded(sheet, helper); })) {
            std::fprintf(stderr, "add_by_search_bench: the search never ended\n");
            return 1;
        }
    }
    std::printf("metric search.add_by_search_first_page_ms %.1f ms\n", benchlibrary::median(times));
    sheet->cancel();
    QApplication::processEvents();
    document.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    benchlibrary::isolateHome(home.path());
    return benchlibrary::runProgram<QApplication>(argc, argv, "add_by_search_bench", runBenchmark);
}
