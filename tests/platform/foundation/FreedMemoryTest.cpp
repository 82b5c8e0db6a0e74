#include "FreedMemory.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Waits (without a deadline that matters: a minute) for the releases to
// pass `count`.
bool releasedBeyond(quint64 count)
{
    return QTest::qWaitFor([count] { return FreedMemory::releaseCount() > count; }, 60000);
}

class FreedMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        delay_ = FreedMemory::delay();
        FreedMemory::setDelay(std::chrono::milliseconds(0));
    }
    void TearDown() override { FreedMemory::setDelay(delay_); }

private:
    std::chrono::milliseconds delay_{};
};

// A request is served on the releasing thread, and so is one that comes
// after a release has been made: neither is lost, whichever thread asks.
TEST_F(FreedMemoryTest, everyRequestIsServedByARelease)
{
    const quint64 before = FreedMemory::releaseCount();
    {
        // Memory a worker made and let go of, as the parts of a read do.
        std::thread worker([] {
            std::vector<std::unique_ptr<char[]>> blocks;
            for (int i = 0; i < 256; ++i)
                blocks.push_back(std::make_unique<char[]>(4096));
            blocks.clear();
            for (int i = 0; i < 8; ++i)
                FreedMemory::releaseSoon();
        });
        worker.join();
    }
    ASSERT_TRUE(releasedBeyond(before));

    const quint64 after = FreedMemory::releaseCount();
    FreedMemory::releaseSoon();
    ASSERT_TRUE(releasedBeyond(after)) << "a request after a release is served by another";

    const quint64 now = FreedMemory::releaseCount();
    FreedMemory::releaseNow();
    EXPECT_GT(FreedMemory::releaseCount(), now);
}

// The sanitizers' runtime stands in for the C library's allocator in the
// programs it is linked into, even where this file is built without them.
bool allocatorIsTheCLibrarys()
{
#if defined(__GLIBC__)
    return dlsym(RTLD_DEFAULT, "__asan_init") == nullptr;
#else
    return false;
#endif
}

qint64 residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    qint64 size = 0;
    qint64 resident = 0;
    statm >> size >> resident;
    return resident * qint64(sysconf(_SC_PAGESIZE)) / 1024;
}

// What a worker frees at the end of its burst goes back to the system even
// after it has freed a few large buffers. By default those raise the C
// library's thresholds so far that the freed small pieces stay resident in
// the worker's arena for good, where malloc_trim() does not reach.
TEST(FreedMemory, aWorkersBurstGoesBackAfterItsLargeBuffers)
{
    if (!allocatorIsTheCLibrarys())
        GTEST_SKIP() << "the C library's allocator is not the one in use; the optimised build runs this";
    FreedMemory::keepArenasReleasable();
    constexpr std::size_t PieceBytes = 1000;
    constexpr std::size_t BurstBytes = std::size_t(24) << 20;
    const qint64 before = residentKilobytes();
    std::thread worker([] {
        // A buffer grown by doubling, as a part's texts are.
        for (std::size_t bytes : {std::size_t(4) << 20, std::size_t(8) << 20, std::size_t(16) << 20}) {
            void* buffer = std::malloc(bytes);
            ASSERT_NE(buffer, nullptr);
            std::memset(buffer, 1, bytes);
            // Seen as used: the pair is not left out by the optimiser.
            asm volatile("" : : "r"(buffer) : "memory");
            std::free(buffer);
        }
        std::vector<void*> pieces;
        pieces.reserve(BurstBytes / PieceBytes);
        for (std::size_t made = 0; made < BurstBytes; made += PieceBytes) {
            void* piece = std::malloc(PieceBytes);
            ASSERT_NE(piece, nullptr);
            std::memset(piece, 1, PieceBytes);
            pieces.push_back(piece);
        }
        for (void* piece : pieces)
            std::free(piece);
    });
    worker.join();
    FreedMemory::releaseNow();
    EXPECT_LT(residentKilobytes() - before, 8 * 1024) << "the burst's 24 MB stayed resident";
}

}  // namespace
