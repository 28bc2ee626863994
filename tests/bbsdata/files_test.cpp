#include <gtest/gtest.h>
#include "shareio/share.h"
TEST(Share, Placeholder) { EXPECT_EQ(shareio::share_deny_none, 64); }
