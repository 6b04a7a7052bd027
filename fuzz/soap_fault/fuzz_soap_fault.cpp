// Fuzz target for the fault decoder: any "Fault" element decodes or fails
// without crashing; a decoded fault gives a SOAP-fault error whose text is
// its code, ": " and its string, its detail's type name or "unknown fault",
// and whose typed fault is a copy of the detail when that is an API fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/registry.h"
#include "xml/marshal.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  xml::StringReader r(in);
  xml::Decoder d(&r);
  d.TypeFunc = [](std::string_view name) { return tarn25::types::TypeFunc()(name); };
  tarn25::soap::Fault f;
  if (xml::Decode(d, rt::TypeOf<tarn25::soap::Fault>(), &f)) return 0;
  base::Error err = tarn25::soap::WrapSoapFault(f);
  std::string want = f.Code + ": ";
  if (!f.String.empty()) {
    want += f.String;
  } else if (f.Detail.Fault) {
    want += std::string(f.Detail.Fault.type()->name);
  } else {
    want += "unknown fault";
  }
  Check(err.Message() == want);
  const auto* typed = err.Find<tarn25::types::HasFault>();
  Check(typed != nullptr);
  if (typed->Fault()) Check(typed->Fault().type() == f.Detail.Fault.type());
  return 0;
}
