#include "frontend/login_limit.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

using Clock = LoginLimit::Clock;
using std::chrono::seconds;

class LoginLimitTest : public ::testing::Test {
 protected:
  // n refusals of address at now; answers how many started a block.
  int Fail(const char* address, int n) {
    int blocks = 0;
    for (int i = 0; i < n; ++i) blocks += limit_.RecordFailure(address, now_) ? 1 : 0;
    return blocks;
  }
  LoginLimit limit_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(LoginLimitTest, FifthFailureWithinAMinuteBlocksForAMinute) {
  EXPECT_EQ(Fail("10.0.0.1", 4), 0);
  EXPECT_FALSE(limit_.IsBlocked("10.0.0.1", now_));
  EXPECT_EQ(Fail("10.0.0.1", 1), 1);
  EXPECT_TRUE(limit_.IsBlocked("10.0.0.1", now_));
  // Only that address.
  EXPECT_FALSE(limit_.IsBlocked("10.0.0.2", now_));
  // Refusals while blocked start no second block.
  EXPECT_EQ(Fail("10.0.0.1", 10), 0);
  EXPECT_TRUE(limit_.IsBlocked("10.0.0.1", now_ + seconds(59)));
  EXPECT_FALSE(limit_.IsBlocked("10.0.0.1", now_ + seconds(61)));
}

TEST_F(LoginLimitTest, FailuresSpreadOverMoreThanAMinuteDoNotBlock) {
  Fail("10.0.0.1", 4);
  now_ += seconds(61);
  EXPECT_EQ(Fail("10.0.0.1", 4), 0);
  EXPECT_FALSE(limit_.IsBlocked("10.0.0.1", now_));
}

TEST_F(LoginLimitTest, SuccessForgetsEarlierFailures) {
  Fail("10.0.0.1", 4);
  limit_.RecordSuccess("10.0.0.1");
  EXPECT_EQ(Fail("10.0.0.1", 4), 0);
  EXPECT_FALSE(limit_.IsBlocked("10.0.0.1", now_));
}

TEST_F(LoginLimitTest, TableStaysBoundedAndKeepsBlocks) {
  Fail("blocked", 5);
  for (size_t i = 0; i < LoginLimit::kCapacity + 100; ++i) {
    limit_.RecordFailure(ZUVString::FromUnsigned(i), now_ + seconds(120));
  }
  // The block is over by then, so it may go; a fresh one is kept while the
  // table is full of addresses that still count.
  Fail("fresh", 5);
  EXPECT_TRUE(limit_.IsBlocked("fresh", now_));
}

}  // namespace
}  // namespace zuv
