// Fuzz target for the reply envelope: any input either fails, leaving the
// body empty, or fills exactly what the Body held (the response record or a
// fault, which then makes a SOAP-fault error with its code in front).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "tarn25/methods/methods.h"
#include "tarn25/soap/soap.h"
#include "tarn25/types/registry.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tarn25::methods::RetrievePropertiesExBody body;
  auto types = [](std::string_view name) { return tarn25::types::TypeFunc()(name); };
  base::Error err = tarn25::soap::DecodeEnvelope(in, types, body);
  if (err) {
    Check(!body.Res && !body.Fault_);
    return 0;
  }
  Check(body.Res || body.Fault_);
  if (const tarn25::soap::Fault* f = body.Fault()) {
    base::Error fe = tarn25::soap::WrapSoapFault(*f);
    Check(tarn25::soap::IsSoapFault(fe));
    Check(fe.Message().starts_with(f->Code + ": "));
  }
  return 0;
}
