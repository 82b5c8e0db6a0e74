#pragma once

// Waiting for a widget to paint: the window benchmarks time a user's action
// up to the moment its result is on the screen.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace benchlibrary {

// The events a key press, click or selection posted, handled.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Runs the events that come within about `milliseconds`, sleeping while
// none comes. processEvents() with a time limit never sleeps: a loop of it
// keeps a core busy polling, which the work being timed then lacks.
inline void runEventsFor(int milliseconds)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(milliseconds);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Counts the paints of a widget; a paint counts once its handler has run
// (the widget paints after this filter).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

    // Runs events until the widget painted after `before` paints, for at
    // most `limitMilliseconds`; false when it never did.
    bool waitForPaintAfter(int before, qint64 limitMilliseconds = 600000)
    {
        QElapsedTimer limit;
        limit.start();
        while (paints <= before && limit.elapsed() < limitMilliseconds)
            runEventsFor(10);
        return paints > before;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return false;
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User) {
            ++paints;
            return true;
        }
        return QObject::event(event);
    }
};

}  // namespace benchlibrary
