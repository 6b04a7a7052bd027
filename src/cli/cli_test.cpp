#include "cli/cli.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

struct Tree {
  Command root{"tool", "A tool"};
  std::string ns, file, out, err;
  bool yes = false, all = false;
  int32_t count = 0;
  Duration timeout{};
  int32_t verbose = 0;
  Args seen;
  Command* get = nullptr;
  Tree() {
    root.PersistentFlags().Int32(&verbose, "verbose", "", 0, "Verbosity");
    get = root.AddCommand("get NAME", "Get");
    get->args = ExactArgs(1);
    get->Flags().String(&ns, "namespace", "n", "", "Namespace");
    get->Flags().Bool(&yes, "yes", "y", false, "Yes");
    get->Flags().Bool(&all, "all", "A", false, "All");
    get->Flags().Int32(&count, "count", "c", 0, "Count");
    get->Flags().Duration(&timeout, "timeout", "t", 30 * base::Minute, "Timeout");
    get->Flags().String(&file, "file", "f", "", "File").required = true;
    get->run = [this](Command&, const Args& a) {
      seen = a;
      return base::Error();
    };
    root.SetOut([this](std::string_view s) { out += s; });
    root.SetErr([this](std::string_view s) { err += s; });
  }
};

TEST(CliTest, GnuParsing) {
  struct Case {
    Args args;
    std::string ns;
    bool yes;
    int32_t count;
    Args positional;
  };
  const Case cases[] = {
      {{"get", "-n", "ns1", "-f", "x", "a"}, "ns1", false, 0, {"a"}},
      {{"get", "-nns2", "-fx", "a"}, "ns2", false, 0, {"a"}},
      {{"get", "--namespace=ns3", "--file", "x", "a", "--yes"}, "ns3", true, 0, {"a"}},
      {{"get", "a", "--yes=false", "-f=x", "-c", "-4"}, "", false, -4, {"a"}},
      {{"get", "-yAc7", "-f", "x", "--", "-n"}, "", true, 7, {"-n"}},
      {{"--verbose", "3", "get", "b", "-f", "x"}, "", false, 0, {"b"}},
  };
  for (const auto& c : cases) {
    Tree t;
    base::Error e = t.root.Execute(c.args);
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(t.ns, c.ns);
    EXPECT_EQ(t.yes, c.yes);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.seen, c.positional);
  }
}

TEST(CliTest, Errors) {
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{"nope"}, "Error: unknown command \"nope\" for \"tool\"\n"},
      {{"get", "-f", "x"}, "Error: \"tool get\" requires exactly 1 argument, received 0\n"},
      {{"get", "a"}, "Error: required flag \"file\" not set\n"},
      {{"get", "a", "-f", "x", "-c", "many"},
       "Error: invalid argument \"many\" for \"-c, --count\" flag: not a 32-bit integer\n"},
      {{"get", "a", "-f", "x", "--timeout", "5x"},
       "Error: invalid argument \"5x\" for \"-t, --timeout\" flag: time: unknown unit \"x\" in duration \"5x\"\n"},
      {{"get", "a", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"get", "a", "-f"}, "Error: flag needs an argument: 'f' in -f\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    EXPECT_TRUE(t.root.Execute(c.args));
    EXPECT_EQ(t.err, c.err);
  }
}

TEST(CliTest, DurationFlag) {
  Tree t;
  ASSERT_FALSE(t.root.Execute({"get", "a", "-f", "x", "-t", "2h30m10s"}));
  EXPECT_EQ(t.timeout, 2 * base::Hour + 30 * base::Minute + 10 * base::Second);
  EXPECT_EQ(t.get->Flags().Lookup("timeout")->Value(), "2h30m10s");
  EXPECT_EQ(t.get->Flags().Lookup("timeout")->def_value, "30m0s");
}

TEST(CliTest, HelpAndUsageLines) {
  Tree t;
  ASSERT_FALSE(t.root.Execute({"get", "--help"}));
  EXPECT_EQ(t.out.substr(0, 44), "Get\n\nUsage:\n  tool get NAME [flags]\n\nFlags:\n");
  EXPECT_NE(t.out.find("  -t, --timeout duration   Timeout (default 30m0s)\n"), std::string::npos);
  EXPECT_NE(t.out.find("  -h, --help               help for get\n"), std::string::npos);
  EXPECT_NE(t.out.find("Global Flags:\n      --verbose int32   Verbosity\n"), std::string::npos);
  EXPECT_TRUE(t.seen.empty());
}

TEST(CliTest, GroupPrintsHelpAndLocalFlagShadowsInherited) {
  Tree t;
  bool local_verbose = false;
  auto* group = t.root.AddCommand("grp", "Group");
  auto* leaf = group->AddCommand("leaf", "Leaf");
  leaf->Flags().Bool(&local_verbose, "verbose", "V", false, "Local verbose");
  leaf->run = [](Command&, const Args&) { return base::Error(); };
  ASSERT_FALSE(t.root.Execute({"grp"}));
  EXPECT_NE(t.out.find("Available Commands:\n  leaf        Leaf\n"), std::string::npos);
  ASSERT_FALSE(t.root.Execute({"grp", "leaf", "--verbose"}));
  EXPECT_TRUE(local_verbose);
  EXPECT_EQ(t.verbose, 0);
  EXPECT_TRUE(leaf->InheritedFlags().empty());
  ASSERT_FALSE(t.root.Execute({"grp", "leaf", "-V=false"}));
  EXPECT_FALSE(local_verbose);
}

}  // namespace
}  // namespace cli
