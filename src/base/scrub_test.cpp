/*
 * Runs whole texts and split streams through the scrubber under one shared set of rules, and
 * checks MaskedURL by a table. The set fills the rules of all three kinds at once, so a case also
 * shows that rules for another kind have no effect: a cookie header in plain text and a TOKEN= in
 * headers stay as they are.
 */
#include "base/scrub.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Static, because a Scrubber keeps only a pointer to its rules. The longer value is listed first;
// the other order would turn "wendrel-pw-long" into "##-long".
const ScrubRules& Rules() {
  static const ScrubRules r{
      .mask = "##",
      .keywords = {"TOKEN="},
      .values = {"wendrel-pw-long", "wendrel-pw"},
      .headers = {"cookie"},
      .secret_element = [](std::string_view local, std::string_view parent) {
        // "value" is secret only right after a <credential> start tag, so the same element after
        // <item> keeps its text.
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
    // Single bytes put a cut at every possible place: inside tags, keywords, escapes and line
    // ends.
    for (char ch : c.in) out += s.Write(std::string_view(&ch, 1));
    out += s.Finish();
    EXPECT_EQ(out, c.want);
  }
}

TEST(Scrub, HoldsBackOnlyAnUnfinishedSecret) {
  Scrubber s(&Rules(), ScrubKind::kMarkup);
  // The opening tag is held back together with the half-arrived secret, since the two are emitted
  // in one step once the end tag is there.
  EXPECT_EQ(s.Write("<user>u</user><password>se"), "<user>u</user>");
  EXPECT_EQ(s.Write("cret</password> tail"), "<password>##</password> tail");
  EXPECT_EQ(s.Finish(), "");
}

TEST(Scrub, MaskedURL) {
  struct {
    std::string_view in, want;
  } cases[] = {
      {"https://h7:443/guestFile?id=1&token=52c4e0", "https://h7:443/guestFile?********"},
      {"https://h7/guestFile?token=a#frag", "https://h7/guestFile?********"},
      {"https://h7/guestFile", "https://h7/guestFile"},
      {"https://h7/guestFile?", "https://h7/guestFile?"},
      {"https://u:pw@h7/x?t=1", "https://u:********@h7/x?********"},
      {"https://u@h7/x", "https://u@h7/x"},
      {"https://u:p@w@h7/x", "https://u:********@h7/x"},
      {"https://h7/a@b:c", "https://h7/a@b:c"},  // an "@" in the path is no user information
      {"https://u:pw@h7", "https://u:********@h7"},
      {"http://[fd01::5]:8443/folder/f?dcPath=DC1", "http://[fd01::5]:8443/folder/f?********"},
      {"not a url ?token=x", "not a url ?********"},
      // No scheme, or none a URL may have: the password is masked all the same.
      {"//u:pw@h7/x", "//u:********@h7/x"},
      {"1x://u:pw@h7/x", "1x://u:********@h7/x"},
      {"GET h7//u:pw@h7", "GET h7//u:********@h7"},
      {"", ""},
  };
  // The input is added to the message because the rows carry no name.
  for (const auto& c : cases) EXPECT_EQ(MaskedURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
