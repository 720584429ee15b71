// Helpers of the logging tests: a scratch folder removed afterwards and a
// manual clock installed for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/date_time.h"

namespace zuv {

class LogTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zuv-log-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    logs_ = folder_ + "/Logs/";
    previousClock_ = SetDateTimeClock(&clock_);
  }
  void TearDown() override {
    SetDateTimeClock(previousClock_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void SetNow(int month, int day, int year, int hour = 12, int minute = 0, int second = 0) {
    clock_.Set(DateTime::FromCalendar(month, day, year, hour, minute, second));
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string folder_;  // scratch folder
  std::string logs_;    // folder_ + "/Logs/", created by the first flush
  ManualDateTimeClock clock_;
  DateTimeClock* previousClock_ = nullptr;
};

}  // namespace zuv
