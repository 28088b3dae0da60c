/*
 * Checks that two nested initialisers, one per threading model, both report success.
 */
#include "common/ComInitializer.h"

#include <gtest/gtest.h>

TEST(ComInitializer, SucceedsInEitherModelAndNested)
{
    CComInitializer outer(false, false);
    CComInitializer inner(true, true);
    EXPECT_TRUE(outer.IsInitialized());
    EXPECT_TRUE(inner.IsInitialized());
}
