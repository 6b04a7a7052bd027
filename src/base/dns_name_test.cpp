/*
 * Runs each name through the label, subdomain and loose rules and compares the three verdicts.
 */
#include "base/dns_name.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(DNSNameTest, Rules) {
  // max_length stays at its default of 63, so 64 letters fail here, and min_length 2 turns away
  // "a". "a-.b" passes because a hyphen is refused only at the ends of the whole name, not of each
  // label.
  constexpr DNSNameRule kLoose{.min_length = 2, .dots = true, .empty_labels = true};
  struct Case {
    std::string name;
    bool label, subdomain, loose;
  } cases[] = {
      {"a", true, true, false},
      {"a1-b", true, true, true},
      {"a.b", false, true, true},
      {"a..b", false, false, true},
      {"a-.b", false, true, true},
      {"-a", false, false, false},
      {"a-", false, false, false},
      {".a", false, false, false},
      {"Ab", false, false, false},
      {"a_b", false, false, false},
      {"a/b", false, false, false},
      {"", false, false, false},
      {std::string(63, 'a'), true, true, true},
      {std::string(64, 'a'), false, true, false},
      {std::string(253, 'a'), false, true, false},
      {std::string(254, 'a'), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDNSName(c.name, kDNSLabel), c.label);
    EXPECT_EQ(IsDNSName(c.name, kDNSSubdomain), c.subdomain);
    EXPECT_EQ(IsDNSName(c.name, kLoose), c.loose);
  }
}

}  // namespace
}  // namespace base
