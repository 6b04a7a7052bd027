// The text form of a file on a datastore: "[name] path".
//
//   object::DatastorePath p;
//   if (p.FromString("[ds1] vm/disk.dovik")) { ... p.Datastore == "ds1" ... }
//   p.String();  // "[ds1] vm/disk.dovik"
//
// A plain value owned by its caller.
#pragma once

#include <string>
#include <string_view>

namespace tarn25::object {

struct DatastorePath {
  std::string Datastore;
  std::string Path;

  // Sets both members and returns true when `text` is a datastore path;
  // returns false and leaves the record unchanged otherwise.
  bool FromString(std::string_view text);
  // "[Datastore]", then a blank and `Path` when that is not empty.
  std::string String() const;
  // Whether `Path` names a virtual disk (extension ".dovik", case-sensitive).
  bool IsDOVIK() const;
};

}  // namespace tarn25::object
