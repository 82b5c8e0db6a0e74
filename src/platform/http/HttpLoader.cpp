#include "HttpLoader.h"

#include "HttpClient.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <atomic>

namespace {

// Transfers mostly wait on the network, so they get a pool of their own
// rather than taking the threads of computing work.
QThreadPool& transferPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(16);
        pool.setObjectName(QStringLiteral("HttpLoader"));
        return true;
    }();
    (void)configured;
    return pool;
}

constexpr qint64 ProgressIntervalMs = 100;

}  // namespace

// What one transfer's worker shares with its loader. The loader clears
// `owner` (under the mutex) when it lets go of the run, so the worker
// never posts to a loader that is gone or has moved on.
struct HttpLoader::Run {
    QMutex mutex;
    HttpLoader* owner = nullptr;
    std::atomic<bool> cancelled{false};

    void release()
    {
        cancelled = true;
        QMutexLocker locker(&mutex);
        owner = nullptr;
    }
};

HttpLoader::HttpLoader(QObject* parent) : QObject(parent) { }

HttpLoader::~HttpLoader()
{
    cancel();
}

void HttpLoader::cancel()
{
    if (run_) {
        run_->release();
        run_.reset();
    }
}

void HttpLoader::start(const HttpRequest& request)
{
    cancel();
    auto run = std::make_shared<Run>();
    run->owner = this;
    run_ = run;

    transferPool().start([run, request] {
        QElapsedTimer sinceProgress;
        qint64 lastDone = -1;
        auto onProgress = [&](qint64 done, qint64 total) {
            if (run->cancelled)
                return false;
            if (done == lastDone || (sinceProgress.isValid() && sinceProgress.elapsed() < ProgressIntervalMs))
                return true;
            lastDone = done;
            sinceProgress.start();
            QMutexLocker locker(&run->mutex);
            if (HttpLoader* owner = run->owner) {
                QMetaObject::invokeMethod(
                    owner,
                    [owner, run, done, total] {
                        if (owner->run_ == run)
                            emit owner->progress(done, total);
                    },
                    Qt::QueuedConnection);
            }
            return true;
        };
        const HttpResult result = HttpClient::perform(request, onProgress);
        QMutexLocker locker(&run->mutex);
        // The loader stays alive while we hold the mutex with `owner` set;
        // once posted, the call is dropped with the loader if it dies first.
        if (HttpLoader* owner = run->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, run, result] { owner->deliver(run, result); }, Qt::QueuedConnection);
        }
    });
}

bool HttpLoader::waitForAllTransfers(int msecs)
{
    return transferPool().waitForDone(msecs);
}

void HttpLoader::deliver(const std::shared_ptr<Run>& run, const HttpResult& result)
{
    if (run_ != run)
        return;  // cancelled or replaced after the result was posted
    run_.reset();
    emit finished(result);
}
