// The "yaml" module.
#include "qiz/modules/modules.h"
#include "yaml/document.h"
#include "yaml/document_parser.h"

namespace qiz::modules {

// A value that is already a document set is printed as it stands, which keeps its separate
// documents. Anything else becomes the only document of a new set, so both cases are printed by
// the same AsBytes.
base::Result<std::string> EncodeYAML(const yaml::PlainValue& v) {
  if (auto set = yaml::meta::As<yaml::meta::DocumentSet>(v)) return set->AsBytes();
  yaml::meta::DocumentSet set;
  auto doc = std::make_shared<yaml::meta::Document>();
  doc->value = v;
  set.items.push_back(std::move(doc));
  return set.AsBytes();
}

namespace {

base::Result<Value> Encode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  base::Result<yaml::PlainValue> host = ToHost(args[0]);
  // A value with no host form stops here, before any YAML is written.
  if (!host.ok()) return host.error();
  base::Result<std::string> text = EncodeYAML(*host);
  if (!text.ok()) return text.error();
  return starlark::MakeString(*text);
}

base::Result<Value> Decode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  yaml::PlainValue out;
  // The parser fills out through the pointer, and out is read only once no error came back.
  if (base::Error err = yaml::meta::PlainUnmarshal(*text, &out)) return err;
  return FromHost(out);
}

}  // namespace

const StringDict& YAMLTable() {
  static const StringDict& t = CodecTable("yaml", Encode, Decode);
  return t;
}

}  // namespace qiz::modules
