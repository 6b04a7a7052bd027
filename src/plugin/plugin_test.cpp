/*
 * Checks plugin construction, the info and docs output, help text for mapped commands and the lint
 * rules. The tests compare whole strings, so wording and member order are part of what they pin
 * down. Those that need a command tree build a plugin from a small valid descriptor and hang
 * commands on the root it exposes. The invocation context comes from environment variables shared
 * by the whole process, so the test that sets them also unsets them; a leftover value would change
 * what later tests see.
 */
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace plugin {
namespace {

PluginDescriptor Valid() {
  PluginDescriptor d;
  d.Name = "p";
  d.Description = "d";
  d.Version = "v1.2.3";
  d.Group = "Run";
  return d;
}

TEST(PluginTest, Validation) {
  struct Case {
    std::string name, version, description, group, err;
  };
  // An empty err means the descriptor must be accepted. Shortened versions such as "v1" pass, and
  // so does "dev", while a missing "v" or a leading zero as in "v1.02.3" fails. The name "builder"
  // passes with the other members empty. Problems are collected rather than stopping at the first:
  // an empty version reports both that it is empty and that it is not semantic, joined by "; ".
  const Case cases[] = {
      {"p", "v1.2.3", "d", "Run", ""},
      {"p", "v1", "d", "Run", ""},
      {"p", "v1.2", "d", "Run", ""},
      {"p", "v1.2.3-rc.1+build.5", "d", "Run", ""},
      {"p", "dev", "d", "Run", ""},
      {"builder", "", "", "", ""},
      {"p", "", "d", "Run",
       "invalid PluginDescriptor specified: plugin \"p\": version cannot be empty; plugin \"p\": "
       "version \"\" is not a valid semantic version"},
      {"p", "1.2.3", "d", "Run",
       "invalid PluginDescriptor specified: plugin \"p\": version \"1.2.3\" is not a valid semantic version"},
      {"p", "v1.02.3", "d", "Run",
       "invalid PluginDescriptor specified: plugin \"p\": version \"v1.02.3\" is not a valid semantic version"},
      {"", "v1", "", "",
       "invalid PluginDescriptor specified: plugin name cannot be empty; plugin \"\": description "
       "cannot be empty; plugin \"\": group cannot be empty"},
  };
  for (const auto& c : cases) {
    PluginDescriptor d;
    d.Name = c.name;
    d.Version = c.version;
    d.Description = c.description;
    d.Group = c.group;
    auto p = NewPlugin(d);
    if (c.err.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a good result.
      EXPECT_TRUE(p.ok()) << c.version << p.error().Message();
    } else {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().Message(), c.err);
    }
  }
}

TEST(PluginTest, InfoJSONLeavesOutEmptyMembers) {
  PluginDescriptor d = Valid();
  // Not every empty member is dropped: buildSHA, digest and docURL are still written as "", and
  // completionType as 0. Those left out until they are set below are hidden, completionArgs,
  // completionCmd, defaultFeatureFlags and commandMap.
  EXPECT_EQ(InfoJSON(d, "v1.0.1", "amd64"),
            "{\"name\":\"p\",\"description\":\"d\",\"version\":\"v1.2.3\",\"buildSHA\":\"\","
            "\"digest\":\"\",\"group\":\"Run\",\"docURL\":\"\",\"completionType\":0,"
            "\"pluginRuntimeVersion\":\"v1.0.1\",\"binaryArch\":\"amd64\"}");
  d.Hidden = true;
  d.Description = "a<b&c>";
  d.CompletionArgs = {"x"};
  d.CompletionCommand = "c";
  // Listed as b, a but expected as a, b, so the output is ordered by flag name.
  d.DefaultFeatureFlags = {{"b", true}, {"a", false}};
  d.CommandMap = {{"get", "kc get", "", "", {"g"}}};
  EXPECT_EQ(InfoJSON(d, "v", "arm64"),
            "{\"name\":\"p\",\"description\":\"a\\u003cb\\u0026c\\u003e\",\"version\":\"v1.2.3\","
            "\"buildSHA\":\"\",\"digest\":\"\",\"group\":\"Run\",\"docURL\":\"\",\"hidden\":true,"
            "\"completionType\":0,\"completionArgs\":[\"x\"],\"completionCmd\":\"c\","
            "\"defaultFeatureFlags\":{\"a\":false,\"b\":true},\"commandMap\":[{\"srcPath\":\"get\","
            "\"dstPath\":\"kc get\",\"overrides\":\"\",\"description\":\"\",\"aliases\":[\"g\"]}],"
            "\"pluginRuntimeVersion\":\"v\",\"binaryArch\":\"arm64\"}");
}

TEST(PluginTest, InvocationContext) {
  // The shell that runs the tests may have these set, so they are cleared before the first
  // expectation.
  unsetenv("QEL_CLI_INVOKED_GROUP");
  unsetenv("QEL_CLI_INVOKED_COMMAND");
  setenv("QEL_CLI_COMMAND_MAPPED_FROM", "kubeconfig", 1);
  // The mapped-from path alone gives no context; the invoked command has to be set too.
  EXPECT_FALSE(GetInvocationContext().has_value());
  setenv("QEL_CLI_INVOKED_COMMAND", "cluster", 1);
  auto ic = GetInvocationContext();
  ASSERT_TRUE(ic.has_value());
  EXPECT_EQ(ic->CLIInvocationString(), "cluster");
  EXPECT_EQ(ic->MappedSourceCommandPath(), "kubeconfig");
  setenv("QEL_CLI_INVOKED_GROUP", "   ", 1);
  // A group of nothing but blanks counts as no group, so no stray spaces lead the string.
  EXPECT_EQ(GetInvocationContext()->CLIInvocationString(), "cluster");
  // The help shows what the host tool passed, escaped, on one line.
  setenv("QEL_CLI_INVOKED_COMMAND", "clu\x1b[2Jster\u202e\nx", 1);
  EXPECT_EQ(GetInvocationContext()->CLIInvocationString(), "clu\\x1b[2Jster\\u202e\\nx");
  EXPECT_EQ(GetInvocationContext()->InvokedCommandName(), "clu\\x1b[2Jster\\u202e\\nx");
  unsetenv("QEL_CLI_INVOKED_GROUP");
  unsetenv("QEL_CLI_INVOKED_COMMAND");
  unsetenv("QEL_CLI_COMMAND_MAPPED_FROM");
  // Blank parts are dropped, but the kept ones are not trimmed: the indent before "qel" and the
  // blank after "x" both survive.
  EXPECT_EQ(buildInvocationString({"  qel", " ", "", "x "}), "  qel x ");
}

TEST(PluginTest, MappedPaths) {
  auto p = NewPlugin(Valid());
  ASSERT_TRUE(p.ok());
  cli::Command* root = (*p)->Cmd();
  cli::Command* group = root->AddCommand("kubeconfig", "k");
  cli::Command* get = group->AddCommand("get CLUSTER_NAME", "g");
  get->run = [](cli::Command&, const cli::Args&) { return base::Error(); };
  EXPECT_EQ(findSubCommandByHierarchy(root, {"kubeconfig", "get"}).cmd, get);
  // When only the last name is missing, the result still carries the deepest parent found. When an
  // earlier name is missing, as in the next case, there is no parent either.
  EXPECT_EQ(findSubCommandByHierarchy(root, {"nope"}).parent, root);
  EXPECT_EQ(findSubCommandByHierarchy(root, {"nope", "get"}).parent, nullptr);
  auto h = hierarchyFromMappedCommandPath("kubeconfig", *get);
  ASSERT_TRUE(h.ok());
  // The mapped source itself is not part of the hierarchy, only the names below it.
  EXPECT_EQ(*h, std::vector<std::string>{"get"});
  EXPECT_EQ(hierarchyFromMappedCommandPath("nope", *get).error().Message(),
            "fail to locate mapped command path 'nope'");
  InvocationContext ic{"", "kc", "kubeconfig get"};
  // Here the command is itself the mapped source, so "get" disappears behind "kc" and only the
  // argument part of its use text remains.
  EXPECT_EQ(useLineEx(*get, ic), "kc CLUSTER_NAME");
  ic.sourceCommandPath = "kubeconfig";
  // With the parent as the source, the command's own name is kept after "kc".
  EXPECT_EQ(useLineEx(*get, ic), "kc get CLUSTER_NAME");
  EXPECT_EQ(commandPathEx(*get, ic), "kc");
  EXPECT_EQ(useLineEx(*get, std::nullopt), "p kubeconfig get CLUSTER_NAME [flags]");
}

TEST(PluginTest, CommandMapInInfoAndDocs) {
  PluginDescriptor d = Valid();
  // The first entry leaves description and aliases empty, so info must take them from the command.
  // The second entry sets its own, and those win over the command's.
  d.CommandMap = {{"kubeconfig", "kc", "", "", {}}, {"kubeconfig get", "ops fetch", "", "Fetch it", {"f"}}};
  auto p = NewPlugin(d);
  ASSERT_TRUE(p.ok());
  cli::Command* root = (*p)->Cmd();
  std::string out;
  root->SetOut([&](std::string_view s) { out += s; });
  // These commands are added after NewPlugin, so the descriptions and aliases can only be looked
  // up when info runs.
  cli::Command* group = root->AddCommand("kubeconfig", "Kubeconfig things");
  group->aliases = {"k"};
  cli::Command* get = group->AddCommand("get CLUSTER_NAME", "Get one");
  get->run = [](cli::Command&, const cli::Args&) { return base::Error(); };
  ASSERT_FALSE((*p)->Execute({"info"}));
  EXPECT_NE(out.find("\"commandMap\":[{\"srcPath\":\"kubeconfig\",\"dstPath\":\"kc\",\"overrides\":\"\","
                     "\"description\":\"Kubeconfig things\",\"aliases\":[\"k\"]},{\"srcPath\":\"kubeconfig get\","
                     "\"dstPath\":\"ops fetch\",\"overrides\":\"\",\"description\":\"Fetch it\",\"aliases\":[\"f\"]}]"),
            std::string::npos)
      << out;
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/plugin-docs-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  ASSERT_FALSE((*p)->Execute({"generate-docs", "-d", dir}));
  // Pages are expected under the plugin's own path and under each mapped path. Nothing maps to
  // "ops" alone, yet "ops fetch" needs a page for its parent as well.
  for (const char* f : {"qel.md", "qel_p.md", "qel_p_kubeconfig_get.md", "qel_kc.md", "qel_kc_get.md",
                        "qel_ops.md", "qel_ops_fetch.md"}) {
    EXPECT_EQ(::access((dir + "/" + f).c_str(), F_OK), 0) << f;
  }
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(LintTest, RulesOnASmallTree) {
  auto p = NewPlugin(Valid());  // "p" is not a noun
  ASSERT_TRUE(p.ok());
  cli::Command* root = (*p)->Cmd();
  std::string s;
  bool b = false;
  cli::Command* create = root->AddCommand("create", "c");
  create->Flags().String(&s, "file", "f", "", "ok");
  create->Flags().String(&s, "weird", "", "", "skipped").annotations["no-lint"] = {"true"};
  create->Flags().Bool(&b, "odd", "", false, "hidden flags are checked").hidden = true;
  root->AddCommand("frobnicate", "f");
  cli::Command* group = root->AddCommand("cluster", "no flags");
  // Neither the name "x" nor its flag is in the wanted results, although the command sits below a
  // child of the root.
  group->AddCommand("x", "")->Flags().String(&s, "not-checked", "", "", "");
  // The annotation exempts a command's own flag, as with "weird" above, but not a global one: this
  // flag is still reported.
  root->PersistentFlags().String(&s, "global-oddity", "", "", "").annotations["no-lint"] = {"true"};
  cli::Command* lint = nullptr;
  for (const auto& c : root->children())
    if (c->Name() == "lint") lint = c.get();
  ASSERT_NE(lint, nullptr);
  auto terms = loadPluginWords(*lint);
  ASSERT_TRUE(terms.ok());
  // These counts pin the size of the word lists, so adding or removing a term means updating the
  // number here.
  EXPECT_EQ(terms->Nouns.size(), 122u);
  EXPECT_EQ(terms->Verbs.size(), 46u);
  EXPECT_EQ(terms->GlobalFlags.size(), 17u);
  EXPECT_EQ(terms->CmdFlags.size(), 229u);
  Results r;
  // Findings do not make the return value true; they are delivered through r.
  EXPECT_FALSE(RunLint(*lint, *terms, &r));
  Results want = {
      {"p",
       {"unknown top-level term p, expected standard noun",
        "unknown subcommand term frobnicate, expected standard term",
        "unexpected global flag global-oddity, expected standard flag"}},
      {"create", {"unexpected flag odd, expected standard flag"}},
  };
  EXPECT_EQ(r, want);
}

}  // namespace
}  // namespace plugin
