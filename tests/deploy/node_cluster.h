// Test helpers: several zuvd --fastcgi nodes, "node1" to "nodeN", each with
// a home of its own, behind one nginx with the upstream of
// docs/deploy/nginx.conf. They report through GoogleTest assertions: call
// them under ASSERT_NO_FATAL_FAILURE. Needs ZUVD_PATH and ZUV_EXTENSION_PATH.
// Test thread only.

#ifndef ZUV_TESTS_DEPLOY_NODE_CLUSTER_H_
#define ZUV_TESTS_DEPLOY_NODE_CLUSTER_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/deploy/nginx_process.h"
#include "tests/host/fastcgi_test_client.h"

namespace zuv::testing {

// A module library and the file name it takes in a node's Modules folder.
using NodeModule = std::pair<std::string, std::string>;

// Starts count nodes serving root, their homes below folder holding the
// modules; environment(i) answers node i's environment entries (i from 1).
// The nodes and their ports are appended to nodes and ports.
inline void StartNodes(const std::string& folder, const std::string& root, int count,
                       const std::vector<NodeModule>& modules,
                       const std::function<std::vector<std::string>(int i)>& environment,
                       std::vector<std::unique_ptr<FastCgiZuvd>>* nodes, std::vector<int>* ports) {
  namespace fs = std::filesystem;
  for (int i = 1; i <= count; ++i) {
    std::string home = folder + "/node" + std::to_string(i);
    fs::create_directories(home + "/ZUV Files/Modules");
    for (const auto& [source, name] : modules) {
      fs::copy_file(source, home + "/ZUV Files/Modules/" + name);
    }
    auto node = std::make_unique<FastCgiZuvd>();
    ASSERT_TRUE(node->Start(ZUVD_PATH,
                            {"--fastcgi", "127.0.0.1:0", "--root", root, "--home", home, "--threads", "4",
                             "--extension", ZUV_EXTENSION_PATH},
                            environment(i)))
        << node->Output();
    ports->push_back(node->port());
    nodes->push_back(std::move(node));
  }
}

// Starts nginx (its files in folder + "/nginx") in front of the nodes'
// ports on a free port, which *port then holds. A port taken by another
// process in the meantime is replaced, five times at the most.
inline void StartNginxInFront(const std::string& folder, const std::string& root,
                              const std::vector<int>& ports, NginxProcess* nginx, int* port) {
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreePort();
    std::string site = SiteConfiguration(*port, root, ports, &error);
    ASSERT_FALSE(site.empty()) << error;
    if (nginx->Start(folder + "/nginx", site, *port)) return;
    nginx->Stop();
  }
  FAIL() << "nginx did not start: " << nginx->Logs();
}

}  // namespace zuv::testing

#endif  // ZUV_TESTS_DEPLOY_NODE_CLUSTER_H_
