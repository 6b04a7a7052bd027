#include "bundle/ssh/ssh_config.h"

#include <gtest/gtest.h>

#include "base/file.h"

namespace bundle {
namespace {

TEST(SSHConfigTest, FirstValueThatAppliesWins) {
  std::string dir = *base::MkdirTemp("", "ssh-config-");
  const std::string path = dir + "/config";
  ASSERT_FALSE(base::WriteFile(path,
                               "# mapped nodes\n"
                               "Host 10.0.0.5 web-?\n"
                               "  Port 2201\n"
                               "  User=ops\n"
                               "Host !10.0.0.9 10.0.0.*\n"
                               "  HostName 127.0.0.1\n"
                               "  Port 2299\n"
                               "Match user root\n"
                               "  Port 1\n"
                               "Host *\n"
                               "  User fallback\n"
                               "  Port notanumber\n",
                               0600));
  struct Case {
    std::string host;
    HostMapping want;
  } cases[] = {
      {"10.0.0.5", {"127.0.0.1", 2201, "ops"}},
      {"web-1", {"", 2201, "ops"}},
      {"web-12", {"", 0, "fallback"}},
      {"10.0.0.7", {"127.0.0.1", 2299, "fallback"}},
      {"10.0.0.9", {"", 0, "fallback"}},
  };
  for (const Case& c : cases) {
    HostMapping m = LookUpHost(path, c.host);
    EXPECT_EQ(m.hostname, c.want.hostname) << c.host;
    EXPECT_EQ(m.port, c.want.port) << c.host;
    EXPECT_EQ(m.user, c.want.user) << c.host;
  }
  HostMapping none = LookUpHost(dir + "/missing", "10.0.0.5");
  EXPECT_EQ(none.port, 0);
  EXPECT_TRUE(none.hostname.empty() && none.user.empty());
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace bundle
