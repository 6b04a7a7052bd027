#include "bundle/ssh/known_hosts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"

namespace bundle {
namespace {

class KnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *base::MkdirTemp("", "known-hosts-");
    path_ = dir_ + "/ssh/known_hosts";  // the folder does not exist yet
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_, path_;
};

const HostKey kA{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIAAAA"};
const HostKey kB{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBBBB"};
const HostKey kRSA{"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABAAAB"};

TEST_F(KnownHostsTest, RecordsANewHostAndRefusesAChangedKey) {
  KnownHosts store(path_);
  ASSERT_FALSE(store.Verify("10.0.0.5", 22, kA));
  ASSERT_FALSE(store.Verify("10.0.0.6", 2222, kB));
  EXPECT_EQ(*base::ReadFile(path_), "10.0.0.5 " + kA.type + " " + kA.base64 + "\n[10.0.0.6]:2222 " + kB.type + " " +
                                        kB.base64 + "\n");
  auto st = base::Stat(path_);
  EXPECT_EQ(st->mode, 0600u);
  EXPECT_EQ(base::Stat(base::Dir(path_))->mode, 0700u);

  EXPECT_FALSE(store.Verify("10.0.0.5", 22, kA));  // known: nothing written
  base::Error changed = store.Verify("10.0.0.5", 22, kB);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed.Find<HostKeyMismatch>(), nullptr);
  EXPECT_NE(changed.Message().find("differs from the key recorded"), std::string::npos) << changed.Message();
  // Another key type for a host with a record counts as changed too.
  EXPECT_NE(store.Verify("10.0.0.5", 22, kRSA).Find<HostKeyMismatch>(), nullptr);
  // The same address on another port is another host.
  EXPECT_FALSE(store.Verify("10.0.0.5", 2200, kB));
  EXPECT_EQ(store.RecordedTypes("10.0.0.5", 22), std::vector<std::string>{"ssh-ed25519"});
  EXPECT_TRUE(store.RecordedTypes("10.0.0.9", 22).empty());
}

std::string Hashed(const std::string& name, const std::string& salt) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &len);
  return "|1|" + base::StdEncoding.Encode(salt) + "|" +
         base::StdEncoding.Encode(std::string(reinterpret_cast<char*>(mac), len));
}

TEST_F(KnownHostsTest, ReadsTheFormsOfASharedFile) {
  ASSERT_FALSE(base::MkdirAll(base::Dir(path_), 0700));
  const std::string existing =
      "# kept as it is\n"
      "\n" +
      Hashed("[10.0.0.7]:2222", "0123456789abcdefghij") + " " + kA.type + " " + kA.base64 +
      "\n"
      "web-*,!web-9,10.1.*.? " +
      kA.type + " " + kA.base64 +
      " comment\n"
      "@cert-authority * " +
      kB.type + " " + kB.base64 +
      "\n"
      "@revoked 10.2.0.1 " +
      kB.type + " " + kB.base64 + "\n";
  ASSERT_FALSE(base::WriteFile(path_, existing, 0644));
  KnownHosts store(path_);

  struct Case {
    std::string host;
    int port;
    HostKey key;
    bool ok;
  } cases[] = {
      {"10.0.0.7", 2222, kA, true},   // hashed name
      {"10.0.0.7", 2222, kB, false},  // hashed name, other key
      {"web-1", 22, kA, true},        // pattern
      {"web-1", 22, kB, false},
      {"10.1.3.4", 22, kB, false},
      {"10.2.0.1", 22, kB, false},  // revoked
  };
  for (const Case& c : cases) {
    base::Error e = store.Verify(c.host, c.port, c.key);
    EXPECT_EQ(!e, c.ok) << c.host << ": " << e.Message();
  }
  // Nothing above was new; "web-9" is excluded by its pattern, so it is.
  EXPECT_EQ(*base::ReadFile(path_), existing);
  ASSERT_FALSE(store.Verify("web-9", 22, kB));
  EXPECT_EQ(*base::ReadFile(path_), existing + "web-9 " + kB.type + " " + kB.base64 + "\n");
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
}

TEST_F(KnownHostsTest, ConcurrentRecordsAreAllKept) {
  KnownHosts store(path_);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.emplace_back([&store, i] { EXPECT_FALSE(store.Verify(base::Sprintf("10.9.0.%d", i), 22, kA)); });
  }
  for (auto& t : tasks) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(store.Verify(base::Sprintf("10.9.0.%d", i), 22, kA));
  std::string text = *base::ReadFile(path_);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
}

TEST(UserFilesTest, LiveInTheHomeFolder) {
  EXPECT_EQ(DefaultKnownHostsPath({.Home = "/home/someone"}), "/home/someone/.ssh/known_hosts");
  // Without HOME, the password database's home folder, never the working folder.
  for (const Environment& env : {Environment{}, Environment{.Home = ""}}) {
    EXPECT_TRUE(base::HasPrefix(DefaultKnownHostsPath(env), "/")) << DefaultKnownHostsPath(env);
  }
}

}  // namespace
}  // namespace bundle
