// The SSH client layer against real OpenSSH servers on loopback.
#include "bundle/ssh/ssh_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing/terminal.h"
#include "bundle/ssh/known_hosts.h"
#include "bundle/ssh/testing/ssh_nodes.h"

namespace bundle {
namespace {

class SSHClientTest : public testing::SSHNodesTest<2> {
 protected:
  void SetUp() override {
    SSHNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = *base::MkdirTemp("", "ssh-client-");
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }

  // Port 22 by default: the harness's client configuration maps it.
  SSHClientConfig Config(int server = 0) const {
    return {.host = nodes_->servers()[server].address,
            .port = 22,
            .user = nodes_->user(),
            .password = nodes_->password(),
            .known_hosts_path = dir_ + "/known_hosts",
            .ssh_config_path = nodes_->ssh_config()};
  }
  std::unique_ptr<SSHConnection> Dial(const SSHClientConfig& cfg) {
    auto c = SSHConnection::Dial(ctx_, cfg);
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? std::move(*c) : nullptr;
  }

  base::Context ctx_ = base::Context::Background();
  std::string dir_;
};


TEST_F(SSHClientTest, RunsCommandsWithTheirExitStatusAndOutput) {
  auto c = Dial(Config());
  ASSERT_NE(c, nullptr);
  struct Case {
    std::string line;
    int status;
    std::string out;
  } cases[] = {
      {"bash --noprofile --norc -c 'echo connection_test'", 0, "connection_test\n"},
      {"exit 3", 3, ""},
      {"printf '%s|' 'it'\"'\"'s' two", 0, "it's|two|"},
      {"kubectl version --client", 0, "Client Version: v1.31.4\nServer Version: v1.31.4\n"},  // the stub on PATH
      {"whoami", 0, nodes_->user() + "\n"},
  };
  for (const Case& k : cases) {
    std::string out;
    base::Result<int> st = c->Run(ctx_, k.line, &out);
    ASSERT_TRUE(st.ok()) << k.line << ": " << st.error().Message();
    EXPECT_EQ(*st, k.status) << k.line;
    EXPECT_EQ(out, k.out) << k.line;
  }
  // Output on both streams past the channel window does not stall the command.
  std::string out, err;
  base::Result<int> big = c->Run(ctx_, "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; exit 4", &out, &err);
  ASSERT_TRUE(big.ok()) << big.error().Message();
  EXPECT_EQ(*big, 4);
  EXPECT_EQ(out.size(), 1u << 20);  // kept up to 1 MiB
  EXPECT_EQ(err.size(), 1u << 20);
}

TEST_F(SSHClientTest, RecordsANewHostKeyAndRefusesAChangedOne) {
  SSHClientConfig cfg = Config(0);
  ASSERT_NE(Dial(cfg), nullptr);
  const testing::SSHNode& node = nodes_->servers()[0];
  const std::string recorded = base::Sprintf("[%s]:%d %s\n", node.address, node.port, node.host_key);
  EXPECT_EQ(base::ReadFile(cfg.known_hosts_path).value_or(""), recorded);
  EXPECT_EQ(base::Stat(cfg.known_hosts_path)->mode, 0600u);
  ASSERT_NE(Dial(cfg), nullptr);  // known now: nothing added
  EXPECT_EQ(base::ReadFile(cfg.known_hosts_path).value_or(""), recorded);

  // Server 1's key recorded under server 0's name: a changed key.
  const std::string other = nodes_->servers()[1].host_key;
  const std::string forged = base::Sprintf("[%s]:%d %s\n", node.address, node.port, other);
  ASSERT_FALSE(base::WriteFile(cfg.known_hosts_path, forged, 0600));
  base::Result<std::unique_ptr<SSHConnection>> c = SSHConnection::Dial(ctx_, cfg);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Find<HostKeyMismatch>(), nullptr) << c.error().Message();
  EXPECT_EQ(base::ReadFile(cfg.known_hosts_path).value_or(""), forged);

