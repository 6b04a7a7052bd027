// Real OpenSSH servers on loopback standing in for cluster nodes
// (tests/bundle/sshnode.py) as a child process of a test, stopped when this
// goes out of scope.
//
//   bundle::testing::SSHNodes nodes;
//   if (base::Error e = nodes.Start(2)) FAIL() << e.Message();
//   if (nodes.skipped()) GTEST_SKIP() << nodes.skip_reason();
//   cfg.host = nodes.servers()[0].address;  cfg.ssh_config_path = nodes.ssh_config();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.h"

namespace bundle::testing {

struct SSHNode {
  std::string address;   // 127.0.0.N
  int port = 0;
  std::string host_key;  // "type base64"
};

class SSHNodes {
 public:
  SSHNodes() = default;
  ~SSHNodes();
  SSHNodes(const SSHNodes&) = delete;
  SSHNodes& operator=(const SSHNodes&) = delete;

  // Starts `servers` servers in a new temporary folder and waits until they
  // listen; `isolate`: each with a home folder and /tmp of its own (so they
  // are separate nodes to the collection scripts). When the harness cannot
  // run here (no root, no sshd, no mount namespaces) it returns no error and
  // skipped() is true.
  base::Error Start(int servers, bool isolate = false);
  bool skipped() const { return !skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }

  const std::string& dir() const { return dir_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& private_key() const { return private_key_; }
  const std::string& ssh_config() const { return ssh_config_; }  // maps each address to its port
  const std::vector<SSHNode>& servers() const { return servers_; }
  // With isolate: server i's folder, whose "home" and "tmp" are the node's.
  const std::vector<std::string>& node_dirs() const { return node_dirs_; }

 private:
  pid_t pid_ = -1;
  std::string dir_, skip_reason_, user_, password_, private_key_, ssh_config_;
  std::vector<SSHNode> servers_;
  std::vector<std::string> node_dirs_;
};

// A test fixture sharing N servers among the tests of a suite; a test is
// skipped, with the harness's reason, where the servers cannot run.
template <int N>
class SSHNodesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nodes_ = new SSHNodes();
    start_error_ = nodes_->Start(N);
  }
  static void TearDownTestSuite() {
    delete nodes_;
    nodes_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(start_error_) << start_error_.Message();
    if (nodes_->skipped()) GTEST_SKIP() << nodes_->skip_reason();
  }

  static inline SSHNodes* nodes_ = nullptr;
  static inline base::Error start_error_;
};

}  // namespace bundle::testing
