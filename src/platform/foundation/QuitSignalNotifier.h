#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as a request to quit in order, told on the
// thread that made the notifier once its event loop runs. The signal
// handler itself only writes the signal's number into a pipe, which is all
// a handler may safely do; the event loop reads it there.
//
// A second of these signals while the first is being handled ends the
// process the way the signal does by default, so a quit that hangs can
// still be ended. One notifier per process; while it lives it owns the
// three signals, and it gives them back to their earlier handlers when it
// goes.
class QuitSignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalNotifier(QObject* parent = nullptr);
    ~QuitSignalNotifier() override;

    // False when the signals could not be taken (another notifier has them,
    // or the pipe could not be made).
    bool isActive() const { return notifier_ != nullptr; }

    // "SIGTERM" and the like.
    static QString signalName(int signalNumber);

signals:
    void quitRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* notifier_ = nullptr;
};