  // A key of another type recorded for the host: that type alone is offered,
  // so the server cannot pass with its ed25519 key.
  const std::string rsa = base::Sprintf("[%s]:%d ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7\n", node.address, node.port);
  ASSERT_FALSE(base::WriteFile(cfg.known_hosts_path, rsa, 0600));
  EXPECT_FALSE(SSHConnection::Dial(ctx_, cfg).ok());
  EXPECT_EQ(base::ReadFile(cfg.known_hosts_path).value_or(""), rsa);
}

TEST_F(SSHClientTest, LogsInWithAPasswordOrAKeyAndReportsARefusal) {
  SSHClientConfig key = Config();
  key.password.clear();
  key.private_key = nodes_->private_key();
  ASSERT_NE(Dial(key), nullptr);

  SSHClientConfig wrong = Config();
  wrong.password = "not-" + wrong.password;
  auto c = SSHConnection::Dial(ctx_, wrong);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Message().find("authentication failed"), std::string::npos) << c.error().Message();
  EXPECT_EQ(c.error().Message().find(wrong.password), std::string::npos);

  SSHClientConfig bad_key = Config();
  bad_key.password.clear();
  bad_key.private_key = "-----BEGIN EC PRIVATE KEY-----\nnot a key\n-----END EC PRIVATE KEY-----\n";
  EXPECT_FALSE(SSHConnection::Dial(ctx_, bad_key).ok());
}

TEST_F(SSHClientTest, UploadsAndStreamsDownloads) {
  auto c = Dial(Config());
  ASSERT_NE(c, nullptr);
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) content += static_cast<char>((i * 131) ^ (i >> 9));
  const std::string remote = dir_ + "/it's here.bin";  // on the same machine as the server
  const std::string quoted = "'" + base::Sprintf("%s/it'\"'\"'s here.bin", dir_) + "'";
  ASSERT_FALSE(base::Chmod(dir_, 0777));  // the node user writes there
  ASSERT_FALSE(c->Upload(ctx_, quoted, "x.bin", content, 0640));
  EXPECT_EQ(base::ReadFile(remote).value_or(""), content);
  EXPECT_EQ(base::Stat(remote)->mode, 0640u);

  auto r = RemoteFileReader::Open(ctx_, Config(), quoted);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::string got;
  char buf[10000];
  while (true) {
    base::Result<size_t> n = (*r)->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(got, content);

  // A missing file: the reader opens, the first read fails.
  auto missing = RemoteFileReader::Open(ctx_, Config(), "'/nonexistent/file'",
                                        [](base::Error e) { return base::Wrap(e, "SCP download failed"); });
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  base::Result<size_t> n = (*missing)->Read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::HasPrefix(n.error().Message(), "SCP download failed: ")) << n.error().Message();

  // Closing part-way ends the copy.
  auto early = RemoteFileReader::Open(ctx_, Config(), quoted);
  ASSERT_TRUE(early.ok());
  ASSERT_TRUE((*early)->Read(buf, sizeof buf).ok());
  EXPECT_FALSE((*early)->Close());
}

TEST_F(SSHClientTest, ADownloadThatStallsEnds) {
  SSHClientConfig cfg = Config();
  cfg.connect_timeout = 1 * base::Second;
  // The node's side announces ten bytes and then sends nothing.
  auto r = RemoteFileReader::Open(ctx_, cfg, "/dev/null >/dev/null; printf 'C0644 10 x\\n'; sleep 5 #");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  base::Result<size_t> n = (*r)->Read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "scp: no data for 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The stall is measured on the context's clock: with the connection's 30 s
// gone by on it, the copy ends, however little real time passed.
TEST_F(SSHClientTest, ADownloadStallIsTimedByTheContextsClock) {
  base::FakeClock clock;
  base::Context ctx = base::Context::WithClock(ctx_, clock);
  auto r = RemoteFileReader::Open(ctx, Config(), "/dev/null >/dev/null; printf 'C0644 10 x\\n'; sleep 5 #");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The clock moves on by 31 s every tenth of a second until the read is back.
  std::atomic<bool> back{false};
  std::thread ticker([&clock, &back] {
    while (!back) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      clock.Advance(31 * base::Second);
    }
  });
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  base::Result<size_t> n = (*r)->Read(buf, sizeof buf);
  back = true;
  ticker.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Message(), "scp: no data for 30s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(SSHClientTest, ADownloadOfASizeNoFileHasFails) {
  for (const char* size : {"99999999999999999999", "9223372036854775808", "-5", "12a", "+5"}) {
    SCOPED_TRACE(size);
    // The node's side announces the size, and nothing follows.
    auto r = RemoteFileReader::Open(ctx_, Config(),
                                    std::string("/dev/null >/dev/null; printf 'C0644 ") + size + " x\\n' #");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    char buf[16];
    base::Result<size_t> n = (*r)->Read(buf, sizeof buf);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().Message(), std::string("scp: bad header \"C0644 ") + size + " x\"");
  }
}

