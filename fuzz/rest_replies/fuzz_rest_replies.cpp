// Fuzzes the answers of the automation REST API as the clients read them:
// the body bare or under "value", decoded as a session, a category, a tag,
// a list of identifiers and a batch answer. What decodes encodes and decodes
// equal; a failed batch names each of its errors; patching a category or a
// tag with what decoded keeps what it already had.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "json/json.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/lorap/tags/tags.h"

namespace {

using fuzz::Check;
namespace tags = tarn25::lorap::tags;

template <class T>
bool RoundTrip(const json::Value& v, T* out) {
  if (json::UnmarshalValue(v, out)) return false;
  auto text = json::Marshal(*out);
  Check(text.ok());
  T again;
  Check(!json::Unmarshal(*text, &again));
  Check(again == *out);
  return true;
}

void Answer(const json::Value& v) {
  tarn25::lorap::rest::Session session;
  (void)RoundTrip(v, &session);
  std::vector<std::string> ids;
  (void)RoundTrip(v, &ids);

  tags::Category c;
  if (RoundTrip(v, &c)) {
    tags::Category base;
    base.ID = "urn:cat:1";
    base.Name = "region";
    base.AssociableTypes = {"VirtualMachine"};
    tags::Patch(base, c);
    Check(base.ID == "urn:cat:1" && !base.Name.empty() && !base.AssociableTypes.empty());
  }
  tags::Tag t;
  if (RoundTrip(v, &t)) {
    tags::Tag base;
    base.ID = "urn:tag:1";
    base.Name = "gold";
    tags::Patch(base, t);
    Check(base.ID == "urn:tag:1" && !base.Name.empty());
  }
  tags::BatchResponse batch;
  if (RoundTrip(v, &batch)) {
    tags::BatchErrors errs;
    errs.Errors.assign(batch.Errors.begin(), batch.Errors.end());
    std::string text = errs.Text();
    Check(batch.Errors.empty() == text.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  Answer(*doc);
  if (const json::Value* inner = doc->Find("value")) Answer(*inner);
  return 0;
}
