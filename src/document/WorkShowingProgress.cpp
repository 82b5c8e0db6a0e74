/*
 * Turns a blocking job into a worker thread and a nested event loop, with the job's Progress as
 * the signal that ends the loop.
 */
#include "WorkShowingProgress.h"

#include "DocumentLogging.h"
#include "Progress.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>

#include <thread>

void runWorkShowingProgress(UserInterface* userInterface, const UserInterface::ProgressPanel& panel,
                            const std::function<void()>& work)
{
    if (!QCoreApplication::instance() || !userInterface) {
        work();
        return;
    }
    const auto progress = Progress::create();
    userInterface->showProgress(progress, panel);
    QEventLoop loop;
    // The signal comes from the worker; queued, the quit waits for the loop, even when it is
    // posted between the check and exec().
    QObject::connect(progress.get(), &Progress::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // The work reports its own failures; nothing may leave the thread.
            qCWarning(lcDocument) << "A long job ended with an exception.";
        }
        progress->finish();
    });
    if (!progress->isFinished())
        loop.exec();
    worker.join();
}
