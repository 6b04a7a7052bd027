// A parsed property name: "config.hardware.device[4000].deviceInfo.label"
// is Path "config.hardware.device", Key 4000, Item "deviceInfo.label".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarn25::mo {

struct Field {
  std::string Path;  // the text before the first "["
  // None, an integer key or a quoted text key (quotes removed).
  std::variant<std::monostate, int32_t, std::string> Key;
  std::string Item;  // the path inside the indexed element, without its "."

  // Parses a property name; the fields are filled even when it fails (a
  // "[" without "]", an unquoted key that is no 32-bit integer, text after
  // "]" that does not start with ".").
  bool FromString(std::string_view text);
};

}  // namespace tarn25::mo
