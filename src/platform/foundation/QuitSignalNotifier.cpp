/*
 * Turns termination signals into a Qt signal through a pipe: the handler writes one byte, a
 * QSocketNotifier on the other end wakes the event loop, and readSignals() empties the pipe and
 * emits quitRequested(). The handler has no object to work on, so the pipe ends and the mark of a
 * first signal are file-level variables, and `taken` keeps them to one notifier at a time. The
 * constructor has the pipe ready before it installs the handlers, and the destructor puts the
 * earlier handlers back before it closes the pipe.
 */
#include "QuitSignalNotifier.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: plain values only.
int pipeReadEnd = -1;
volatile int pipeWriteEnd = -1;
volatile sig_atomic_t signalsReceived = 0;
std::atomic<bool> taken{false};
struct sigaction earlierActions[std::size(QuitSignals)];

void onQuitSignal(int signalNumber)
{
    // The first asks for an orderly quit; a later one, while that runs,
    // ends the process at once.
    if (signalsReceived != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        // The raised signal stays blocked while its own handler runs, so the default action
        // strikes on this return.
        return;
    }
    signalsReceived = 1;
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t written;
    do {
        written = ::write(pipeWriteEnd, &byte, 1);
    } while (written < 0 && errno == EINTR);
    errno = savedErrno;
}

}  // namespace

QuitSignalNotifier::QuitSignalNotifier(QObject* parent) : QObject(parent)
{
    if (taken.exchange(true)) {
        qWarning("QuitSignalNotifier: another notifier already has the quit signals");
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("QuitSignalNotifier: no pipe for the quit signals");
        taken = false;
        return;
    }
    pipeReadEnd = fds[0];
    pipeWriteEnd = fds[1];
    signalsReceived = 0;
    notifier_ = new QSocketNotifier(pipeReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalNotifier::readSignals);

    struct sigaction action { };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(QuitSignals); ++i)
        ::sigaction(QuitSignals[i], &action, &earlierActions[i]);
}

QuitSignalNotifier::~QuitSignalNotifier()
{
    if (!notifier_)
        return;
    for (size_t i = 0; i < std::size(QuitSignals); ++i)
        ::sigaction(QuitSignals[i], &earlierActions[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeReadEnd);
    ::close(pipeWriteEnd);
    pipeReadEnd = -1;
    pipeWriteEnd = -1;
    taken = false;
}

QString QuitSignalNotifier::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void QuitSignalNotifier::readSignals()
{
    unsigned char byte = 0;
    ssize_t count;
    // The pipe is non-blocking, so the loop ends with EAGAIN once it is empty.
    while ((count = ::read(pipeReadEnd, &byte, 1)) > 0 || (count < 0 && errno == EINTR)) {
        if (count > 0)
            emit quitRequested(int(byte));
    }
}
