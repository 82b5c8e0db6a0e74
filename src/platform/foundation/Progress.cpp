/*
 * Tracks how far a job has come and passes cancel requests down and counts up a tree of
 * progresses. A changed count is stored, announced through changed() if someone has read since the
 * last signal, and converted by reportToParent() into units of the parent, which records them and
 * reports upwards in the same way. Parent and child hold each other weakly, so neither keeps the
 * other alive.
 */
#include "Progress.h"

#include <algorithm>
#include <stdexcept>

double Progress::State::fractionCompleted() const
{
    if (isIndeterminate() || completedUnitCount <= 0)
        return 0.0;
    if (completedUnitCount >= totalUnitCount)
        return 1.0;
    return static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount);
}

Progress::Progress(qint64 totalUnitCount) : totalUnitCount_(std::max<qint64>(totalUnitCount, 0)) { }

Progress::~Progress() = default;

std::shared_ptr<Progress> Progress::create(qint64 totalUnitCount)
{
    auto progress = std::make_shared<Progress>(totalUnitCount);
    // makeChild() needs this to give the child a weak reference to its parent.
    progress->self_ = progress;
    return progress;
}

Progress::State Progress::state() const
{
    std::lock_guard lock(mutex_);
    // Read: the next change is worth a signal again.
    changeSignalArmed_.store(true, std::memory_order_release);
    // The loads follow the arming: the other way round, a change falling between the two would
    // send no signal.
    State state;
    state.completedUnitCount = ownCompletedUnitCount_.load(std::memory_order_relaxed)
        + childrenCompletedUnitCount_.load(std::memory_order_relaxed);
    state.totalUnitCount = totalUnitCount_.load(std::memory_order_relaxed);
    state.statusText = statusText_;
    state.cancelled = isCancelled();
    state.indeterminate = indeterminate_.load(std::memory_order_relaxed);
    state.finished = isFinished();
    return state;
}

void Progress::notifyChanged()
{
    // The exchange lets one of several threads changing things at once emit the signal.
    if (changeSignalArmed_.exchange(false, std::memory_order_acq_rel))
        emit changed();
}

// Setting a count to the value it already has ends at the exchange, without a signal or a report.
void Progress::assignCount(std::atomic<qint64> Progress::*count, qint64 value)
{
    // A plain store: the worker's hot path takes no lock.
    if ((this->*count).exchange(value, std::memory_order_relaxed) == value)
        return;
    notifyChanged();
    reportToParent();
}

void Progress::setTotalUnitCount(qint64 total)
{
    assignCount(&Progress::totalUnitCount_, std::max<qint64>(total, 0));
}

void Progress::setCompletedUnitCount(qint64 completed)
{
    assignCount(&Progress::ownCompletedUnitCount_, completed);
}

void Progress::addCompletedUnitCount(qint64 units)
{
    if (units == 0)
        return;
    ownCompletedUnitCount_.fetch_add(units, std::memory_order_relaxed);
    notifyChanged();
    reportToParent();
}

void Progress::setIndeterminate(bool indeterminate)
{
    // The parent gets no report, as its share is worked out from the counts alone.
    if (indeterminate_.exchange(indeterminate, std::memory_order_relaxed) != indeterminate)
        notifyChanged();
}

void Progress::finish()
{
    if (finished_.exchange(true, std::memory_order_acq_rel))
        return;
    emit finished();
    notifyChanged();
}

void Progress::setStatusText(const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        if (statusText_ == text)
            return;
        statusText_ = text;
    }
    notifyChanged();
}

void Progress::cancel()
{
    std::vector<std::weak_ptr<Progress>> children;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that waitForCancellation() holds while testing the flag, so the
        // wake-up cannot fall between its test and its sleep.
        if (cancelled_.exchange(true, std::memory_order_acq_rel))
            return;
        for (const ChildShare& share : children_)
            children.push_back(share.child);
    }
    // From here on the mutex is free, because a slot may call state(), which locks it.
    cancelledCondition_.notify_all();
    emit cancelled();
    notifyChanged();
    for (const auto& weakChild : children) {
        if (const auto child = weakChild.lock())
            child->cancel();
    }
}

bool Progress::waitForCancellation(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return cancelledCondition_.wait_for(lock, timeout, [this] { return isCancelled(); });
}

std::shared_ptr<Progress> Progress::makeChild(qint64 pendingUnitCount)
{
    const auto self = self_.lock();
    if (!self)
        throw std::logic_error("Progress::makeChild needs a progress made by Progress::create");
    auto child = create();
    child->parent_ = self;
    child->shareOfParent_ = std::max<qint64>(pendingUnitCount, 0);
    {
        // Listed before isCancelled() is asked: a concurrent cancel() either finds the child here
        // or has already set the flag. Cancelling it twice does no harm.
        std::lock_guard lock(mutex_);
        child->shareIndex_ = children_.size();
        children_.push_back({child, child->shareOfParent_, 0});
    }
    // A child of work already cancelled starts cancelled.
    if (isCancelled())
        child->cancel();
    return child;
}

void Progress::reportToParent()
{
    const auto parent = parent_.lock();
    if (!parent)
        return;
    // Held until the parent has the number, so an older count cannot arrive after a newer one.
    std::lock_guard order(reportMutex_);
    qint64 counted = 0;
    {
        std::lock_guard lock(mutex_);
        const qint64 done = ownCompletedUnitCount_ + childrenCompletedUnitCount_;
        const qint64 total = totalUnitCount_;
        if (total > 0 && done > 0) {
            // The share of the parent in proportion, without overflowing
            // for large counts.
            const long double fraction =
                std::min<long double>(1.0L, static_cast<long double>(done) / static_cast<long double>(total));
            // Fractions are cut: 50 of 200 units with a share of 10 count as 2.
            counted = static_cast<qint64>(fraction * static_cast<long double>(shareOfParent_));
        }
    }
    parent->setChildShare(shareIndex_, counted);
}

void Progress::setChildShare(std::size_t index, qint64 countedUnitCount)
{
    {
        std::lock_guard lock(mutex_);
        ChildShare& share = children_.at(index);
        if (share.countedUnitCount == countedUnitCount)
            return;
        // Only the difference is added, so going from 2 to 5 adds 3 and a child that falls back
        // subtracts.
        childrenCompletedUnitCount_ += countedUnitCount - share.countedUnitCount;
        share.countedUnitCount = countedUnitCount;
    }
    notifyChanged();
    reportToParent();
}