TEST(SSHClientTimeoutTest, GivesUpOnASilentServer) {
  EXPECT_EQ(kSSHConnectTimeout, 30 * base::Second);
  // A listener that accepts (the kernel does) and never speaks.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string dir = *base::MkdirTemp("", "ssh-timeout-");
  SSHClientConfig cfg{.host = "127.0.0.1",
                      .port = ntohs(a.sin_port),
                      .user = "nobody",
                      .password = "x",
                      .known_hosts_path = dir + "/known_hosts",
                      .ssh_config_path = dir + "/none",
                      .connect_timeout = 1 * base::Second};
  auto start = std::chrono::steady_clock::now();
  auto c = SSHConnection::Dial(base::Context::Background(), cfg);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(c.ok());
  EXPECT_LT(took, std::chrono::seconds(5));
  close(fd);
  (void)base::RemoveAll(dir);
}

// Private keys under the pass phrase "prod-1", in the PEM form of the
// crypto library and in the OpenSSH form.
std::vector<std::pair<std::string, std::string>> EncryptedKeys(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> keys;
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pass = "prod-1";
  if (pkey != nullptr && bio != nullptr &&
      PEM_write_bio_PrivateKey(bio, pkey, EVP_aes_256_cbc(), reinterpret_cast<unsigned char*>(pass.data()),
                               static_cast<int>(pass.size()), nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    keys.emplace_back("PEM", std::string(data, static_cast<size_t>(n)));
  }
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  const std::string path = dir + "/id_ed25519";
  std::string cmd = "ssh-keygen -q -t ed25519 -N prod-1 -f '" + path + "' </dev/null >/dev/null 2>&1";
  if (system(cmd.c_str()) == 0) keys.emplace_back("OpenSSH", base::ReadFile(path).value_or(""));
  return keys;
}

// Runs `step` on a terminal of its own: it must end by itself within 5 s,
// with status 0, having shown nothing there.
void EndsWithoutAsking(const std::function<bool()>& step) {
  base::testing::TerminalRun r = base::testing::RunOnTerminal([&step] { return step() ? 0 : 1; });
  EXPECT_TRUE(r.ended) << "still waiting, the terminal shows: " << r.screen;
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(r.exit_status, 0);
}

// The node's key comes from the supervisor: an encrypted one fails at once,
// and no pass phrase is asked for on the terminal, where the run would wait.
TEST(PrivateKeyTest, EncryptedKeyAsksNothingOnTheTerminal) {
  std::string dir = *base::MkdirTemp("", "ssh-key-");
  auto keys = EncryptedKeys(dir);
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& [form, pem] : keys) {
    SCOPED_TRACE(form);
    EndsWithoutAsking([&pem] { return CheckPrivateKey(pem).Message() == "ssh: no key found"; });
  }
  (void)base::RemoveAll(dir);
}

TEST_F(SSHClientTest, EncryptedKeyFailsTheLoginWithoutAsking) {
  for (const auto& [form, pem] : EncryptedKeys(dir_)) {
    SCOPED_TRACE(form);
    SSHClientConfig cfg = Config();
    cfg.password.clear();
    cfg.private_key = pem;
    EndsWithoutAsking([&] {
      auto c = SSHConnection::Dial(ctx_, cfg);
      return !c.ok() && c.error().Message() == "cannot parse the private key";
    });
  }
}

}  // namespace
}  // namespace bundle
