#include <QTest>

#include <gtest/gtest.h>

// A case whose only check is QtTest's: a wait that times out returns from
// the case without telling GoogleTest, so the case itself passes; the run
// as a whole must fail all the same.
TEST(QtTestVictim, WaitsForWhatNeverHappens)
{
    bool happened = false;
    QTRY_VERIFY_WITH_TIMEOUT(happened, 20);
}
