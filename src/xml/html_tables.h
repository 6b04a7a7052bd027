// Tables for reading HTML-like input with a non-strict Decoder; nothing in
// the system installs them.
//
//   d.Strict = false;
//   d.Entity = &xml::HtmlCharacterEntities();
//   d.AutoClose = xml::HtmlVoidElements();
//
// Both are built on first use and never change; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace xml {

// The 252 character entity references of HTML 4.01, name to UTF-8 text.
const std::map<std::string, std::string, std::less<>>& HtmlCharacterEntities();

// The 13 HTML elements that never have an end tag.
const std::vector<std::string>& HtmlVoidElements();

}  // namespace xml
