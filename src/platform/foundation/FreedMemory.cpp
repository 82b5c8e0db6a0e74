#include "FreedMemory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FreedMemory {

namespace {

std::atomic<quint64> releases{0};
std::atomic<qint64> delayMs{1000};

// The thread that makes the releases asked for by releaseSoon(), started
// with the first request and stopped when the program ends.
class Releaser {
public:
    ~Releaser()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void request()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || due_)
            return;
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs.load(std::memory_order_relaxed));
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to spare: the memory stays until a later request.
                due_.reset();
                return;
            }
        }
        wake_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!due_) {
                wake_.wait(lock);
                continue;
            }
            if (wake_.wait_until(lock, *due_) != std::cv_status::timeout)
                continue;
            // Requests from now on ask for a release of their own: what
            // they free may come after this one has passed.
            due_.reset();
            lock.unlock();
            releaseNow();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser& releaser()
{
    static Releaser instance;
    return instance;
}

}  // namespace

void keepArenasReleasable()
{
#if defined(__GLIBC__)
    // By default the C library raises its thresholds whenever a large block
    // it had mapped on its own is freed: blocks of that size then come from
    // the arenas, and an arena hands back its free top only beyond twice
    // that size. After a few large buffers, what a worker thread frees at
    // the end of its burst (a part of a read, the search index's texts)
    // sits in its arena's top for good, and malloc_trim() trims only the
    // main arena's top: some twenty megabytes when a library of 100,000
    // items opens. With the thresholds fixed, large blocks stay mapped on
    // their own (gone when freed) and a free top beyond a few megabytes
    // goes back as it forms. An import runs no slower with these.
    constexpr int MappedBlockBytes = 1024 * 1024;
    constexpr int KeptTopBytes = 2 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, MappedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, KeptTopBytes);
#endif
}

void releaseSoon()
{
    releaser().request();
}

void releaseNow()
{
#if defined(__GLIBC__)
    // Every arena, not only the calling thread's: each free page inside
    // them is handed back, not just the free space at their ends.
    malloc_trim(0);
#endif
    releases.fetch_add(1, std::memory_order_relaxed);
}

quint64 releaseCount()
{
    return releases.load(std::memory_order_relaxed);
}

std::chrono::milliseconds delay()
{
    return std::chrono::milliseconds(delayMs.load(std::memory_order_relaxed));
}

void setDelay(std::chrono::milliseconds delay)
{
    delayMs.store(std::max<qint64>(0, delay.count()), std::memory_order_relaxed);
}

}  // namespace FreedMemory
