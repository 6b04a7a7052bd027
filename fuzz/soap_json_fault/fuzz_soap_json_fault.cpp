// Fuzzes the fault body of the management server's JSON transport (status
// 500): any body gives an error, never a crash; one that reads is a server
// fault whose typed detail, when there is one, names its type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tarn25/soap/json_transport.h"
#include "tarn25/soap/soap.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  base::Error err = tarn25::soap::JSONFault(body, "urn:tarn25");
  Check(static_cast<bool>(err));
  if (!tarn25::soap::IsSoapFault(err)) return 0;
  const tarn25::soap::Fault* f = tarn25::soap::ToSoapFault(err);
  Check(f != nullptr && f->Code == "ServerFaultCode" && f->XMLName.Space == "urn:tarn25");
  Check(f->XMLName.Local.ends_with("Fault"));
  (void)err.Message();
  return 0;
}
