// Fuzz target for the managed-object loader: any retrieval reply that the XML
// codec decodes loads (or fails to load) into records of any type, into
// entity parts and into one record, without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "tarn25/mo/field.h"
#include "tarn25/mo/mo.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"
#include "xml/marshal.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  xml::StringReader reader(in);
  xml::Decoder d(&reader);
  d.TypeFunc = tarn25::types::TypeFunc();
  tarn25::types::RetrievePropertiesExResponse res;
  if (xml::Decode(d, rt::TypeOf<tarn25::types::RetrievePropertiesExResponse>(), &res) || !res.Returnval ||
      !res.Returnval->Objects) {
    return 0;
  }
  const rt::List<tarn25::types::ObjectContent>& objects = *res.Returnval->Objects;
  for (const tarn25::types::ObjectContent& c : objects) {
    for (const tarn25::types::DynamicProperty& p : c.PropSet) {
      tarn25::mo::Field f;
      f.FromString(p.Name);
      Check(p.Name.substr(0, f.Path.size()) == f.Path);
    }
  }
  std::vector<rt::Any> any;
  if (!tarn25::mo::LoadObjectContent(objects, &any)) {
    Check(any.size() == objects.size());
    for (size_t i = 0; i < any.size(); i++) Check(tarn25::mo::Reference(any[i]) == objects[i].Obj);
  }
  rt::List<tarn25::mo::ManagedEntity> entities;
  (void)tarn25::mo::LoadObjectContent(objects, &entities);
  tarn25::mo::ManagedEntity one;
  (void)tarn25::mo::LoadObjectContent(objects, &one);
  return 0;
}
