#include "auth/gravotelinfo.h"

#include "json/decode.h"

namespace gravotelinfo {

base::Result<GravotelInfo> ByteArrayToGravotelInfo(std::string_view body) {
  ConfigMapData cm;
  if (base::Error err = json::Unmarshal(body, &cm)) return base::Wrap(err, "error parsing http response body");
  return std::move(cm.Data);
}

}  // namespace gravotelinfo
