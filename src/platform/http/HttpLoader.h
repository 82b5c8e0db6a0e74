#pragma once

#include "HttpRequest.h"
#include "HttpResult.h"

#include <QObject>

#include <memory>

// Loads one request at a time for the thread the loader lives on (the
// main thread): the transfer runs on a worker and its signals arrive
// through that thread's event loop. Nothing here blocks on the network.
class HttpLoader : public QObject {
    Q_OBJECT
public:
    explicit HttpLoader(QObject* parent = nullptr);
    // Cancels a running transfer; no signal follows.
    ~HttpLoader() override;

    // Starts loading `request`, cancelling a transfer still running.
    void start(const HttpRequest& request);
    // Stops the running transfer promptly. No signal of it follows, not
    // even a result already on its way.
    void cancel();
    bool isLoading() const { return static_cast<bool>(run_); }

    // Waits up to `msecs` for the workers of every loader, cancelled ones
    // included, to end; for an orderly shutdown. True when none is left.
    static bool waitForAllTransfers(int msecs);

signals:
    // Bytes received so far and the announced total (-1 when unknown);
    // sent now and then while the body arrives.
    void progress(qint64 done, qint64 total);
    // Exactly once for every transfer that was not cancelled.
    void finished(const HttpResult& result);

private:
    struct Run;
    void deliver(const std::shared_ptr<Run>& run, const HttpResult& result);
    std::shared_ptr<Run> run_;
};
