/*
 * Checks the table sizes and then both tables together through a non-strict Decoder, comparing the
 * text and tags it returns.
 */
#include "xml/html_tables.h"

#include <gtest/gtest.h>

#include "xml/decoder.h"

namespace xml {
namespace {

TEST(HtmlTables, Sizes) {
  EXPECT_EQ(HtmlCharacterEntities().size(), 252u);
  EXPECT_EQ(HtmlVoidElements().size(), 13u);
}

TEST(HtmlTables, ReadHtmlLikeInput) {
  std::string in = "<p>&nbsp;&eacute;&Omega;&hellip;&euro;&diams;&yuml;<br>x<img src=a></p>";
  StringReader r(in);
  Decoder d(&r);
  d.Strict = false;
  d.Entity = &HtmlCharacterEntities();
  d.AutoClose = HtmlVoidElements();
  std::string text, tags;
  // Any error ends the loop, the end of input included, so a failure halfway shows up as text or
  // tags cut short.
  for (auto t = d.Token(); t.ok(); t = d.Token()) {
    if (auto* c = std::get_if<CharData>(&*t)) text += c->Data;
    if (auto* s = std::get_if<StartElement>(&*t)) tags += "<" + s->Name.Local + ">";
    if (auto* e = std::get_if<EndElement>(&*t)) tags += "</" + e->Name.Local + ">";
  }
  EXPECT_EQ(text, "\xC2\xA0\xC3\xA9\xCE\xA9\xE2\x80\xA6\xE2\x82\xAC\xE2\x99\xA6\xC3\xBFx");
  // The input never closes br or img; their end tags come from AutoClose.
  EXPECT_EQ(tags, "<p><br></br><img></img></p>");
}

}  // namespace
}  // namespace xml
