#include "RepaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

RepaintThrottle::RepaintThrottle(QWidget* window, int intervalMilliseconds)
    : window_(window), interval_(std::max(1, intervalMilliseconds))
{
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, &RepaintThrottle::paintHeld);
    // A widget's paints are asked of its window: the window's update
    // requests are what the throttle holds.
    if (window_)
        window_->installEventFilter(this);
}

RepaintThrottle::~RepaintThrottle()
{
    if (!window_)
        return;
    window_->removeEventFilter(this);
    // The window shows at once what was held back: the work is over.
    if (held_)
        QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool RepaintThrottle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest || passing_)
        return false;
    if (!lastPaint_.isValid() || lastPaint_.elapsed() >= interval_) {
        lastPaint_.start();
        return false;
    }
    // Held until the interval has passed; the window asks no more in the
    // meantime, its request being taken as still on its way.
    held_ = true;
    ++heldBack_;
    if (!later_.isActive())
        later_.start(int(std::max<qint64>(1, interval_ - lastPaint_.elapsed())));
    return true;
}

void RepaintThrottle::paintHeld()
{
    if (!held_ || !window_)
        return;
    held_ = false;
    lastPaint_.start();
    passing_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
    passing_ = false;
}
