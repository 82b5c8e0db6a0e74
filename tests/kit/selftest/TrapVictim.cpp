#include "TestSupport.h"

#include <gtest/gtest.h>

// A client that ignores the proxy rules of the tests: it asks for a host
// outside this machine, gets the trap's refusal, and passes; the run as a
// whole must fail all the same.
TEST(TrapVictim, AsksForAnOutsideHost)
{
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("http://outside.example/")});
    EXPECT_FALSE(result.crashedOrFailedToStart);
}
