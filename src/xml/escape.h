// Escaping of text for XML output.
//
//   std::string out;
//   xml::AppendEscaped(&out, "a<b\n", /*escape_newline=*/true);   // "a&lt;b&#xA;"
//
// Quotes, '&', '<', '>', tab, carriage return and (unless asked not to) line
// feed become character references; a character XML cannot hold, or a byte
// that is not valid UTF-8, becomes U+FFFD. Writers that must not lose data
// check their text with CheckText first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "xml/io.h"

namespace xml {

// Appends s escaped for character data or attribute content.
void AppendEscaped(std::string* out, std::string_view s, bool escape_newline);

// A character that escaping replaces: where it starts, how many bytes it
// takes and what stands for it.
struct Escape {
  size_t at = 0, len = 0;
  std::string_view with;
};
// The first character at or after s[i] that escaping replaces; at ==
// s.size() when none does.
Escape NextEscape(std::string_view s, size_t i, bool escape_newline);

// Writes s escaped, line feeds included; returns the first write error.
base::Error EscapeText(Writer* w, std::string_view s);
// Writes s escaped; line feeds stay when escape_newline is false.
base::Error escapeText(Writer* w, std::string_view s, bool escape_newline);

// Writes s as a CDATA section ("]]>" split across two sections), with
// U+FFFD for what XML cannot hold; empty s writes nothing.
base::Error EmitCDATA(Writer* w, std::string_view s);

// Fails when s holds bytes that are not UTF-8 or characters outside the XML
// 1.0 Char production, naming the first one and its byte offset.
base::Error CheckText(std::string_view s);

}  // namespace xml
