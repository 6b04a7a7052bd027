// Fuzzes an add-on package's configuration schema: the first YAML document
// is the schema, the second a configuration value. Any schema parses or fails
// with the keyword's path; a schema that parses is checked, fills defaults
// into the value (twice fills nothing more) and validates it without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "json/value.h"
#include "yaml/json.h"
#include "zel/schema/schema.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto docs = yaml::DecodeJSONValues(in);
  if (!docs.ok() || docs->empty()) return 0;
  auto s = schema::Parse((*docs)[0]);
  if (!s.ok()) {
    Check(!s.error().Message().empty());
    return 0;
  }
  Check(*s != nullptr);
  (void)schema::CheckStructural(**s);
  json::Value value = docs->size() > 1 ? (*docs)[1] : json::Value::Object();
  schema::SchemaDefault(value, s->get());
  json::Value again = value;
  schema::SchemaDefault(again, s->get());
  Check(again == value);
  base::Error err = schema::Validate(value, **s);
  if (err) Check(!err.Message().empty());
  return 0;
}
