// Three nodes behind one nginx sharing one PostgreSQL database through the
// ODBC back end, each with its own home: records added through one node are
// listed through the others. The server is the ODBC tests' fixture
// (tests/database/odbc_postgres.sh); the module is their guestbook module,
// built against the public header only, which keeps its records through the
// database service.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/deploy/nginx_process.h"
#include "tests/deploy/node_cluster.h"
#include "tests/host/fastcgi_test_client.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::FastCgiZuvd;
using testing::FcgiConnection;
using testing::GetParams;
using testing::HttpConnection;
using testing::NginxProcess;
using testing::TemporaryFolder;
using testing::WriteFile;

constexpr int kNodes = 3;

// The fixture's port, or 0 when it is not running.
int PostgresPort() {
  std::string text = testing::FileText(std::string(ZUV_ODBC_POSTGRES_STATE_DIR) + "/port");
  return text.empty() ? 0 : std::stoi(text);
}

// odbcinst.ini and odbc.ini with the data source "zuvpg" on the fixture's
// server, in folder; every node reads them through ODBCSYSINI and ODBCINI.
void WriteOdbcConfiguration(const std::string& folder, int port) {
  std::ofstream(folder + "/odbcinst.ini")
      << "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nThreading=0\n";
  std::ofstream(folder + "/odbc.ini") << "[zuvpg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" << port
                                      << "\nDatabase=zuvtest\nSSLMode=disable\nBoolsAsChar=0\n";
}

class SharedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int postgres = PostgresPort();
    ASSERT_NE(postgres, 0) << "the PostgreSQL fixture is not running";
    WriteOdbcConfiguration(folder_.path(), postgres);
    std::random_device device;
    table_ = "Shared" + std::to_string(getpid()) + "x" + std::to_string(device() % 100000);
    root_ = folder_.path() + "/root";
    WriteFile(root_ + "/add.zuv", "<zuvNodeName>:<zuvGuestbook op=\"add\" db=\"" + table_ + "\">");
    WriteFile(root_ + "/list.zuv", "<zuvNodeName>:<ul><zuvGuestbook op=\"list\" db=\"" + table_ + "\"></ul>");
    std::vector<int> ports;
    std::string folder = folder_.path();
    ASSERT_NO_FATAL_FAILURE(testing::StartNodes(
        folder, root_, kNodes,
        {{ZUV_DEPLOY_PROBE_MODULE, "DeployProbe.so"}, {ZUV_GUESTBOOK_MODULE, "Guestbook.so"}},
        [&folder](int i) {
          return std::vector<std::string>{"ZUV_NODE_NAME=node" + std::to_string(i),
                                          "ZUV_ADMIN_PASSWORD=shared-Secret-" + std::to_string(i),
                                          "ZUV_GUESTBOOK_ODBC=zuvpg, zuv, zuv-secret", "ODBCSYSINI=" + folder,
                                          "ODBCINI=" + folder + "/odbc.ini"};
        },
        &nodes_, &ports));
    ASSERT_NO_FATAL_FAILURE(testing::StartNginxInFront(folder, root_, ports, &nginx_, &port_));
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "nginx: " << nginx_.Logs() << "\n";
      for (auto& node : nodes_) std::cerr << node->Output() << "\n";
    }
  }

  // Posts one record through nginx; answers the body ("nodeN:added").
  std::string Add(const std::string& name, const std::string& message) {
    std::string body = "name=" + name + "&message=" + message;
    HttpConnection connection(port_);
    if (!connection.Send("POST /add.zuv HTTP/1.1\r\nHost: test.local\r\nConnection: close\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body)) {
      return "<not sent>";
    }
    auto response = connection.ReadResponse(20000);
    return response ? response->body : "<no answer>";
  }

  TemporaryFolder folder_;
  std::string root_;
  std::string table_;
  std::vector<std::unique_ptr<FastCgiZuvd>> nodes_;
  NginxProcess nginx_;
  int port_ = 0;
};

TEST_F(SharedDatabaseTest, RecordsAddedThroughOneNodeAreListedThroughTheOthers) {
  std::set<std::string> adding_nodes;
  std::string expected_list;
  for (int i = 0; i < 6; ++i) {
    std::string name = "guest" + std::to_string(i);
    std::string answer = Add(name, "hello+" + std::to_string(i));
    ASSERT_EQ(answer.substr(answer.find(':')), ":added") << answer;
    adding_nodes.insert(answer.substr(0, answer.find(':')));
    expected_list += "<li>" + name + ": hello " + std::to_string(i) + "</li>";
  }
  EXPECT_GE(adding_nodes.size(), 2u) << "nginx sent every record to one node";

  // Each node, asked directly, lists every record, whichever node added it.
  for (int i = 0; i < kNodes; ++i) {
    FcgiConnection connection(nodes_[i]->port());
    ASSERT_TRUE(connection.SendRequest(1, GetParams("/list.zuv"), "", false));
    testing::FcgiResponse response = connection.ReadResponse(1, 20000);
    EXPECT_EQ(response.Body(), "node" + std::to_string(i + 1) + ":<ul>" + expected_list + "</ul>");
  }
  // And so does every answer through nginx.
  std::set<std::string> listing_nodes;
  for (int i = 0; i < 6; ++i) {
    auto response = testing::Exchange(port_, testing::Get("/list.zuv"), 20000);
    ASSERT_TRUE(response);
    std::string node = response->body.substr(0, response->body.find(':'));
    listing_nodes.insert(node);
    EXPECT_EQ(response->body, node + ":<ul>" + expected_list + "</ul>");
  }
  EXPECT_EQ(listing_nodes.size(), static_cast<size_t>(kNodes));

  // A node killed meanwhile is taken out; the others add and list on.
  kill(nodes_[1]->pid(), SIGKILL);
  ASSERT_EQ(nodes_[1]->WaitExit(5000), 128 + SIGKILL);
  for (int i = 6; i < 9; ++i) {
    std::string answer = Add("guest" + std::to_string(i), "after+" + std::to_string(i));
    EXPECT_TRUE(answer == "node1:added" || answer == "node3:added") << answer;
    expected_list += "<li>guest" + std::to_string(i) + ": after " + std::to_string(i) + "</li>";
  }
  for (int i = 0; i < 6; ++i) {
    auto response = testing::Exchange(port_, testing::Get("/list.zuv"), 20000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    std::string node = response->body.substr(0, response->body.find(':'));
    EXPECT_TRUE(node == "node1" || node == "node3") << response->body;
    EXPECT_EQ(response->body, node + ":<ul>" + expected_list + "</ul>");
  }
}

}  // namespace
}  // namespace zuv
