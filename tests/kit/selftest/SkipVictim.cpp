#include <gtest/gtest.h>

// Cases that skip themselves, beside one that passes and one that fails:
// the kit's tests run chosen mixes and read the program's exit status.
TEST(SkipVictim, SkipsItself)
{
    GTEST_SKIP() << "nothing here to judge with";
}

TEST(SkipVictim, SkipsItselfAsWell)
{
    GTEST_SKIP() << "nothing here to judge with either";
}

TEST(SkipVictim, Passes)
{
    SUCCEED();
}

TEST(SkipVictim, Fails)
{
    ADD_FAILURE() << "this case fails on purpose";
}
