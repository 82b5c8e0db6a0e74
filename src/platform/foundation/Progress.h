#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// How far a long job or a lookup has come, and the request to stop it: the
// one token that every worker takes and that watchers (the progress panel)
// read. Every member is thread-safe. Held as std::shared_ptr (create()).
//
// Signals are emitted on the thread that made the change, so a receiver
// living in another thread (a panel on the main thread, connected with the
// default connection type) gets them queued. changed() is coalesced: once
// emitted, it is emitted again only after someone has read the progress
// (state() or any getter), so a worker that advances a million times sends
// as many signals as its watchers can take in, not a million, and a watcher
// never misses the latest state.
//
// The counts, the indeterminate flag and the end of the work are plain
// atomics, so a worker that reports every step pays a store and no lock,
// and a watcher may as well poll them on a timer (the progress panel reads
// at most 30 times a second) instead of listening to changed().
//
// A Progress receives no events of its own, so the last owner may release
// it on any thread.
class Progress : public QObject {
    Q_OBJECT
public:
    struct State {
        // Units set or added on this progress plus the shares of its children.
        qint64 completedUnitCount = 0;
        // 0: the size of the work is not known (indeterminate).
        qint64 totalUnitCount = 0;
        QString statusText;
        bool cancelled = false;
        // Set by the work: how far it has come cannot be told yet.
        bool indeterminate = false;
        bool finished = false;

        bool isIndeterminate() const { return indeterminate || totalUnitCount <= 0; }
        // From 0 to 1 (more units than the total count as 1); 0 while
        // indeterminate.
        double fractionCompleted() const;
    };

    explicit Progress(qint64 totalUnitCount = 0);
    ~Progress() override;
    static std::shared_ptr<Progress> create(qint64 totalUnitCount = 0);

    State state() const;
    qint64 completedUnitCount() const { return state().completedUnitCount; }
    qint64 totalUnitCount() const { return state().totalUnitCount; }
    QString statusText() const { return state().statusText; }
    double fractionCompleted() const { return state().fractionCompleted(); }
    bool isIndeterminate() const { return state().isIndeterminate(); }

    bool isFinished() const { return finished_.load(std::memory_order_acquire); }

    // Zero or less makes the progress indeterminate.
    void setTotalUnitCount(qint64 total);
    // Shows the work as under way without a fraction (a step whose length
    // is unknown) while the counts are kept; false shows the fraction again.
    void setIndeterminate(bool indeterminate);
    void setCompletedUnitCount(qint64 completed);
    // Safe to call from several workers at once: no unit is lost.
    void addCompletedUnitCount(qint64 units = 1);
    void setStatusText(const QString& text);

    // Asks the work to stop. Wakes every waitForCancellation() at once,
    // cancels the children and emits cancelled() once; later calls do
    // nothing.
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Sleeps up to `timeout` and answers true as soon as the progress is
    // (or already was) cancelled, false when the time ran out. For pauses
    // such as a retry's back-off, so a cancel never waits them out.
    bool waitForCancellation(std::chrono::milliseconds timeout) const;

    // A progress for one step of this work that stands for
    // `pendingUnitCount` of its units: as the child goes from nothing to its
    // total, this one's completed count rises by up to that many units.
    // Cancelling this progress cancels the child (not the other way round).
    // Only for a progress held by a shared_ptr.
    std::shared_ptr<Progress> makeChild(qint64 pendingUnitCount);

    // Says that the work has ended, done, failed or cancelled: whoever shows
    // the progress takes it down. Emits finished() once; later calls do
    // nothing.
    void finish();

signals:
    // Something moved: counts, status text or the cancel request.
    void changed();
    // Emitted once, by cancel().
    void cancelled();
    // Emitted once, by finish().
    void finished();

private:
    struct ChildShare {
        std::weak_ptr<Progress> child;
        qint64 pendingUnitCount = 0;
        qint64 countedUnitCount = 0;
    };

    // Sets one of the counts; a change is announced and reported upwards.
    void assignCount(std::atomic<qint64> Progress::*count, qint64 value);
    // Emits changed() unless it was emitted and nobody has read since.
    void notifyChanged();
    // Tells the parent how many of its units this child now stands for.
    void reportToParent();
    void setChildShare(std::size_t index, qint64 countedUnitCount);

    mutable std::mutex mutex_;
    // Keeps one child's reports to its parent in order.
    std::mutex reportMutex_;
    mutable std::condition_variable cancelledCondition_;
    std::atomic<qint64> ownCompletedUnitCount_{0};
    std::atomic<qint64> childrenCompletedUnitCount_{0};
    std::atomic<qint64> totalUnitCount_{0};
    QString statusText_;
    std::vector<ChildShare> children_;
    std::weak_ptr<Progress> self_;
    std::weak_ptr<Progress> parent_;
    std::size_t shareIndex_ = 0;
    qint64 shareOfParent_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> indeterminate_{false};
    std::atomic<bool> finished_{false};
    mutable std::atomic<bool> changeSignalArmed_{true};
};
