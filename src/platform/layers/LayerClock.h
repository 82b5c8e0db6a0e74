#pragma once

#include <QElapsedTimer>

#include <memory>

// The time animations and emitters are evaluated at, in seconds. A tree
// reads the clock of its root layer; without one it reads the process's
// monotonic clock. Tests give the root a ManualLayerClock and move it by
// hand, so nothing they check depends on how fast the machine is.
class LayerClock {
public:
    virtual ~LayerClock() = default;
    virtual double now() const = 0;

    // The process's monotonic clock, shared by every tree without its own.
    static std::shared_ptr<LayerClock> system();
};

class ManualLayerClock : public LayerClock {
public:
    explicit ManualLayerClock(double start = 0.0) : now_(start) { }
    double now() const override { return now_; }
    void setNow(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};
