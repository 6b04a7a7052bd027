#include "base/scrub.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const ScrubRules& Rules() {
  static const ScrubRules r{
      .mask = "##",
      .keywords = {"TOKEN="},
      .values = {"wendrel-pw-long", "wendrel-pw"},
      .headers = {"cookie"},
      .secret_element = [](std::string_view local, std::string_view parent) {
        return local == "password" || (parent == "credential" && local == "value");
      },
      .secret_member = [](std::string_view member) { return member == "password"; },
  };
  return r;
}

TEST(Scrub, EachKindItsRules) {
  struct Case {
    ScrubKind kind;
    std::string in, want;
  } cases[] = {
      {ScrubKind::kText, "a TOKEN=x1\xA0y wendrel-pw-long wendrel-pw", "a TOKEN=##\xA0y ## ##"},
      {ScrubKind::kText, "<password>p</password> Cookie: c", "<password>p</password> Cookie: c"},
      {ScrubKind::kHeaders, "Host: wendrel.local\r\nCookie: a=b\r\nTOKEN=x\n", "Host: wendrel.local\r\nCookie: ##\r\nTOKEN=x\n"},
      {ScrubKind::kMarkup, "<a:Password>p</a:Password><credential><value>v</value></credential><item><value>k</value>",
       "<a:Password>##</a:Password><credential><value>##</value></credential><item><value>k</value>"},
      {ScrubKind::kMarkup, R"({"Password": "p\"q", "user": "u", "password":12})",
       R"({"Password": "##", "user": "u", "password":"##"})"},
      {ScrubKind::kMarkup, "<password>cut off", "<password>##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Scrub(Rules(), c.kind, c.in), c.want);
    // Byte by byte, the stream comes out the same.
    Scrubber s(&Rules(), c.kind);
    std::string out;
    for (char ch : c.in) out += s.Write(std::string_view(&ch, 1));
    out += s.Finish();
    EXPECT_EQ(out, c.want);
  }
}

TEST(Scrub, HoldsBackOnlyAnUnfinishedSecret) {
  Scrubber s(&Rules(), ScrubKind::kMarkup);
  EXPECT_EQ(s.Write("<user>u</user><password>se"), "<user>u</user>");
  EXPECT_EQ(s.Write("cret</password> tail"), "<password>##</password> tail");
  EXPECT_EQ(s.Finish(), "");
}

}  // namespace
}  // namespace base
