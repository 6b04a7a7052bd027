/*
 * Builds the real plug-in, gathers the flags of its command tree and sets them one at a time,
 * checking that no other flag's value moves. Two flags bound to the same variable make it fail.
 */
#include "cmd/cluster/commands.h"

#include <gtest/gtest.h>

namespace cluster {
namespace {

struct Bound {
  std::string path;
  cli::Flag* flag;
};

void Collect(cli::Command* c, std::vector<Bound>* out) {
  for (cli::Flag* f : c->Flags().Sorted()) out->push_back({c->CommandPath(), f});
  for (cli::Flag* f : c->PersistentFlags().Sorted()) out->push_back({c->CommandPath(), f});
  for (const auto& child : c->children()) Collect(child.get(), out);
}

// A value that differs from the flag's current one.
std::string Other(const cli::Flag& f, size_t i) {
  // A bool is flipped; the other values derive from the index, so flag 4 gets "5s", "v4" or "1004"
  // depending on its type.
  std::string t = f.Type();
  if (t == "bool") return f.Value() == "true" ? "false" : "true";
  if (t == "duration") return std::to_string(i + 1) + "s";
  if (t == "string") return "v" + std::to_string(i);
  return std::to_string(i + 1000);
}

// Every flag of every command owns its value: setting one changes no other.
TEST(CommandsTest, NoTwoFlagsShareAValue) {
  auto p = BuildPlugin();
  ASSERT_TRUE(p.ok()) << p.error().Message();
  cli::Command* root = (*p)->Cmd();
  // Runs before Collect so that help flags added here are checked too.
  for (const auto& c : root->children()) c->EnsureHelpFlag();
  std::vector<Bound> flags;
  Collect(root, &flags);
  // Keeps the test from passing on a nearly empty list.
  ASSERT_GT(flags.size(), 60u);
  for (size_t i = 0; i < flags.size(); ++i) {
    std::vector<std::string> before;
    // Taken afresh in each round, because values set in earlier rounds stay set.
    for (const auto& b : flags) before.push_back(b.flag->Value());
    const std::string v = Other(*flags[i].flag, i);
    ASSERT_FALSE(flags[i].flag->Set(v)) << flags[i].path << " --" << flags[i].flag->name;
    ASSERT_EQ(flags[i].flag->Value(), v);
    for (size_t j = 0; j < flags.size(); ++j) {
      if (j == i) continue;
      EXPECT_EQ(flags[j].flag->Value(), before[j])
          << "--" << flags[i].flag->name << " of " << flags[i].path << " also sets --"
          << flags[j].flag->name << " of " << flags[j].path;
    }
  }
}

}  // namespace
}  // namespace cluster
