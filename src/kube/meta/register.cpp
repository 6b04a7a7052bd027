/*
 * Fills a scheme with the kinds of a generated table, one group version at a time, and closes each
 * group version with the shared option and watch kinds. The first refusal by the scheme ends the
 * run and is returned; what was added before it is not taken back.
 */
#include "kube/meta/register.h"

#include <string>

#include "kube/meta/v1.h"

namespace kube::meta {

base::Error AddStandardKinds(kube::Scheme& scheme, std::string_view group, std::string_view version) {
  static constexpr kube::KnownType kStandard[] = {
      {"WatchEvent", rt::TypeOf<WatchEvent>()},       {"ListOptions", rt::TypeOf<ListOptions>()},
      {"GetOptions", rt::TypeOf<GetOptions>()},       {"CreateOptions", rt::TypeOf<CreateOptions>()},
      {"UpdateOptions", rt::TypeOf<UpdateOptions>()}, {"PatchOptions", rt::TypeOf<PatchOptions>()},
      {"DeleteOptions", rt::TypeOf<DeleteOptions>()},
  };
  return scheme.AddKnownTypes(group, version, kStandard);
}

base::Error AddKinds(kube::Scheme& scheme, const rt::SchemeTable& table) {
  for (const rt::GroupVersionKinds& gv : table) {
    for (const rt::KindEntry& k : gv) {
      std::string group(gv.group), version(gv.version);
      BASE_RETURN_IF_ERROR(scheme.AddKnownType({group, version, std::string(k.kind)}, k.type));
      // A kind without a list type has a null `list` and is added alone.
      if (k.list != nullptr) {
        BASE_RETURN_IF_ERROR(scheme.AddKnownType({group, version, std::string(k.list_kind)}, k.list));
      }
    }
    BASE_RETURN_IF_ERROR(AddStandardKinds(scheme, gv.group, gv.version));
  }
  return {};
}

}  // namespace kube::meta
