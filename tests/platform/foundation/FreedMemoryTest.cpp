#include "FreedMemory.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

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

}  // namespace
