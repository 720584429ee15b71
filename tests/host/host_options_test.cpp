#include "host/host_options.h"

#include <gtest/gtest.h>

#include <thread>

namespace zuv {
namespace {

TEST(ParseHostOptionsTest, DefaultsWithoutArguments) {
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseHostOptions({}, &options, &error), ParseOutcome::kRun);
  EXPECT_EQ(options.root, ".");
  EXPECT_EQ(options.listen_host, "127.0.0.1");
  EXPECT_EQ(options.listen_port, 8080);
  // Compared with the function and not with a number, because the default depends on the machine.
  EXPECT_EQ(options.threads, DefaultWorkerThreads());
  EXPECT_TRUE(options.extension.empty());
  EXPECT_TRUE(options.home.empty());
  EXPECT_TRUE(options.access_log.empty());
}

// Each open connection holds a worker, so the default serves a good number of
// keep-alive connections even on a machine with few CPUs.
TEST(ParseHostOptionsTest, DefaultWorkersAreAtLeast64AndFourPerCpu) {
  // This may be 0 when the count is unknown; the check per CPU then holds trivially and the floor
  // of 64 still applies.
  const unsigned cpus = std::thread::hardware_concurrency();
  const int workers = DefaultWorkerThreads();
  EXPECT_GE(workers, 64);
  EXPECT_LE(workers, 1024);
  // Above 256 CPUs four workers each would pass the upper limit of 1024, so the check is left out
  // there. With 8 CPUs the floor of 64 decides, as 4 * 8 is only 32; with 32 CPUs at least 128 are
  // needed.
  if (4 * cpus <= 1024) {
    EXPECT_GE(workers, static_cast<int>(4 * cpus));
  }
}

TEST(ParseHostOptionsTest, ReadsEveryOptionInBothForms) {
  HostOptions options;
  std::string error;
  ASSERT_EQ(ParseHostOptions({"--root", "/srv", "--listen=0.0.0.0:81",
                              "--home", "/h", "--threads=4", "--extension",
                              "/x.so", "--access-log", "/log",
                              "--max-body=100", "--max-connections", "50",
                              "--max-header-bytes=4096", "--header-timeout",
                              "3", "--idle-timeout=4", "--body-timeout", "6",
                              "--send-timeout=7", "--event-loops", "2",
                              "--spin-us", "0"},
                             &options, &error),
            ParseOutcome::kRun)
      << error;
  EXPECT_EQ(options.root, "/srv");
  EXPECT_EQ(options.listen_host, "0.0.0.0");
  EXPECT_EQ(options.listen_port, 81);
  EXPECT_EQ(options.home, "/h");
  EXPECT_EQ(options.threads, 4);
  EXPECT_EQ(options.extension, "/x.so");
  EXPECT_EQ(options.access_log, "/log");
  EXPECT_EQ(options.max_body, 100u);
  EXPECT_EQ(options.max_connections, 50);
  EXPECT_EQ(options.max_header_bytes, 4096u);
  EXPECT_EQ(options.header_timeout, 3);
  EXPECT_EQ(options.idle_timeout, 4);
  EXPECT_EQ(options.body_timeout, 6);
  EXPECT_EQ(options.send_timeout, 7);
  EXPECT_EQ(options.event_loops, 2);
  EXPECT_EQ(options.spin_us, 0);
}

TEST(ParseHostOptionsTest, RefusesBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "8080"},        {"--listen", "host:80"},
      {"--listen", "1.2.3.4:70000"}, {"--listen", "1.2.3.4:"},
      {"--threads", "0"},          {"--threads", "x"},
      {"--threads", "5000"},       {"--max-body", "-1"},
      {"--root"},                  {"--unknown"},
      {"extra"},                   {"--max-connections", "0"},
      {"--max-header-bytes", "100"}, {"--header-timeout", "0"},
      {"--idle-timeout", "x"},     {"--body-timeout", "99999"},
      {"--send-timeout"},          {"--event-loops", "65"},
      {"--spin-us", "1001"},       {"--spin-us", "-1"},
  };
  for (const auto& arguments : cases) {
    HostOptions options;
    std::string error;
    EXPECT_EQ(ParseHostOptions(arguments, &options, &error),
              ParseOutcome::kError)
        << arguments[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(ParseHostOptionsTest, HelpWinsAndNamesEveryOption) {
  HostOptions options;
  std::string error;
  EXPECT_EQ(ParseHostOptions({"--root", "/x", "--help"}, &options, &error),
            ParseOutcome::kHelp);
  std::string usage = HostUsage();
  for (const char* name : {"--root", "--listen", "--home", "--threads",
                           "--extension", "--access-log", "--max-body",
                           "--max-connections", "--max-header-bytes",
                           "--header-timeout", "--idle-timeout",
                           "--body-timeout", "--send-timeout",
                           "--event-loops", "--spin-us"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zuv
