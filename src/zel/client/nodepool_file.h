// The node-pool file: a YAML document describing one node pool, read into a
// NodePool. Keys that match no field are ignored; every key may be absent.
//
//   BASE_ASSIGN_OR_RETURN(client::NodePool np, client::ReadNodePoolFile("np.yaml"));
//
// The nested Kubernetes records keep their lower-case keys in the file
// ("mountpath", "timeadded", "apiversion") and are handed on in their
// Kubernetes JSON form. Scalars are read as written: a duration or a
// quantity is its text.
#pragma once

#include <string_view>

#include "base/result.h"
#include "zel/client/types.h"

namespace client {

// "unable to find file %s" when absent, "unable to read file %s" when it
// cannot be read, "Could not parse file contents: ..." when it is no node pool.
base::Result<NodePool> ReadNodePoolFile(std::string_view path);
// The first YAML document of `text`; failures as ReadNodePoolFile's last one.
base::Result<NodePool> DecodeNodePool(std::string_view text);

}  // namespace client
