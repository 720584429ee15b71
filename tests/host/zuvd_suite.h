// Test helper: a GoogleTest fixture whose suite shares one zuvd. The suite's
// Site makes the site's files when built and answers zuvd's command line
// from Arguments(); each suite needs a Site type of its own (the site and the
// process live in static members of ZuvdSuite<Site>). A test fails at once
// when zuvd did not start.

#ifndef ZUV_TESTS_HOST_ZUVD_SUITE_H_
#define ZUV_TESTS_HOST_ZUVD_SUITE_H_

#include <gtest/gtest.h>

#include "tests/host/http_test_client.h"

namespace zuv::testing {

template <typename Site>
class ZuvdSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new Site();
    zuvd_ = new ZuvdProcess();
    ASSERT_TRUE(zuvd_->Start(site_->Arguments())) << zuvd_->Output();
  }
  static void TearDownTestSuite() {
    delete zuvd_;
    delete site_;
  }
  void SetUp() override { ASSERT_NE(zuvd_->port(), 0); }

  static int Port() { return zuvd_->port(); }

  static inline Site* site_ = nullptr;
  static inline ZuvdProcess* zuvd_ = nullptr;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_ZUVD_SUITE_H_
