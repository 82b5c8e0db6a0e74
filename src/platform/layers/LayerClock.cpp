/*
 * Supplies the fallback clock: one monotonic timer, started by the first call of system(), so its
 * seconds count from that call.
 */
#include "LayerClock.h"

namespace {

class SystemLayerClock : public LayerClock {
public:
    SystemLayerClock() { timer_.start(); }
    double now() const override { return double(timer_.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer timer_;
};

}  // namespace

std::shared_ptr<LayerClock> LayerClock::system()
{
    static const std::shared_ptr<LayerClock> clock = std::make_shared<SystemLayerClock>();
    return clock;
}
