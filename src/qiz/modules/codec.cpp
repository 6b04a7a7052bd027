#include "qiz/modules/codec.h"

#include "yaml/document.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

namespace {

// The YAML library treats a non-text key as a programming fault and stops the
// process; here the key comes from the user's template, so it is refused first.
void CheckStringKeys(const yaml::PlainValue& v) {
  if (v.kind() == yaml::Kind::kList) {
    for (const auto& e : *v.AsList()) CheckStringKeys(e);
  } else if (v.kind() == yaml::Kind::kOrderedMap) {
    for (const auto& it : v.AsOrderedMap()->items) {
      if (!it.key.IsString()) throw Panic(std::string("Expected key to be string"));
      CheckStringKeys(it.value);
    }
  }
}

}  // namespace

base::Result<yaml::PlainValue> PlainForWriter(const Value& v) {
  base::Result<yaml::PlainValue> host = ToHost(v);
  if (!host.ok()) return host.error();
  yaml::PlainValue plain = yaml::meta::NewGoFromAST(*host);
  CheckStringKeys(plain);
  return yaml::orderedmap::Conversion(std::move(plain)).AsUnorderedStringMaps();
}

base::Result<WriterArgs> ReadWriterArgs(Args args, Kwargs kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  if (base::Error err = CheckArgNames(kwargs, {"indent"})) return err;
  base::Result<yaml::PlainValue> plain = PlainForWriter(args[0]);
  if (!plain.ok()) return plain.error();
  base::Result<int64_t> indent = Int64Arg(kwargs, "indent");
  if (!indent.ok()) return indent.error();
  if (*indent < 0 || *indent > 8) return base::Error("indent value must be between 0 and 8");
  return WriterArgs{std::move(*plain), int(*indent)};
}

}  // namespace qiz::modules
