// Several nodes behind one nginx: three zuvd --fastcgi processes, each with
// its own home, behind the upstream of docs/deploy/nginx.conf. Requests are
// spread over the nodes; a node that is killed, or that is shutting down,
// is taken out and the others keep serving.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/deploy/nginx_process.h"
#include "tests/deploy/node_cluster.h"
#include "tests/host/fastcgi_test_client.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::FastCgiZuvd;
using testing::Get;
using testing::HttpResponse;
using testing::NginxProcess;
using testing::TemporaryFolder;
using testing::WriteFile;

constexpr int kNodes = 3;

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path() + "/root";
    WriteFile(root_ + "/index.zuv", "served by <zuvNodeName>");
    std::vector<int> ports;
    ASSERT_NO_FATAL_FAILURE(testing::StartNodes(
        folder_.path(), root_, kNodes, {{ZUV_DEPLOY_PROBE_MODULE, "DeployProbe.so"}},
        [](int i) {
          return std::vector<std::string>{"ZUV_NODE_NAME=node" + std::to_string(i),
                                          "ZUV_ADMIN_PASSWORD=scale-Secret-" + std::to_string(i)};
        },
        &nodes_, &ports));
    ASSERT_NO_FATAL_FAILURE(testing::StartNginxInFront(folder_.path(), root_, ports, &nginx_, &port_));
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "nginx: " << nginx_.Logs() << "\n";
  }

  // Fetches /index.zuv count times on fresh connections; answers how often
  // each node answered ("" counts the failures).
  std::map<std::string, int> Spread(int count) {
    std::map<std::string, int> answered;
    for (int i = 0; i < count; ++i) {
      auto response = Exchange(port_, Get("/index.zuv"));
      if (response && response->status == 200 && response->body == "served by " + response->Header("x-zuv-node")) {
        ++answered[response->Header("x-zuv-node")];
      } else {
        ++answered[""];
      }
    }
    return answered;
  }

  TemporaryFolder folder_;
  std::string root_;
  std::vector<std::unique_ptr<FastCgiZuvd>> nodes_;
  NginxProcess nginx_;
  int port_ = 0;
};

TEST_F(ScaleOutTest, RequestsAreSpreadOverTheNodes) {
  std::map<std::string, int> answered = Spread(30);
  EXPECT_EQ(answered.count(""), 0u);
  for (int i = 1; i <= kNodes; ++i) {
    EXPECT_GE(answered["node" + std::to_string(i)], 5) << "node" << i;
  }
}

TEST_F(ScaleOutTest, KilledNodeIsTakenOutAndTheOthersServe) {
  ASSERT_EQ(Spread(6).count(""), 0u);
  kill(nodes_[1]->pid(), SIGKILL);
  EXPECT_EQ(nodes_[1]->WaitExit(5000), 128 + SIGKILL);
  std::map<std::string, int> answered = Spread(30);
  EXPECT_EQ(answered[""], 0) << "requests failed after a node was killed";
  EXPECT_EQ(answered["node2"], 0);
  EXPECT_GE(answered["node1"], 10);
  EXPECT_GE(answered["node3"], 10);
}

TEST_F(ScaleOutTest, StoppedNodeIsTakenOutWithoutFailedRequests) {
  ASSERT_EQ(Spread(3).count(""), 0u);
  // While the node drains, its kept connections answer 503, which nginx
  // hands on to the next node; then it stops listening.
  kill(nodes_[0]->pid(), SIGTERM);
  std::map<std::string, int> during = Spread(20);
  EXPECT_EQ(during[""], 0);
  EXPECT_EQ(nodes_[0]->WaitExit(10000), 0) << nodes_[0]->Output();
  std::map<std::string, int> after = Spread(20);
  EXPECT_EQ(after[""], 0);
  EXPECT_EQ(after["node1"], 0);
  EXPECT_EQ(after["node2"] + after["node3"], 20);
}

// More clients at once than a node has workers: nginx keeps more FastCGI
// connections open than the node can hold, and every request is still
// answered (the node closes idle kept connections for the waiting ones).
TEST_F(ScaleOutTest, MoreClientsThanWorkersAreAllServed) {
  kill(nodes_[1]->pid(), SIGKILL);
  kill(nodes_[2]->pid(), SIGKILL);
  ASSERT_EQ(nodes_[1]->WaitExit(5000), 128 + SIGKILL);
  ASSERT_EQ(nodes_[2]->WaitExit(5000), 128 + SIGKILL);
  constexpr int kClients = 24;
  constexpr int kRequests = 10;
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  auto started = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      testing::HttpConnection connection(port_);
      for (int i = 0; i < kRequests; ++i) {
        if (!connection.Send(Get("/index.zuv"))) return;
        auto response = connection.ReadResponse(30000);
        if (!response) return;
        if (response->status == 200 && response->body == "served by node1") ++served;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(served, kClients * kRequests);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zuv
