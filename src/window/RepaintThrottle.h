#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// Paints a window at most once per interval while it lives. Long work
// that changes what the window shows many times a second (an import adding
// rows under its progress panel) would otherwise have the whole window
// repainted after every step, at a good share of the work's own time,
// when a few paints a second show the same progress. What is held back
// is painted once the interval has passed, and at once when the throttle
// goes.
class RepaintThrottle : public QObject {
public:
    RepaintThrottle(QWidget* window, int intervalMilliseconds);
    ~RepaintThrottle() override;

    RepaintThrottle(const RepaintThrottle&) = delete;
    RepaintThrottle& operator=(const RepaintThrottle&) = delete;

    // Paints held back so far.
    int heldBack() const { return heldBack_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintHeld();

    QPointer<QWidget> window_;
    int interval_;
    QElapsedTimer lastPaint_;
    QTimer later_;
    bool held_ = false;
    bool passing_ = false;
    int heldBack_ = 0;
};
