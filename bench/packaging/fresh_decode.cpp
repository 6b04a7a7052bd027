// One read and decode of a package list's bytes, in a process of its own:
// with our codec, or (built with PACKAGING_FRESH_PEER) with protoc's
// generated C++. Each side's program holds only its own codec and library,
// as a user's program would; the benchmark times them through fresh-run.
//
//   packaging_fresh_ours FILE ITEMS   exit 0 when the list decodes with ITEMS items
#include <cstdlib>
#include <string>

#include "fresh.h"

#ifdef PACKAGING_FRESH_PEER
#include "qel.dev/cluster/pkg/apiserver/apis/datapackaging/v1alpha1/generated.pb.h"
#else
#include "packaging/datapackaging_pb.h"
#endif

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string bytes = bench::ReadAll(argv[1]);
  const size_t items = static_cast<size_t>(std::atol(argv[2]));
#ifdef PACKAGING_FRESH_PEER
  ::qel::dev::cluster::pkg::apiserver::apis::datapackaging::v1alpha1::PackageList back;
  return back.ParseFromString(bytes) && static_cast<size_t>(back.items_size()) == items ? 0 : 1;
#else
  ::packaging::datapackaging::v1alpha1::PackageList back;
  return packaging::pb::Unmarshal(back, packaging::pb::Bytes(bytes)).ok() && back.Items && back.Items->size() == items
             ? 0
             : 1;
#endif
}
