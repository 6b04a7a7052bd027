// Kubernetes kinds of generated records, by group and version: the table a
// scheme reads to register every kind of a run (one entry list per
// group-version, like an AddToScheme function). Written by the generator
// from `kind` lines (tools/gen/README.md); constant-initialised. Every run
// also gets a k<Kind>Kind constant per kind; a run of one group-version gets
// kGroup, kVersion and kGroupVersion, and a <scheme>Kinds list of KnownType
// in the order of its `kind` lines (each kind, then its list kind).
//
//   const rt::GroupVersionKinds* gv = kScheme.Find("apps", "v1");
//   for (const rt::KindEntry& k : *gv) scheme.Add(gv->group, gv->version, k.kind, k.type);
#pragma once

#include <cstddef>
#include <string_view>

#include "rt/descriptor.h"

namespace rt {

// A kind name and its record: one step of a scheme's registration.
struct KnownType {
  std::string_view kind;
  const Type* type;
};

struct KindEntry {
  std::string_view kind;  // "Deployment"
  const Type* type;
  std::string_view list_kind;  // "DeploymentList"; empty when the kind has no list
  const Type* list;            // nullptr when the kind has no list
};

// The kinds of one group-version, sorted by kind (byte-wise).
struct GroupVersionKinds {
  std::string_view group;  // empty for the core group
  std::string_view version;
  const KindEntry* entries;
  size_t size;

  const KindEntry* begin() const { return entries; }
  const KindEntry* end() const { return entries + size; }
  const KindEntry* Find(std::string_view kind) const;  // nullptr when absent
};

// Every group-version of a run, sorted by group, then version.
struct SchemeTable {
  const GroupVersionKinds* versions;
  size_t size;

  const GroupVersionKinds* begin() const { return versions; }
  const GroupVersionKinds* end() const { return versions + size; }
  const GroupVersionKinds* Find(std::string_view group, std::string_view version) const;
};

}  // namespace rt
